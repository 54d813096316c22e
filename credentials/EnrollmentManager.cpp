/*
 * Drives profile enrollment on the engine's thread. SendRegistration derives the card holder's key
 * with CliDecryptor and posts the registration identifier. OnRegistrationReply decrypts the
 * reference and code and passes them to CreateUser on the server route or to CreateDirectly on the
 * direct one. On the server route, CreateUser opens an exchange with cvs_init_proxy_create and
 * posts its token through PostSepStep; each answer reaches OnSepReply and FinishSepStep, which
 * feed it back to the library and may post one more step. Each record travels as the request's
 * argument: the reply handler takes ownership of it, or the release routine deletes it when the
 * request goes unanswered.
 */
#include "credentials/EnrollmentManager.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <strings.h>
#include <vector>

#include "common/HeaderFields.h"
#include "common/MessageIds.h"
#include "credentials/RegistrationData.h"
#include "credentials/SEPRegistrationData.h"
#include "credentials/SignOnManager.h"
#include "session/CvsApi.h"

using common::HeaderFields;
using common::kMsgCannotChangePassword;
using common::kMsgCannotCreateProfile;
using common::kMsgCannotDecryptServerData;
using common::kMsgInternalAllocationFailed;
using common::kMsgKeyGenerationFailed;
using common::kMsgRegistrationError;
using common::kMsgRegistrationFailed;
using common::kMsgServerDataMalformed;
using engine::ChoosePasswordCallback;
using engine::CompletionRoutine;
using engine::kLogCredentials;
using engine::ReleaseRoutine;
using engine::Transaction;
using engine::TransactionFactory;
using engine::Velgrade;

namespace credentials {

namespace {

// Content types compared case-insensitively with the reply headers: the first marks an empty SEP
// answer as a refusal, the second is the only type a registration reply may carry to be decrypted.
constexpr char kSepErrorType[] = "application/x-Corvask-SEP-Error";
constexpr char kRegistrationType[] = "application/x-Corvask-Registration";
// The authorization code is a secret: the log shows this in its place.
constexpr char kHiddenCode[] = "********";

// The records of requests deleted before their answer came (the user signed
// off, or the program ended, with the request still out).
void ReleaseSepRecord(void* record) { delete static_cast<SEPRegistrationData*>(record); }
// Given to PostRequest as the release routine, while the reply handlers delete the record
// themselves, so a record is deleted by one path or the other.
void ReleaseRegistrationRecord(void* record) { delete static_cast<RegistrationData*>(record); }

// A buffer the library fills, released when it goes out of scope.
class OutputToken {
 public:
  OutputToken() = default;
  OutputToken(const OutputToken&) = delete;
  OutputToken& operator=(const OutputToken&) = delete;
  ~OutputToken() { Release(); }
  gss_buffer_t Out() { return &buffer_; }
  const gss_buffer_desc& Get() const { return buffer_; }
  // Releases now instead of at scope end and returns the library's status; a null value means
  // nothing is held, so a later call or the destructor returns GSS_S_COMPLETE without calling the
  // library.
  OM_uint32 Release() {
    OM_uint32 minor = 0;
    if (buffer_.value == nullptr) return GSS_S_COMPLETE;
    return gss_release_buffer(&minor, &buffer_);
  }

 private:
  // GSS_C_EMPTY_BUFFER starts with a zero length and a null value, so a token the library never
  // filled is never released.
  gss_buffer_desc buffer_ = GSS_C_EMPTY_BUFFER;
};

// Builds the text from the bytes and their length, so the bytes need no terminator.
GString TextOf(const BinData& bytes) {
  return GString(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetLength());
}

}  // namespace

// strtol skips leading whitespace, reads an optional sign and digits, and stops at the first other
// character; null or non-numeric text gives 0. The long result is clamped to int: where long is 64
// bits, "99999999999" gives INT_MAX.
int EnrollmentManager::ParseReference(const char* text) {
  long value = std::strtol(text != nullptr ? text : "", nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Example: body "ref=AB&auth=CD", name "auth": the key "auth=" is found at 7, start becomes 12, no
// '&' follows, so value is "CD". The search is for a plain substring, so an earlier "xref=" would
// also match "ref".
bool EnrollmentManager::FindReplyValue(const GString& body, const char* name, GString& value) {
  GString key = GString(name) + "=";
  int start = body.Find(key.Text());
  if (start < 0) return false;
  start += static_cast<int>(key.Size());
  int end = body.Find('&', start);
  value = end < 0 ? body.Mid(start) : body.Mid(start, end - start);
  return !value.IsEmpty();
}

// Called before each attempt, so each retry after a refused password is logged again; the
// authorization code itself is never written.
void EnrollmentManager::LogCreation(Velgrade& engine, const char* profilePath, int reference, int newProfile) {
  engine.Log(kLogCredentials, "Creating Corvask profile <%s> with refNum=%ld, authCode=%s, newProfile=%d\n",
             profilePath, static_cast<long>(reference), kHiddenCode, newProfile);
}

// Points the session library at the engine's configuration file; done before each group of cvs_
// calls, including those in reply handlers that run later.
bool EnrollmentManager::SetIniFile(Velgrade& engine, OM_uint32& major, OM_uint32& minor) {
  major = cvs_set_inifile(&minor, engine.GetConfigFile().Text());
  return major == GSS_S_COMPLETE;
}

// A null completion makes this do nothing, so the failure is then visible only through messages
// the engine shows.
void EnrollmentManager::ReportFailure(EnrollmentCompletion completion, void* context, const GString& message) {
  if (completion != nullptr) completion(0, kErrorTitle, message.Text(), context);
}

// The refusal is counted before the prompt. With kMaxRefusals 3, refusals 1 to 3 give kRetry once
// a password is chosen; the fourth still shows the prompt but gives kExhausted. A missing callback
// or a declined prompt gives kCancelled whatever the count. The chosen text is wiped on every
// path, and on kRetry the old password is wiped before it is replaced.
EnrollmentManager::RefusalStep EnrollmentManager::HandleRefusal(Velgrade& engine, OM_uint32 major,
                                                                OM_uint32 minor, const GString& profilePath,
                                                                int& refusals, GString& password) {
  engine.ShowMessage(kMsgCannotChangePassword, Velgrade::GetGssStatusText(major, minor).Text());
  ++refusals;
  ChoosePasswordCallback choose = engine.GetCallbacks().choosePassword;
  GString chosen;
  if (choose == nullptr || !choose(profilePath.Text(), chosen, engine.GetCallbackContext())) {
    chosen.Wipe();
    return RefusalStep::kCancelled;
  }
  if (refusals > kMaxRefusals) {
    chosen.Wipe();
    return RefusalStep::kExhausted;
  }
  password.Wipe();
  password = chosen;
  chosen.Wipe();
  return RefusalStep::kRetry;
}

// A missing factory, an empty command or a null transaction returns false and leaves record with
// the caller, who must delete it; on success the engine owns the transaction and the record goes
// with it.
bool EnrollmentManager::PostRequest(Velgrade& engine, const GString& command, const BinData& body,
                                    CompletionRoutine completion, ReleaseRoutine release, void* record) {
  const TransactionFactory& factory = engine.GetTransactionFactory();
  if (factory.createInternal == nullptr || command.IsEmpty()) return false;
  std::unique_ptr<Transaction> transaction =
      factory.createInternal(engine, command.Text(), body, completion, record, release, 1);
  if (transaction == nullptr) return false;
  engine.AddTransaction(std::move(transaction));
  return true;
}

bool EnrollmentManager::PostSepStep(Velgrade& engine, const void* token, size_t length,
                                    std::unique_ptr<SEPRegistrationData> record) {
  BinData body(token, length);
  // record.get() is handed over before release, so if posting fails the unique_ptr still owns the
  // record and deletes it.
  if (!PostRequest(engine, engine.GetProfileCreationCommand(), body, OnSepReply, ReleaseSepRecord, record.get()))
    return false;
  static_cast<void>(record.release());  // the request holds it now
  return true;
}

// The loop lets a refused password be retried with one chosen in HandleRefusal. current holds the
// password being tried and is wiped before every return after it is made; the direct route gives
// the library a copy, which is wiped right after the call.
bool EnrollmentManager::CreateUser(Velgrade& engine, const char* referenceText, const char* authorizationCode,
                                   const char* password, const char* profilePath, int newProfile, void* context,
                                   EnrollmentCompletion completion) {
  OM_uint32 major = 0;
  OM_uint32 minor = 0;
  if (!SetIniFile(engine, major, minor)) {
    ReportFailure(completion, context, Velgrade::GetGssStatusText(major, minor));
    return false;
  }
  int reference = ParseReference(referenceText);
  GString current(password != nullptr ? password : "");
  GString path(profilePath != nullptr ? profilePath : "");
  const char* code = authorizationCode != nullptr ? authorizationCode : "";
  int refusals = 0;
  for (;;) {
    LogCreation(engine, path.Text(), reference, newProfile);
    // SEPByProxy off: the library writes the profile itself in one call.
    if (!engine.GetSepByProxy()) {
      GString copy = current;
      major = cvs_create_user(&minor, reference, code, copy.Text(), path.Text(), newProfile);
      copy.Wipe();
      if (major == GSS_S_COMPLETE) {
        // Completion is told before SignOn, and both receive the password the library accepted,
        // which differs from the one passed in after a refusal.
        if (completion != nullptr) completion(1, path.Text(), current.Text(), context);
        SignOnManager::SignOn(engine, path.Text(), current.Text());
        current.Wipe();
        return true;
      }
    } else {
      // If this function returns before the step is posted, the unique_ptr deletes the record and
      // its destructor releases any exchange the library opened in it.
      std::unique_ptr<SEPRegistrationData> record(new (std::nothrow) SEPRegistrationData(
          newProfile, current.Text(), path.Text(), code, engine, completion, reference, context));
      if (record == nullptr) {
        engine.ShowMessage(kMsgInternalAllocationFailed);
        current.Wipe();
        return false;
      }
      OutputToken output;
      // GSS_C_NO_BUFFER as input starts a new exchange: record->exchange receives the library's
      // handle and output the first token for the server.
      major = cvs_init_proxy_create(&minor, reference, code, current.Text(), path.Text(), newProfile,
                                    &record->exchange, GSS_C_NO_BUFFER, output.Out());
      // Either status means there is a token to send; the enrollment resumes in OnSepReply when
      // the server answers.
      if (major == GSS_S_COMPLETE || major == GSS_S_CONTINUE_NEEDED) {
        current.Wipe();
        bool posted = PostSepStep(engine, output.Get().value, output.Get().length, std::move(record));
        // Released after posting, whether the post succeeded or not; a failed release is shown and
        // returns false even when the step was posted.
        OM_uint32 released = output.Release();
        if (released != GSS_S_COMPLETE) {
          engine.ShowMessage(kMsgCannotCreateProfile, static_cast<unsigned long>(released), 0ul,
                             Velgrade::GetGssStatusText(released, 0).Text());
          return false;
        }
        // Without a posted step no answer would ever end the enrollment.
        if (!posted) engine.ShowMessage(kMsgRegistrationFailed);
        return posted;
      }
    }
    // A refused password is the only failure that loops; any other status, from either route, is
    // shown with its major and minor codes and ends the attempt.
    if (minor == CVS_MINOR_PASSWORD_REFUSED) {
      RefusalStep step = HandleRefusal(engine, major, minor, path, refusals, current);
      if (step == RefusalStep::kRetry) continue;
      // kCancelled ends without a further message because the user declined the prompt; kExhausted
      // shows the library's status.
      if (step == RefusalStep::kExhausted)
        engine.ShowMessage(kMsgCannotCreateProfile, static_cast<unsigned long>(major),
                           static_cast<unsigned long>(minor), Velgrade::GetGssStatusText(major, minor).Text());
      current.Wipe();
      return false;
    }
    engine.ShowMessage(kMsgCannotCreateProfile, static_cast<unsigned long>(major),
                       static_cast<unsigned long>(minor), Velgrade::GetGssStatusText(major, minor).Text());
    current.Wipe();
    return false;
  }
}

// Takes ownership at once so every return deletes the record, which releases an exchange still
// held.
void EnrollmentManager::OnSepReply(const GString& head, const BinData& body, void* argument) {
  std::unique_ptr<SEPRegistrationData> record(static_cast<SEPRegistrationData*>(argument));
  if (!record) return;
  Velgrade& engine = record->engine;
  engine.Log(kLogCredentials, "Got SEP token.\n");
  // An empty body ends the enrollment; completion hears of it only when the content type is the
  // SEP error type, otherwise it ends without a call.
  if (body.IsEmpty()) {
    GString type;
    if (HeaderFields::FindLine(head, "Content-Type:", &type) && strcasecmp(type.Text(), kSepErrorType) == 0)
      ReportFailure(record->completion, record->context, Velgrade::LoadMessage(kMsgRegistrationFailed));
    return;
  }
  OM_uint32 major = 0;
  OM_uint32 minor = 0;
  if (!SetIniFile(engine, major, minor)) {
    ReportFailure(record->completion, record->context, Velgrade::GetGssStatusText(major, minor));
    return;
  }
  FinishSepStep(*record, body);
}

// Feeds the server's answer back to the library. On GSS_S_COMPLETE the profile exists: the
// exchange is released, completion and sign-on run, and if the release succeeded and the library
// still produced a token, that token is posted as one more step on a new record. Failures go to
// completion, since the call that started the enrollment has already returned.
void EnrollmentManager::FinishSepStep(SEPRegistrationData& record, const BinData& body) {
  Velgrade& engine = record.engine;
  // The body's bytes are lent to the library on each pass of the loop, retries after a refusal
  // included.
  gss_buffer_desc input{body.GetLength(), const_cast<uint8_t*>(body.GetData())};
  int refusals = 0;
  for (;;) {
    LogCreation(engine, record.profilePath.Text(), record.reference, record.newProfile);
    OutputToken output;
    OM_uint32 minor = 0;
    OM_uint32 major = cvs_init_proxy_create(&minor, record.reference, record.authorizationCode.Text(),
                                            record.password.Text(), record.profilePath.Text(), record.newProfile,
                                            &record.exchange, &input, output.Out());
    if (major == GSS_S_COMPLETE) {
      OM_uint32 released = GSS_S_COMPLETE;
      // An exchange of 0 means no handle is held, so there is nothing to release.
      if (record.exchange != 0) {
        OM_uint32 scratch = 0;
        released = cvs_release_proxy_create(&scratch, &record.exchange);
      }
      if (record.completion != nullptr)
        record.completion(1, record.profilePath.Text(), record.password.Text(), record.context);
      SignOnManager::SignOn(engine, record.profilePath.Text(), record.password.Text());
      if (released == GSS_S_COMPLETE && output.Get().length != 0) {
        std::unique_ptr<SEPRegistrationData> next(new (std::nothrow) SEPRegistrationData(
            record.newProfile, record.password.Text(), record.profilePath.Text(), record.authorizationCode.Text(),
            engine, record.completion, record.reference, record.context));
        if (next != nullptr) {
          // Moving the handle and zeroing it here keeps this record's destructor from releasing
          // the exchange the new step still needs.
          next->exchange = record.exchange;
          record.exchange = 0;
          PostSepStep(engine, output.Get().value, output.Get().length, std::move(next));
        }
      }
      return;
    }
    // A new password chosen after a refusal is stored in the record, so the retry, the completion
    // and the sign-on all use it.
    if (minor == CVS_MINOR_PASSWORD_REFUSED) {
      RefusalStep step = HandleRefusal(engine, major, minor, record.profilePath, refusals, record.password);
      if (step == RefusalStep::kRetry) continue;
      if (step == RefusalStep::kExhausted)
        ReportFailure(record.completion, record.context,
                      Velgrade::LoadMessage(kMsgRegistrationError, static_cast<unsigned long>(major),
                                            static_cast<unsigned long>(minor),
                                            Velgrade::GetGssStatusText(major, minor).Text()));
      return;
    }
    ReportFailure(record.completion, record.context,
                  Velgrade::LoadMessage(kMsgRegistrationError, static_cast<unsigned long>(major),
                                        static_cast<unsigned long>(minor),
                                        Velgrade::GetGssStatusText(major, minor).Text()));
    return;
  }
}

// The temporary password and card text go into the decryptor and are wiped here; every later
// secret lives in the record that travels with the request.
bool EnrollmentManager::SendRegistration(Velgrade& engine, const char* temporaryPassword, const char* cardText,
                                         const char* password, const char* profilePath, int newProfile,
                                         EnrollmentCompletion completion, void* context) {
  GString temporary(temporaryPassword != nullptr ? temporaryPassword : "");
  GString card(cardText != nullptr ? cardText : "");
  std::unique_ptr<CliDecryptor> decryptor(new (std::nothrow) CliDecryptor(
      BinData(temporary.Text(), temporary.Size()), BinData(card.Text(), card.Size())));
  temporary.Wipe();
  card.Wipe();
  if (!decryptor) {
    engine.ShowMessage(kMsgInternalAllocationFailed);
    return false;
  }
  // Prepare fails on empty inputs as well as on toolkit errors; both show the same message.
  if (decryptor->Prepare() != 0) {
    engine.ShowMessage(kMsgKeyGenerationFailed);
    return false;
  }
  BinData identifier;
  decryptor->GetRegistrationIdentifier(identifier);
  // The decryptor moves into the record because the reply can only be decrypted with the same key.
  std::unique_ptr<RegistrationData> record(new (std::nothrow) RegistrationData(
      newProfile, password != nullptr ? password : "", profilePath != nullptr ? profilePath : "",
      std::move(decryptor), engine, completion, context));
  if (record == nullptr) {
    engine.ShowMessage(kMsgInternalAllocationFailed);
    return false;
  }
  const GString& command = engine.GetRegistrationCommand();
  // The log leaves out the command's last two characters; a command shorter than two characters is
  // logged as empty.
  int shown = command.Size() >= 2 ? static_cast<int>(command.Size()) - 2 : 0;
  engine.Log(kLogCredentials, "Sending user registration data using command <%.*s>\n", shown, command.Text());
  // On failure the record is still owned here and deleted on return, and no message is shown.
  if (!PostRequest(engine, command, identifier, OnRegistrationReply, ReleaseRegistrationRecord, record.get()))
    return false;
  static_cast<void>(record.release());  // the request holds it now
  return true;
}

// Taking ownership at once releases the record, its password and its decryptor on every return.
void EnrollmentManager::OnRegistrationReply(const GString& head, const BinData& body, void* argument) {
  std::unique_ptr<RegistrationData> record(static_cast<RegistrationData*>(argument));
  if (!record) return;
  Velgrade& engine = record->engine;
  engine.Log(kLogCredentials, "Got registration reply.\n");
  int status = 0;
  // reason is as long as the whole head plus one, so the rest of the status line always fits.
  std::vector<char> reason(head.Size() + 1, '\0');
  // Skips the first word of the status line, then reads the numeric status and the rest of the
  // line. Example: "HTTP/1.0 200 OK" gives 200 and "OK". With no number, status stays 0 and the
  // reply counts as a failure.
  if (std::sscanf(head.Text(), "%*s %d %[^\r\n]s", &status, reason.data()) < 1) status = 0;
  GString type;
  // Anything but a 2xx status with the registration content type goes to completion as received:
  // the reason phrase as title and the body as message.
  if (status / 100 != 2 || !HeaderFields::FindLine(head, "Content-Type:", &type) ||
      strcasecmp(type.Text(), kRegistrationType) != 0) {
    if (record->completion != nullptr) record->completion(0, reason.data(), TextOf(body).Text(), record->context);
    return;
  }
  GString text = TextOf(body);
  GString encryptedCode, encryptedReference;
  // Both values must be present and non-empty before anything is decrypted.
  if (!FindReplyValue(text, "auth", encryptedCode) || !FindReplyValue(text, "ref", encryptedReference)) {
    ReportFailure(record->completion, record->context, Velgrade::LoadMessage(kMsgServerDataMalformed));
    return;
  }
  BinData reference, code;
  // Both buffers are cleared on failure so that a reference decrypted before the code failed does
  // not stay in memory.
  if (record->decryptor->Decrypt(encryptedReference, reference) != kSkOk ||
      record->decryptor->Decrypt(encryptedCode, code) != kSkOk) {
    reference.Clear();
    code.Clear();
    ReportFailure(record->completion, record->context, Velgrade::LoadMessage(kMsgCannotDecryptServerData));
    return;
  }
  GString referenceText = TextOf(reference);
  GString codeText = TextOf(code);
  reference.Clear();
  code.Clear();
  // CreateUser returns false after a failure it has shown or reported; the completion is told here
  // as well, so the caller's completion hears that the enrollment failed.
  if (engine.GetSepByProxy()) {
    if (!CreateUser(engine, referenceText.Text(), codeText.Text(), record->password.Text(),
                    record->profilePath.Text(), record->newProfile, record->context, record->completion))
      ReportFailure(record->completion, record->context, Velgrade::LoadMessage(kMsgRegistrationFailed));
  } else {
    CreateDirectly(*record, referenceText, codeText);
  }
  // The decrypted secrets are wiped once either route has used them.
  codeText.Wipe();
  referenceText.Wipe();
}

// Like CreateUser's direct route, but it runs in a reply handler, so failures go to completion. A
// kExhausted refusal falls through to the same failure report, while kCancelled returns without
// one.
void EnrollmentManager::CreateDirectly(RegistrationData& record, const GString& referenceText,
                                       const GString& authorizationCode) {
  Velgrade& engine = record.engine;
  OM_uint32 major = 0;
  OM_uint32 minor = 0;
  if (!SetIniFile(engine, major, minor)) {
    ReportFailure(record.completion, record.context, Velgrade::GetGssStatusText(major, minor));
    return;
  }
  int reference = ParseReference(referenceText.Text());
  int refusals = 0;
  for (;;) {
    LogCreation(engine, record.profilePath.Text(), reference, record.newProfile);
    major = cvs_create_user(&minor, reference, authorizationCode.Text(), record.password.Text(),
                            record.profilePath.Text(), record.newProfile);
    if (major == GSS_S_COMPLETE) {
      if (record.completion != nullptr)
        record.completion(1, record.profilePath.Text(), record.password.Text(), record.context);
      SignOnManager::SignOn(engine, record.profilePath.Text(), record.password.Text());
      return;
    }
    if (minor == CVS_MINOR_PASSWORD_REFUSED) {
      RefusalStep step = HandleRefusal(engine, major, minor, record.profilePath, refusals, record.password);
      if (step == RefusalStep::kRetry) continue;
      if (step == RefusalStep::kCancelled) return;
    }
    ReportFailure(record.completion, record.context,
                  Velgrade::LoadMessage(kMsgRegistrationError, static_cast<unsigned long>(major),
                                        static_cast<unsigned long>(minor),
                                        Velgrade::GetGssStatusText(major, minor).Text()));
    return;
  }
}

}  // namespace credentials

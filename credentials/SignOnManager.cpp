/*
 * Signs the user on to the Corvask session library through GSS-style calls and keeps the result in
 * the engine's CredentialState. SignOn points the library at the engine's config file, acquires a
 * credential for the profile and password, records the profile, short and distinguished names
 * under the state's lock, and then logs in to the signing toolkit when ToolkitLoader can load it.
 * EnsureSignedOn, installed as the engine's hook, wraps SignOn in a loop over the engine's log-in
 * prompt, and the wrong-password count that AcquireCredential keeps decides whether to ask again.
 * Small wrappers release library names and buffers and wipe password copies on every return path.
 */
#include "credentials/SignOnManager.h"

#include <cctype>
#include <cstdlib>
#include <ctime>

#include "common/Base64.h"
#include "common/MessageIds.h"
#include "credentials/ToolkitLoader.h"
#include "engine/ProfileLong.h"
#include "platform/ResourceStrings.h"
#include "session/CvsApi.h"
#include "session/GssApi.h"

using common::Base64Encode;
using common::kMsgCannotChangePassword;
using common::kMsgCannotInitialize;
using common::kMsgDirectoryOptional;
using common::kMsgDirectoryUnavailable;
using common::kMsgIniFileNotSet;
using common::kMsgInvalidPassword;
using common::kMsgLogInToChangePassword;
using common::kMsgProfileModified;
using common::kMsgSingleLoginChangePassword;
using engine::CredentialHooks;
using engine::CredentialState;
using engine::CVHandle;
using engine::GetProfileStringLong;
using engine::kCVDirectoryUnreachable;
using engine::kLogCredentials;
using engine::LoginPromptCallback;
using engine::ToolkitEntryPoints;
using engine::Velgrade;
using platform::CriticalSectionLock;
using platform::LoadResourceText;

namespace credentials {

namespace {

// Major status that, together with a specific minor code, separates the directory-unreachable and
// wrong-password cases from other failures in AcquireCredential.
constexpr OM_uint32 kMajorFailure = 0x000D0000;
// Section of the config file that IsTokenConfigured reads.
constexpr char kCorvaskSection[] = "Corvask Settings";
// String-table entry telling whether an unreachable directory still lets the
// user sign on ("1") or not ("0").

// A GSS name released when it goes out of scope.
class GssName {
 public:
  GssName() = default;
  GssName(const GssName&) = delete;
  GssName& operator=(const GssName&) = delete;
  ~GssName() {
    OM_uint32 minor = 0;
    if (name_ != GSS_C_NO_NAME) gss_release_name(&minor, &name_);
  }
  // Hands the library the slot to fill; whatever lands there is released by the destructor.
  gss_name_t* Out() { return &name_; }
  gss_name_t Get() const { return name_; }

 private:
  gss_name_t name_ = GSS_C_NO_NAME;
};

// A buffer the library fills, released when it goes out of scope.
class GssBuffer {
 public:
  GssBuffer() = default;
  GssBuffer(const GssBuffer&) = delete;
  GssBuffer& operator=(const GssBuffer&) = delete;
  ~GssBuffer() {
    OM_uint32 minor = 0;
    if (buffer_.value != nullptr) gss_release_buffer(&minor, &buffer_);
  }
  gss_buffer_t Out() { return &buffer_; }
  // Copies exactly length bytes, so the library's text need not end in a null byte.
  GString Text() const { return GString(static_cast<const char*>(buffer_.value), buffer_.length); }

 private:
  gss_buffer_desc buffer_ = GSS_C_EMPTY_BUFFER;
};

// A copy of a secret, overwritten with '0' before its memory goes.
class SecretCopy {
 public:
  // A null pointer becomes an empty copy, so callers may pass null passwords.
  explicit SecretCopy(const char* text) : text_(text != nullptr ? text : "") {}
  SecretCopy(const SecretCopy&) = delete;
  SecretCopy& operator=(const SecretCopy&) = delete;
  ~SecretCopy() { text_.Wipe(); }
  const GString& Text() const { return text_; }
  // A buffer over the copy for the library; valid while the copy lives.
  gss_buffer_desc Buffer() const { return gss_buffer_desc{text_.Size(), const_cast<char*>(text_.Text())}; }

 private:
  GString text_;
};

// A missing entry, or any value other than 1, counts as not optional.
bool IsDirectoryOptional() {
  GString entry;
  return LoadResourceText(entry, kMsgDirectoryOptional) && std::atoi(entry.Text()) == 1;
}

// Resets the handle after release so later checks see no credential.
void ReleaseCredential(gss_cred_id_t& credential) {
  OM_uint32 minor = 0;
  if (credential != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &credential);
  credential = GSS_C_NO_CREDENTIAL;
}

}  // namespace

void SignOnManager::Install(Velgrade& engine) {
  CredentialHooks hooks;
  // The hook receives the target engine as its argument, so the lambda needs no capture.
  hooks.ensureSignedOn = [](Velgrade& target) { return EnsureSignedOn(target); };
  engine.SetCredentialHooks(hooks);
}

bool SignOnManager::SignOn(Velgrade& engine, const char* profile, const char* password) {
  // Already signed on: no library call is made and the password is never copied.
  if (engine.HasCredential()) return true;
  GString profileText(profile != nullptr ? profile : "");
  SecretCopy secret(password);
  engine.Log(kLogCredentials, "Signing on to Corvask with INI=\"%s\" and EPF=\"%s\"...\n",
             engine.GetConfigFile().Text(), profileText.Text());
  OM_uint32 minor = 0;
  // The library must know the engine's config file before any credential call; on failure nothing
  // else is tried.
  if (cvs_set_inifile(&minor, engine.GetConfigFile().Text()) != GSS_S_COMPLETE) {
    engine.ShowMessage(kMsgIniFileNotSet);
    return false;
  }
  if (!AcquireCredential(engine, profileText, secret.Text())) return false;
  engine.Log(kLogCredentials, "Successfully signed on to Corvask.\n");
  // A successful sign-on ends any run of wrong passwords that EnsureSignedOn counts.
  engine.SetWrongPasswordCount(0);
  RememberNames(engine, profileText);
  ReadDistinguishedName(engine);
  // The toolkit log-in runs only when the toolkit library loads; a missing toolkit is no error,
  // but a failed toolkit log-in fails the whole sign-on, and LogInToToolkit has already signed off
  // by then.
  if (ToolkitLoader::Load(engine.GetCredentialState()) && !LogInToToolkit(engine, profileText, secret.Text())) {
    return false;
  }
  engine.SetLastActivity(time(nullptr));
  return true;
}

bool SignOnManager::AcquireCredential(Velgrade& engine, const GString& profile, const GString& password) {
  OM_uint32 minor = 0;
  GssName name;
  // The buffer points into profile without copying, so profile must outlive the import.
  gss_buffer_desc nameBuffer{profile.Size(), const_cast<char*>(profile.Text())};
  // A name that cannot be imported stays empty; the library then refuses the
  // credential and the failure is reported below.
  gss_import_name(&minor, &nameBuffer, GSS_SPKM_NT_USER_NAME, name.Out());
  gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
  OM_uint32 major = GSS_S_COMPLETE;
  {
    // The copy lives only for the acquire call, so the secret is wiped as soon as the library has
    // seen it.
    SecretCopy copy(password.Text());
    gss_buffer_desc secret = copy.Buffer();
    // An empty password is passed as no buffer at all, as when single-login mode takes over an
    // open log-in with empty profile and password.
    major = cvs_acquire_cred(&minor, name.Get(), 0, GSS_C_NO_OID_SET, GSS_C_INITIATE, &credential,
                             copy.Text().IsEmpty() ? GSS_C_NO_BUFFER : &secret);
  }
  CredentialState& state = engine.GetCredentialState();
  if (major == GSS_S_COMPLETE && credential != GSS_C_NO_CREDENTIAL) {
    state.credential = credential;
    return true;
  }
  // An unreachable directory still yields a credential; it is kept when the directory is optional,
  // when GetSepByProxy is non-zero, or when taking over an open log-in, and the user is warned
  // only when a profile was given.
  if (major == kMajorFailure && minor == CVS_MINOR_DIRECTORY_UNREACHABLE && credential != GSS_C_NO_CREDENTIAL &&
      AcceptUnreachableDirectory(engine, profile)) {
    if (!profile.IsEmpty())
      engine.ShowMessage(kMsgCannotInitialize, Velgrade::GetGssStatusText(major, minor).Text());
    state.credential = credential;
    return true;
  }
  // The library may hand out a credential along with a failure; it is not used.
  ReleaseCredential(credential);
  // Taking over an open log-in fails silently: no message, and the wrong-password count stays as
  // it was.
  if (profile.IsEmpty()) return false;
  state.credential = GSS_C_NO_CREDENTIAL;
  engine.SetLastActivity(0);
  GString text;
  // Only a wrong password raises the count, e.g. a third miss makes it 3 and EnsureSignedOn stops
  // asking; an unreachable directory leaves the count alone and any other failure clears it.
  if (major == kMajorFailure && minor == CVS_MINOR_WRONG_PASSWORD) {
    text = Velgrade::LoadMessage(kMsgInvalidPassword);
    engine.SetWrongPasswordCount(engine.GetWrongPasswordCount() + 1);
  } else if (minor == CVS_MINOR_DIRECTORY_UNREACHABLE) {
    text = Velgrade::LoadMessage(kMsgDirectoryUnavailable);
  } else {
    text = Velgrade::GetGssStatusText(major, minor);
    engine.SetWrongPasswordCount(0);
  }
  engine.ShowMessage(kMsgCannotInitialize, text.Text());
  return false;
}

bool SignOnManager::AcceptUnreachableDirectory(Velgrade& engine, const GString& profile) {
  // Any one of the three conditions is enough.
  return IsDirectoryOptional() || engine.GetSepByProxy() != 0 || profile.IsEmpty();
}

void SignOnManager::RememberNames(Velgrade& engine, const GString& profile) {
  CredentialState& state = engine.GetCredentialState();
  GString name = profile;
  OM_uint32 minor = 0;
  // With an empty profile the name comes from the library's open log-in; if that query fails the
  // name stays empty.
  if (profile.IsEmpty()) {
    GssBuffer reported;
    if (cvs_query_profile_name(&minor, state.credential, reported.Out()) == GSS_S_COMPLETE) {
      name = reported.Text();
    }
  }
  {
    // Both names change together under the lock so readers such as GetSignOnInfo never see one
    // without the other.
    CriticalSectionLock guard(state.lock);
    state.profileName = name;
    state.shortName = MakeShortName(name);
  }
  int changed = 0;
  // Asked only when an explicit profile was given; the check runs after the names are stored.
  if (!profile.IsEmpty() && cvs_profile_changed(&minor, state.credential, &changed) == GSS_S_COMPLETE &&
      changed != 0) {
    engine.ShowMessage(kMsgProfileModified, name.Text());
  }
}

void SignOnManager::ReadDistinguishedName(Velgrade& engine) {
  CredentialState& state = engine.GetCredentialState();
  // The lock covers the whole read so the plain and Base64 forms always match.
  CriticalSectionLock guard(state.lock);
  OM_uint32 minor = 0;
  GssName name;
  GssBuffer text;
  if (gss_inquire_cred(&minor, state.credential, name.Out(), nullptr, nullptr, nullptr) == GSS_S_COMPLETE &&
      gss_display_name(&minor, name.Get(), text.Out(), nullptr) == GSS_S_COMPLETE) {
    state.distinguishedName = text.Text();
  } else {
    state.distinguishedName.Empty();
  }
  // Encoded even when empty, so a failed read leaves both fields empty.
  state.distinguishedNameBase64 = Base64Encode(state.distinguishedName.Text(), state.distinguishedName.Size());
}

bool SignOnManager::LogInToToolkit(Velgrade& engine, const GString& profile, const GString& password) {
  CredentialState& state = engine.GetCredentialState();
  const ToolkitEntryPoints& calls = state.toolkit;
  CVHandle handle = 0;
  SecretCopy copy(password.Text());
  // The handle is stored whatever the result.
  int16_t code = calls.login(&handle, profile.Text(), copy.Text().Text(), engine.GetConfigFile().Text());
  state.toolkitHandle = handle;
  if (code == 0) return true;
  // removeWarning gets a pointer and may change the value, so it receives a copy and code stays
  // intact for queryCorLogWarning below.
  int16_t remaining = code;
  const char* reason = calls.corLogToString(code);
  GString text(reason != nullptr ? reason : "");
  // Same rule as for the credential: an unreachable directory is tolerated under
  // AcceptUnreachableDirectory, with a message only when a profile was given.
  if (calls.removeWarning(&remaining) == kCVDirectoryUnreachable && AcceptUnreachableDirectory(engine, profile)) {
    if (!profile.IsEmpty()) engine.ShowMessage(kMsgCannotInitialize, text.Text());
    return true;
  }
  // A result the toolkit classes as a warning still counts as logged in, but the user always sees
  // it.
  if (calls.queryCorLogWarning(code) != 0) {
    engine.ShowMessage(kMsgCannotInitialize, text.Text());
    return true;
  }
  // Silent when profile or password is empty; every path that reaches here signs the engine off.
  if (!profile.IsEmpty() && !password.IsEmpty()) engine.ShowMessage(kMsgCannotInitialize, text.Text());
  engine.SignOff(0, nullptr);
  return false;
}

bool SignOnManager::EnsureSignedOn(Velgrade& engine) {
  if (engine.HasCredential()) return true;
  LoginPromptCallback prompt = engine.GetCallbacks().loginPrompt;
  if (prompt == nullptr) return false;
  // Single-login mode never prompts: it takes over the open log-in with an empty profile and
  // password.
  if (engine.IsSingleLogin()) return SignOn(engine, "", "");
  for (;;) {
    GString profile;
    GString password;
    // A cancelled prompt wipes whatever was typed and resets the count, so the next attempt gets
    // all its tries again.
    if (!prompt(profile, password, engine.GetCallbackContext())) {
      password.Wipe();
      engine.SetWrongPasswordCount(0);
      return false;
    }
    bool signedOn = SignOn(engine, profile.Text(), password.Text());
    password.Wipe();
    if (signedOn) return true;
    int count = engine.GetWrongPasswordCount();
    // Asks again only after the first or second wrong password; a count of 3 after a third miss,
    // or 0 after any other failure, ends the loop with false.
    if (count != 1 && count != 2) return false;
  }
}

bool SignOnManager::ChangePassword(Velgrade& engine, const char* oldPassword, const char* newPassword) {
  if (!engine.HasCredential()) {
    engine.ShowMessage(kMsgLogInToChangePassword);
    return false;
  }
  if (engine.IsSingleLogin()) {
    engine.ShowMessage(kMsgSingleLoginChangePassword);
    return false;
  }
  OM_uint32 minor = 0;
  OM_uint32 major = GSS_S_COMPLETE;
  {
    // Both copies are wiped at the end of this block, before any message is shown.
    SecretCopy oldCopy(oldPassword);
    SecretCopy newCopy(newPassword);
    gss_buffer_desc oldBuffer = oldCopy.Buffer();
    gss_buffer_desc newBuffer = newCopy.Buffer();
    major = cvs_change_password(&minor, engine.GetCredentialState().credential, &oldBuffer, &newBuffer);
  }
  if (major != GSS_S_COMPLETE) {
    engine.ShowMessage(kMsgCannotChangePassword, Velgrade::GetGssStatusText(major, minor).Text());
    return false;
  }
  engine.SetLastActivity(time(nullptr));
  return true;
}

bool SignOnManager::GetSignOnInfo(Velgrade& engine, GString& text, int detailed) {
  if (!engine.HasCredential()) return false;
  CredentialState& state = engine.GetCredentialState();
  if (!detailed) {
    CriticalSectionLock guard(state.lock);
    text = state.shortName;
    // Only the first letter is raised, e.g. "user" becomes "User"; the cast to unsigned char keeps
    // toupper defined for bytes above 127.
    if (!text.IsEmpty()) {
      text.SetAt(0, static_cast<char>(std::toupper(static_cast<unsigned char>(text.GetAt(0)))));
    }
    return true;
  }
  // The detailed form asks the library afresh instead of using the stored distinguished name, and
  // on failure still returns true, with the library's status text in place of the information.
  OM_uint32 minor = 0;
  GssName name;
  GssBuffer shown;
  OM_uint32 lifetime = 0;
  OM_uint32 major = gss_inquire_cred(&minor, state.credential, name.Out(), &lifetime, nullptr, nullptr);
  if (major == GSS_S_COMPLETE) major = gss_display_name(&minor, name.Get(), shown.Out(), nullptr);
  if (major != GSS_S_COMPLETE) {
    text = Velgrade::GetGssStatusText(major, minor);
    return true;
  }
  // The lifetime is the seconds left, so 3600 gives an end one hour from now.
  time_t until = time(nullptr) + static_cast<time_t>(lifetime);
  char rendered[32] = "";
  struct tm local {};
  // The 24 characters of the classic local-time rendering: "Wed Jun  3 21:49:08 1998".
  if (localtime_r(&until, &local) == nullptr ||
      std::strftime(rendered, sizeof rendered, "%a %b %e %H:%M:%S %Y", &local) == 0) {
    // A failed conversion leaves an empty date rather than partial text.
    rendered[0] = '\0';
  }
  GString dn = shown.Text();
  // %.*s bounds the name by its length, and %.24s cuts the date to the classic 24 characters.
  text.Format("Signed on as <%.*s>\r\nCredentials valid until %.24s", dn.GetLength(), dn.Text(), rendered);
  return true;
}

bool SignOnManager::IsTokenConfigured(const GString& configFile) {
  OM_uint32 minor = 0;
  const char* file = configFile.Text();
  if (cvs_set_inifile(&minor, file) != GSS_S_COMPLETE) return false;
  // Any one of these keys with a non-empty value counts as a configured token library.
  static const char* const kKeys[] = {"CryptokiLibraryNT", "CryptokiLibrary95", "CryptokiLibrary16"};
  char value[1024];
  for (const char* key : kKeys) {
    if (GetProfileStringLong(kCorvaskSection, key, "", value, sizeof value, file) && value[0] != '\0') {
      return true;
    }
  }
  return false;
}

bool SignOnManager::IsTokenRemoved(int& removed) {
  OM_uint32 minor = 0;
  // Pre-set to 1, so unless the library writes 0 the token reads as removed.
  removed = 1;
  return cvs_token_removed(&minor, GSS_C_NO_CREDENTIAL, &removed) == GSS_S_COMPLETE;
}

bool SignOnManager::GetNumTokenProfiles(int& count) {
  OM_uint32 minor = 0;
  // Starts at 0 so a caller that ignores the result sees no profiles unless the library wrote a
  // count.
  count = 0;
  return cvs_get_num_token_profiles(&minor, &count) == GSS_S_COMPLETE;
}

bool SignOnManager::GetTokenProfileName(int index, GString& name) {
  OM_uint32 minor = 0;
  GssBuffer reported;
  if (cvs_get_token_profile_name(&minor, index, reported.Out()) != GSS_S_COMPLETE) return false;
  name = reported.Text();
  return true;
}

GString SignOnManager::MakeShortName(const GString& profile) {
  int slash = profile.ReverseFind('/');
  int backslash = profile.ReverseFind('\\');
  GString title = profile.Mid((slash > backslash ? slash : backslash) + 1);
  int dot = title.ReverseFind('.');
  return dot >= 0 ? title.Left(dot) : title;
}

}  // namespace credentials

/*
 * Builds the proxy engine from corvask.ini and connects it to the user interface. The constructor
 * reads the product version, then the configuration through a SettingsCheck whose problems wait in
 * settingProblems_ until ReportSettingProblems shows them. It then hands the result to the
 * session. The destructor signs off before it closes the socket and frees the toolkit. The
 * callback forwarders do nothing, or answer true, when their callback is null.
 */
#include "engine/Velgrade.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "common/MessageIds.h"
#include "engine/DNSCache.h"
#include "engine/HttpConnection.h"
#include "engine/ProfileLong.h"
#include "engine/SettingsCheck.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "platform/VersionInfo.h"

namespace winsock = platform::winsock;
using common::kMsgNoLastProfilePath;
using common::kMsgProxyHostHasNoDnsEntry;
using common::kMsgServerCommonName;
using platform::_access;
using platform::CriticalSectionLock;
using platform::GetFileVersionInfo;
using platform::GetModuleFileNameA;
using platform::kAccessReadWrite;
using platform::VersionBlock;

namespace engine {

namespace {

constexpr char kSection[] = "Velgrade";
constexpr char kCorvaskSection[] = "Corvask Settings";
constexpr uint16_t kDefaultPort = 8080;
constexpr UINT kDefaultMaxProtectedAnswerMiB = 256;
constexpr UINT kDefaultMaxProtectedRequestMiB = 256;

}  // namespace

Velgrade::Velgrade(const char* programDirectory, const EngineCallbacks& callbacks, void* callbackContext)
    : programDirectory_(programDirectory != nullptr ? programDirectory : ""),
      callbacks_(callbacks),
      callbackContext_(callbackContext) {
  configFile_ = programDirectory_ + "corvask.ini";
  // Set before ReadConfiguration, so that without a usable chainProxy entry the upstream address
  // stays kNoAddress.
  chainProxy_.sin_family = AF_INET;
  chainProxy_.sin_addr.s_addr = kNoAddress;
  ReadProductVersion();
  ReadConfiguration();
  HandConfigurationToSession();
}

void Velgrade::ReportSettingProblems() {
  if (callbacks_.message != nullptr) {
    for (const GString& problem : settingProblems_)
      callbacks_.message(problem.Text(), callbackContext_, kMessageWarning);
  }
  // Cleared even without a message callback, so each problem is offered at most once.
  settingProblems_.clear();
}

Velgrade::~Velgrade() {
  Log(kLogSocketEvents, "Shutting down on port %d.\n", listenPort_);
  // Shutdown 1 deletes every transaction and removes every security context before the closing
  // hook runs. The listening socket and the toolkit go last.
  SignOff(1, nullptr);
  if (hooks_.engineClosing != nullptr) hooks_.engineClosing();
  if (listenSocket_ != winsock::INVALID_SOCKET) winsock::closesocket(listenSocket_);
  FreeToolkit();
}

void Velgrade::ReadProductVersion() {
  char path[MAX_PATH * 4];
  VersionBlock block;
  if (GetModuleFileNameA(nullptr, path, sizeof path) != 0 && GetFileVersionInfo(path, block) &&
      !block.productVersionText.IsEmpty()) {
    productVersion_ = block.productVersionText;
  } else {
    productVersion_ = "UNKNOWN";
  }
}

void Velgrade::ReadConfiguration() {
  const char* file = configFile_.Text();
  char path[MAX_PATH * 4];
  GString besideProgram("corvask.ini");
  // Presence is tested beside the executable: the module path up to its last '/'. When the path is
  // unknown or has no '/', the bare relative name is used.
  if (GetModuleFileNameA(nullptr, path, sizeof path) != 0) {
    GString module(path);
    int slash = module.ReverseFind('/');
    if (slash >= 0) besideProgram = module.Left(slash + 1) + "corvask.ini";
  }
  // A read-write file turns single login off and enables the VersionType check.
  configurationPresent_ = _access(besideProgram.Text(), kAccessReadWrite) == 0 ? 1 : 0;
  singleLogin_ = configurationPresent_ ? 0 : 1;

  SettingsCheck check(file);
  check.RequireSection(kSection);
  char text[1024];
  if (configurationPresent_) {
    GetProfileStringLong(kSection, "VersionType", "enterprise", text, 256, file);
    financialEdition_ = strcasecmp(text, "financial") == 0 ? 1 : 0;
    if (!financialEdition_ && strcasecmp(text, "enterprise") != 0) {
      check.Note(kSection, "VersionType", text, "enterprise");
    }
  }
  GetProfileStringLong(kCorvaskSection, "SigningKey", "RSA", text, 256, file);
  signatureSize_ = strcasecmp(text, "DSA") == 0 ? 48 : 64;
  if (signatureSize_ == 64 && strcasecmp(text, "RSA") != 0)
    check.Note(kCorvaskSection, "SigningKey", text, "RSA");

  noDelaySockets_ = check.ReadInt(kSection, "noDelaySockets", 0, 0, 1);
  nonBlockingSockets_ = check.ReadInt(kSection, "nonBlockingSockets", 1, 0, 1);
  // Minutes in the file, seconds in memory. The bound INT_MAX / 60 keeps the product in int. For
  // timeout, 20 gives 1200 s, while 3 lies outside 5..30 and gives the default 900 s.
  contextTimeout_ = check.ReadInt(kSection, "contextTimeout", 480 / 60, 1, INT_MAX / 60) * 60;
  inactivityTimeout_ = check.ReadInt(kSection, "timeout", 900 / 60, 300 / 60, 1800 / 60) * 60;
  allowAutoProxy_ = check.ReadInt(kSection, "AllowAutoProxy", 1, 0, 1);
  sepByProxy_ = check.ReadInt(kCorvaskSection, "SEPByProxy", 0, 0, 1);
  fetchChainProxy_ = check.ReadInt(kSection, "FetchChainProxy", 0, 0, 1);
  requestTimeout_ = check.ReadInt(kSection, "requestTimeout", kDefaultRequestTimeout, 1, 3600);
  connectTunnel_ = check.ReadInt(kSection, "connectTunnel", 0, 0, 1);
  sealedRecords_ = check.ReadInt(kSection, "sealedRecords", 1, 0, 1);
  // The bound is kBodyLimit in whole MiB, so shifting back to bytes cannot exceed it; 256 gives
  // 268435456 bytes.
  const int maxAnswerMiB = check.ReadInt(kSection, "maxProtectedAnswer", kDefaultMaxProtectedAnswerMiB, 1,
                                         static_cast<int>(HttpConnection::kBodyLimit >> 20));
  maxProtectedAnswer_ = static_cast<size_t>(maxAnswerMiB) << 20;
  const int maxRequestMiB = check.ReadInt(kSection, "maxProtectedRequest", kDefaultMaxProtectedRequestMiB, 1,
                                          static_cast<int>(HttpConnection::kBodyLimit >> 20));
  maxProtectedRequest_ = static_cast<size_t>(maxRequestMiB) << 20;
  chainReplyReceived_ = 0;
  chainReplyUsable_ = 0;
  listenPort_ = static_cast<uint16_t>(check.ReadInt(kSection, "port", kDefaultPort, 1, 65535));

  GetProfileStringLong(kSection, "chainProxy", "", text, sizeof text, file);
  char host[129];
  int chainPort = 0;
  // Expects a host and a port separated by whitespace, with at most 128 characters read into host.
  // A value lacking either part, or with a port outside 1..65535, is noted and leaves no upstream
  // proxy.
  if (text[0] != '\0' && std::sscanf(text, "%128s %d", host, &chainPort) == 2) {
    if (chainPort < 1 || chainPort > 65535) {
      check.Note(kSection, "chainProxy", text, "no upstream proxy");
    } else {
      uint32_t address = kNoAddress;
      // A failed lookup shows the message, but the port is still stored with whatever address the
      // lookup left, which starts as kNoAddress.
      if (!DNSCache::Resolve(host, address)) ShowMessage(kMsgProxyHostHasNoDnsEntry, host);
      chainProxy_.sin_addr.s_addr = address;
      chainProxy_.sin_port = htons(static_cast<uint16_t>(chainPort));
    }
  } else if (text[0] != '\0') {
    check.Note(kSection, "chainProxy", text, "no upstream proxy");
  }

  GetProfileStringLong(kSection, "registerURL", "", text, sizeof text, file);
  if (text[0] != '\0') registrationCommand_ = GString("POST ") + text + " HTTP/1.0\r\n";
  GetProfileStringLong(kSection, "sepURL", "", text, sizeof text, file);
  if (text[0] != '\0') profileCreationCommand_ = GString("POST ") + text + " HTTP/1.0\r\n";
  settingProblems_ = check.Problems();
}

GString Velgrade::GetEncryptAlgorithm() {
  if (!encryptAlgorithm_.IsEmpty()) return encryptAlgorithm_;
  GString profile;
  {
    CriticalSectionLock guard(credential_.lock);
    profile = credential_.profileName;
  }
  if (profile.IsEmpty()) {
    ShowMessage(kMsgNoLastProfilePath);
    // Not cached, so the next call tries the profile again.
    return "CAST128";
  }
  char name[256];
  GetProfileStringLong("options", "EncryptWith", "CAST128", name, sizeof name, profile.Text());
  encryptAlgorithm_ = name;
  return encryptAlgorithm_;
}

bool Velgrade::CheckServerDN(const GString& name) {
  GString expected = LoadMessage(kMsgServerCommonName);
  if (expected.Find("cn=S") < 0) expected = "cn=S";
  int at = name.Find(expected.Text());
  if (at < 0) return false;
  // The match must start before the first comma. For "cn=Server,o=Bank" it is at 0 and the comma
  // at 9, so the name is accepted. For "o=Bank,cn=Server" it is at 7, after the comma at 6, so it
  // is refused.
  int comma = name.Find(',');
  return comma < 0 || at < comma;
}

bool Velgrade::ConfirmSubmission(int signedForm) {
  // Without a confirm callback every submission goes ahead.
  if (callbacks_.confirmSubmit == nullptr) return true;
  return callbacks_.confirmSubmit(callbackContext_, signedForm);
}

void Velgrade::ShowServerError(const GString& text) {
  if (callbacks_.serverError != nullptr) callbacks_.serverError(text, callbackContext_);
}

void Velgrade::NotifyRequest(const char* requestLine, const char* header, const BinData& body) {
  if (callbacks_.request != nullptr) callbacks_.request(requestLine, header, body, callbackContext_);
}

}  // namespace engine

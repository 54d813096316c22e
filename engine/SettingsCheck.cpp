#include "engine/SettingsCheck.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/MessageIds.h"
#include "engine/ProfileLong.h"
#include "engine/Velgrade.h"
#include "platform/Files.h"
#include "platform/Profile.h"

using common::kMsgSettingsSectionMissing;
using common::kMsgSettingUnusable;
using platform::_access;
using platform::GetPrivateProfileStringA;
using platform::kAccessRead;

namespace engine {

namespace {

constexpr size_t kShownLimit = 64;

// The value as it can be shown on one line: other bytes than printable ASCII
// become '?', and a long value is cut.
GString Printable(const char* value) {
  GString shown;
  size_t count = 0;
  for (const char* c = value; *c != '\0' && count < kShownLimit; ++c, ++count) {
    shown += (*c >= 0x20 && *c < 0x7F) ? *c : '?';
  }
  if (*value != '\0' && count == kShownLimit) shown += "...";
  return shown;
}

// Leading blanks, an optional sign, digits, trailing blanks: nothing else.
bool IsPlainNumber(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '-' || *text == '+') ++text;
  if (*text < '0' || *text > '9') return false;
  while (*text >= '0' && *text <= '9') ++text;
  while (*text == ' ' || *text == '\t') ++text;
  return *text == '\0';
}

// The value the profile functions give: an optional sign and the leading
// decimal digits (false without any); far too large values saturate.
bool LeadingNumber(const char* text, long long& value) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (*text < '0' || *text > '9') return false;
  value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (value < LLONG_MAX / 20) value = value * 10 + (*text - '0');
  }
  if (negative) value = -value;
  return true;
}

}  // namespace

int SettingsCheck::ReadInt(const char* section, const char* key, int fallback, int low, int high) {
  char text[1024];
  GetProfileStringLong(section, key, "", text, sizeof text, file_);
  if (text[0] == '\0') return fallback;
  long long value = 0;
  bool inRange = LeadingNumber(text, value) && value >= low && value <= high;
  int used = inRange ? static_cast<int>(value) : fallback;
  if (!inRange || !IsPlainNumber(text)) {
    char instead[32];
    std::snprintf(instead, sizeof instead, "%d", used);
    Note(section, key, text, instead);
  }
  return used;
}

void SettingsCheck::RequireSection(const char* section) {
  if (_access(file_, kAccessRead) != 0) return;
  char names[4096];
  DWORD length = GetPrivateProfileStringA(nullptr, nullptr, "", names, sizeof names, file_);
  for (DWORD at = 0; at < length && names[at] != '\0'; at += static_cast<DWORD>(std::strlen(names + at)) + 1) {
    if (strcasecmp(names + at, section) == 0) return;
  }
  problems_.push_back(Velgrade::LoadMessage(kMsgSettingsSectionMissing, file_, section));
}

void SettingsCheck::Note(const char* section, const char* key, const char* value, const char* instead) {
  problems_.push_back(
      Velgrade::LoadMessage(kMsgSettingUnusable, file_, section, key, Printable(value).Text(), instead));
}

}  // namespace engine

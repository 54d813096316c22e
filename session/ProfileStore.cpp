/*
 * Connects Profile to files on disk. Load reads at most kMaxFileSize bytes and parses them. Save
 * serializes a profile and writes it atomically. ChangePassword chains Load, Unlock, Relock and
 * Save, so the file is rewritten only after the old password opened the key.
 */
#include "session/ProfileStore.h"

#include <string>

#include "common/BinData.h"
#include "platform/Files.h"

using platform::AtomicWriteOptions;
using platform::ReadWholeFile;
using platform::WriteFileAtomically;

namespace session {

ProfileStore::Result ProfileStore::Load(const char* path, Profile& out) {
  // A null or empty path fails before any file access.
  if (path == nullptr || *path == 0) return Result::kUnreadable;
  BinData text;
  if (!ReadWholeFile(path, text, kMaxFileSize)) return Result::kUnreadable;
  // Any parse failure, whatever its cause, is reported as kDamaged.
  return Profile::Parse(reinterpret_cast<const char*>(text.GetData()), text.GetLength(), out) ? Result::kDone
                                                                                              : Result::kDamaged;
}

ProfileStore::Result ProfileStore::Save(const char* path, const Profile& profile, bool replace) {
  std::string text = profile.Serialize();
  AtomicWriteOptions options;
  options.replace = replace;
  // The mode applies only when the write creates a new file.
  options.newFileMode = 0600;
  return WriteFileAtomically(path, text.data(), text.size(), options) ? Result::kDone : Result::kWriteFailed;
}

ProfileStore::Result ProfileStore::ChangePassword(const char* path, const void* oldPassword, size_t oldLength,
                                                  const void* newPassword, size_t newLength,
                                                  const KdfCost& cost) {
  // An empty new password is refused before the file is read, matching EncryptKey's rule.
  if (newLength == 0) return Result::kRefused;
  Profile profile;
  Result loaded = Load(path, profile);
  if (loaded != Result::kDone) return loaded;
  EvpPkeyPtr key;
  switch (profile.Unlock(oldPassword, oldLength, key)) {
    case UnlockResult::kOpened:
      break;
    case UnlockResult::kWrongPassword:
      return Result::kWrongPassword;
    case UnlockResult::kDamaged:
      return Result::kDamaged;
  }
  // A Relock failure is reported as kWriteFailed even though nothing was written and the file is
  // untouched.
  if (!profile.Relock(key.get(), newPassword, newLength, cost)) return Result::kWriteFailed;
  return Save(path, profile, true);
}

}  // namespace session

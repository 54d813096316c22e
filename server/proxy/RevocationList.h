#pragma once

#include <mutex>
#include <set>
#include <string>

#include <sys/types.h>

#include "session/OpenSslTypes.h"

namespace vserver {

// The authority's revocation list as the server uses it: the serials of the
// revoked certificates from a CRL file signed by the authority, read again
// whenever the file has changed (another inode, size or modification time).
// A missing file revokes nothing; a file that is not a list signed by the
// authority keeps the list read before. Thread-safe.
class RevocationList {
 public:
  // Keeps path (empty: nothing is ever revoked) and the authority.
  RevocationList(std::string path, session::X509Ptr authority);

  // Reads the file when it changed since the last read (always when force).
  // True when the list changed; error set when the file was refused.
  bool Refresh(bool force, std::string& error);
  // Whether serial (upper-case hex) is revoked, by the list last read.
  bool IsRevoked(const std::string& serial) const;
  const std::string& GetPath() const { return path_; }
  size_t Size() const;

 private:
  const std::string path_;
  const session::X509Ptr authority_;
  mutable std::mutex lock_;
  // The file last read: inode, size, modification time.
  ino_t inode_ = 0;
  off_t size_ = -1;
  struct timespec modified_ {};
  std::set<std::string> serials_;
};

}  // namespace vserver

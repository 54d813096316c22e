/*
 * Keeps the revoked serials of one CRL file and rereads it only when its inode, size or
 * modification time changed. One mutex guards both that record and the set.
 */
#include "server/proxy/RevocationList.h"

#include <sys/stat.h>

#include "server/CertificateRegister.h"

namespace vserver {

RevocationList::RevocationList(std::string path, session::X509Ptr authority)
    : path_(std::move(path)), authority_(std::move(authority)) {}

bool RevocationList::Refresh(bool force, std::string& error) {
  if (path_.empty()) return false;
  struct stat info {};
  bool present = ::stat(path_.c_str(), &info) == 0;
  std::lock_guard<std::mutex> guard(lock_);
  // A missing file is recorded as size -1 with zeroed stat fields.
  off_t size = present ? info.st_size : -1;
  bool same = info.st_ino == inode_ && size == size_ && info.st_mtim.tv_sec == modified_.tv_sec &&
              info.st_mtim.tv_nsec == modified_.tv_nsec;
  if (same && !force) return false;
  inode_ = info.st_ino;
  size_ = size;
  // The identity is recorded before reading, so a refused file keeps the old serials and is not
  // read again until it changes or force is set.
  modified_ = info.st_mtim;
  std::set<std::string> serials;
  bool missing = false;
  if (!CertificateRegister::ReadRevoked(path_, authority_.get(), serials, missing, error)) return false;
  bool changed = serials != serials_;
  serials_ = std::move(serials);
  return changed;
}

bool RevocationList::IsRevoked(const std::string& serial) const {
  std::lock_guard<std::mutex> guard(lock_);
  return serials_.count(serial) != 0;
}

size_t RevocationList::Size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return serials_.size();
}

}  // namespace vserver

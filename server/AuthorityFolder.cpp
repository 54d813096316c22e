/*
 * Creates and reads an authority folder that holds a private key file and a self-signed root
 * certificate. Create makes a new key and root, turns both into PEM text in memory, and writes
 * each file atomically. Load reads the two files back and accepts them only when the key is the
 * pair of the certificate.
 */
#include "server/AuthorityFolder.h"

#include <openssl/pem.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/Files.h"
#include "session/CertificateAuthority.h"

using platform::AtomicWriteOptions;
using platform::WriteFileAtomically;

namespace {

std::string PathIn(const std::string& folder, const char* file) { return folder + "/" + file; }

// This is true for any existing entry, including a directory.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The PEM text of what write puts into a memory BIO.
template <typename Write>
bool ToPem(Write write, std::string& text) {
  session::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get())) return false;
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  if (length <= 0) return false;
  text.assign(data, static_cast<size_t>(length));
  // The BIO's buffer also held the private key's PEM, so it is wiped before the BIO frees it.
  OPENSSL_cleanse(data, static_cast<size_t>(length));
  return true;
}

}  // namespace

bool AuthorityFolder::Create(const std::string& folder, const X509_NAME* name, long days, bool replace,
                             std::string& error) {
  std::string keyPath = PathIn(folder, kKeyFile);
  std::string certificatePath = PathIn(folder, kCertificateFile);
  // Without replace, refusing when either file is present also protects a folder that holds only
  // one of the two files.
  if (!replace && (Exists(keyPath) || Exists(certificatePath))) {
    error = "an authority already exists in " + folder + " (use --force to replace it)";
    return false;
  }
  // Only the last path component is created, and mode 0700 keeps the folder that holds the key
  // private to its owner.
  if (!Exists(folder) && ::mkdir(folder.c_str(), 0700) != 0) {
    error = "cannot create the folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  session::EvpPkeyPtr key = session::CertificateAuthority::GenerateKey();
  time_t now = time(nullptr);
  session::X509Ptr certificate =
      key ? session::CertificateAuthority::CreateRoot(key.get(), name, now - 300, now + days * 86400) : nullptr;
  std::string keyText;
  std::string certificateText;
  if (!certificate ||
      !ToPem(
          [&](BIO* bio) {
            return PEM_write_bio_PKCS8PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
          },
          keyText) ||
      !ToPem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()) == 1; }, certificateText)) {
    error = "cannot make the authority's key and certificate";
    return false;
  }
  AtomicWriteOptions options;
  options.replace = replace;
  // Both files are written with mode 0600, and the certificate is opened to 0644 only after both
  // writes succeed.
  options.newFileMode = 0600;
  bool written =
      WriteFileAtomically(keyPath.c_str(), keyText.data(), keyText.size(), options) &&
      WriteFileAtomically(certificatePath.c_str(), certificateText.data(), certificateText.size(), options);
  // The key's PEM is wiped whether or not the writes succeeded.
  OPENSSL_cleanse(keyText.data(), keyText.size());
  if (!written) {
    error = "cannot write the authority's files in " + folder;
    return false;
  }
  if (::chmod(certificatePath.c_str(), 0644) != 0) {
    error = "cannot make " + certificatePath + " readable: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool AuthorityFolder::Load(const std::string& folder, session::EvpPkeyPtr& key, session::X509Ptr& certificate,
                           std::string& error) {
  std::string keyPath = PathIn(folder, kKeyFile);
  std::string certificatePath = PathIn(folder, kCertificateFile);
  session::BioPtr keyFile(BIO_new_file(keyPath.c_str(), "r"));
  session::BioPtr certificateFile(BIO_new_file(certificatePath.c_str(), "r"));
  // A file that cannot be opened is reported as a missing authority, not as a damaged one.
  if (!keyFile || !certificateFile) {
    error = "no authority in " + folder + " (expected " + kKeyFile + " and " + kCertificateFile + ")";
    return false;
  }
  key.reset(PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
  certificate.reset(PEM_read_bio_X509(certificateFile.get(), nullptr, nullptr, nullptr));
  // X509_check_private_key rejects a key that does not match the certificate's public key, so
  // files from two different authorities are refused.
  if (!key || !certificate || X509_check_private_key(certificate.get(), key.get()) != 1) {
    error = "the authority's files in " + folder + " are damaged or do not belong together";
    return false;
  }
  return true;
}

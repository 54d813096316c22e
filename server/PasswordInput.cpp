/*
 * Reads secrets from a file or from standard input, keeping at most about 4 KiB. ReadLimited
 * appends chunks to the caller's string. TakeFirstLine then cuts the password at the first line
 * end and wipes the whole input, while the All methods keep the full text. On a read error the
 * partial text is wiped before returning.
 */
#include "server/PasswordInput.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The loop stops once 4096 bytes are held, but one chunk can pass that, so text can reach 4096 +
// 511 bytes. Reserving 4096 + 512 keeps the string from reallocating and leaving an unwiped copy
// behind.
constexpr size_t kMaxPasswordFile = 4096;

// Reads at most limit bytes of fd into out, stopping after the first line
// when firstLine is set; false on a read error.
bool ReadLimited(int fd, std::string& out, size_t limit, bool firstLine = true) {
  char chunk[512];
  bool ok = true;
  while (out.size() < limit) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    // Interrupted reads are retried. End of file or an error ends the loop, and an error makes the
    // result false.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    out.append(chunk, static_cast<size_t>(got));
    // Only the chunk just read is searched. The loop stops at the first chunk that holds a
    // newline, and TakeFirstLine drops whatever follows it.
    if (firstLine && std::memchr(chunk, '\n', static_cast<size_t>(got)) != nullptr) break;
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
  return ok;
}

}  // namespace

bool PasswordInput::TakeFirstLine(std::string& text, std::string& password, std::string& error) {
  size_t end = text.find('\n');
  if (end == std::string::npos) end = text.size();
  // A CRLF line end is trimmed as well: "pw\r\n" gives "pw".
  if (end > 0 && text[end - 1] == '\r') --end;
  password.assign(text, 0, end);
  // The whole input is wiped, including any later lines.
  Wipe(text);
  if (password.empty()) {
    error = "the password is empty";
    return false;
  }
  return true;
}

bool PasswordInput::FromFile(const std::string& path, std::string& password, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read the password file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  text.reserve(kMaxPasswordFile + 512);
  bool ok = ReadLimited(fd, text, kMaxPasswordFile);
  ::close(fd);
  if (!ok) {
    Wipe(text);
    error = "cannot read the password file " + path;
    return false;
  }
  return TakeFirstLine(text, password, error);
}

bool PasswordInput::FromStandardInput(std::string& password, std::string& error) {
  std::string text;
  text.reserve(kMaxPasswordFile + 512);
  if (!ReadLimited(STDIN_FILENO, text, kMaxPasswordFile)) {
    Wipe(text);
    error = "cannot read the password from standard input";
    return false;
  }
  return TakeFirstLine(text, password, error);
}

bool PasswordInput::AllFromFile(const std::string& path, std::string& text, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  text.reserve(kMaxPasswordFile + 512);
  bool ok = ReadLimited(fd, text, kMaxPasswordFile, false);
  ::close(fd);
  if (!ok) {
    Wipe(text);
    error = "cannot read " + path;
  }
  return ok;
}

bool PasswordInput::AllFromStandardInput(std::string& text, std::string& error) {
  text.reserve(kMaxPasswordFile + 512);
  if (ReadLimited(STDIN_FILENO, text, kMaxPasswordFile, false)) return true;
  Wipe(text);
  error = "cannot read standard input";
  return false;
}

void PasswordInput::Wipe(std::string& password) {
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
  password.clear();
}

/*
 * Splits a long INI value into a key line and "_continue_=" lines, and recognizes those lines when
 * reading; the prefix must match exactly, letter case included.
 */
#include "common/IniContinuation.h"

namespace common {

namespace {

constexpr std::string_view kContinuation = "_continue_=";

}  // namespace

bool ReadContinuation(std::string_view content, std::string_view& piece) {
  if (content.substr(0, kContinuation.size()) != kContinuation) return false;
  piece = content.substr(kContinuation.size());
  return true;
}

std::string WriteContinuedValue(std::string_view key, std::string_view value, size_t pieceLength) {
  if (pieceLength == 0) pieceLength = value.size();
  std::string lines;
  // Key "k", value "abcdefg" and pieceLength 3 give "k=abc\n_continue_=def\n_continue_=g\n"; an
  // empty value gives "k=\n".
  lines.append(key).append("=").append(value.substr(0, pieceLength)).append("\n");
  for (size_t at = pieceLength; at < value.size(); at += pieceLength) {
    lines.append(kContinuation).append(value.substr(at, pieceLength)).append("\n");
  }
  return lines;
}

}  // namespace common

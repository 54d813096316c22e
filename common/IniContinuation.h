#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Long values in INI texts: a key line followed by lines that begin
// "_continue_=", each adding the text after those 11 characters to the value.
// Readers that cut lines at a length limit read such values whole.

// True when content (a line without its indent and line end) continues the
// value before it; piece then receives the text it adds.
bool ReadContinuation(std::string_view content, std::string_view& piece);

// The lines of key=value, each ending in LF: the key line holds the first
// pieceLength characters of the value, continuation lines the rest, at most
// pieceLength characters each. pieceLength 0: the whole value on the key line.
std::string WriteContinuedValue(std::string_view key, std::string_view value, size_t pieceLength);

}  // namespace common

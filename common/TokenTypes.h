#pragma once

namespace common {

// The types of the tokens a client proxy and a server proxy exchange in the
// Content-Type application/x-Velgrade messages.
constexpr int kTokenInit = 1;
constexpr int kTokenAccept = 2;
constexpr int kTokenError = 3;
constexpr int kTokenWrap = 5;

// The name of a token type for the logs: "INIT", "ACCEPT", "ERROR", "WRAP",
// or "*Unknown*" for any other number.
const char* TokenTypeName(int type);

}  // namespace common

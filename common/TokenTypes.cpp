/*
 * Names a token type for the logs; 4, which has no constant, and any other unlisted number give
 * "*Unknown*".
 */
#include "common/TokenTypes.h"

namespace common {

const char* TokenTypeName(int type) {
  switch (type) {
    case kTokenInit:
      return "INIT";
    case kTokenAccept:
      return "ACCEPT";
    case kTokenError:
      return "ERROR";
    case kTokenWrap:
      return "WRAP";
    default:
      return "*Unknown*";
  }
}

}  // namespace common

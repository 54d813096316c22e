#pragma once

#include <cstddef>
#include <cstdint>

#include "session/GssApi.h"

namespace secure {

// A buffer the session library filled; given back to it (which wipes it)
// when it goes out of scope.
class LibraryBuffer {
 public:
  LibraryBuffer() = default;
  ~LibraryBuffer() { Release(); }
  LibraryBuffer(const LibraryBuffer&) = delete;
  LibraryBuffer& operator=(const LibraryBuffer&) = delete;

  gss_buffer_desc* Get() { return &buffer_; }
  const uint8_t* Bytes() const { return static_cast<const uint8_t*>(buffer_.value); }
  size_t Length() const { return buffer_.value != nullptr ? buffer_.length : 0; }
  void Release() {
    if (buffer_.value == nullptr) return;
    OM_uint32 minor = 0;
    gss_release_buffer(&minor, &buffer_);
    buffer_.value = nullptr;
    buffer_.length = 0;
  }

 private:
  gss_buffer_desc buffer_ = GSS_C_EMPTY_BUFFER;
};

}  // namespace secure

/*
 * Converts between bytes and Base64 text for the toolkit's ASCII calls. Each method takes the
 * target's capacity in targetLength and hands back the number of bytes written there, which stays
 * 0 on any failure.
 */
#include "toolkit/AsciiCoder.h"

#include <cstring>

#include "common/Base64.h"
#include "common/BinData.h"
#include "common/GString.h"
#include "toolkit/ToolkitStatus.h"

using common::Base64Decode;
using common::Base64Encode;

namespace toolkit {

int16_t AsciiCoder::Encode(const uint8_t* bytes, size_t length, uint8_t* target, size_t& targetLength) {
  const size_t capacity = targetLength;
  targetLength = 0;
  if ((bytes == nullptr && length != 0) || (target == nullptr && capacity != 0))
    return ToolkitStatus::kBadArgument;
  // The output size is checked before encoding, so a target that is too small is refused without
  // anything being written to it.
  if (EncodedLength(length) > capacity) return ToolkitStatus::kTargetTooSmall;
  if (length == 0) return ToolkitStatus::kOk;
  GString text = Base64Encode(bytes, length);
  if (text.Size() != EncodedLength(length)) return ToolkitStatus::kInternal;
  std::memcpy(target, text.Text(), text.Size());
  targetLength = text.Size();
  return ToolkitStatus::kOk;
}

int16_t AsciiCoder::Decode(const uint8_t* text, size_t length, uint8_t* target, size_t& targetLength) {
  const size_t capacity = targetLength;
  targetLength = 0;
  if ((text == nullptr && length != 0) || (target == nullptr && capacity != 0))
    return ToolkitStatus::kBadArgument;
  if (length == 0) return ToolkitStatus::kOk;
  BinData bytes;
  if (!Base64Decode(reinterpret_cast<const char*>(text), length, bytes)) {
    bytes.Clear();
    return ToolkitStatus::kNotEncoded;
  }
  // The decoded size is known only after decoding, so capacity is checked here rather than up
  // front.
  int16_t status = ToolkitStatus::kTargetTooSmall;
  if (bytes.GetLength() <= capacity) {
    if (!bytes.IsEmpty()) std::memcpy(target, bytes.GetData(), bytes.GetLength());
    targetLength = bytes.GetLength();
    status = ToolkitStatus::kOk;
  }
  bytes.Clear();
  return status;
}

}  // namespace toolkit

// Reads arbitrary bytes as the plaintext of a wrapped token. Both readers
// (views and copies) agree; a head that is measured as complete reads as a
// message of its own; whatever is read rebuilds, through either writer, into
// a message that reads back to the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/SecureMessage.h"

using common::SecureMessage;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string_view View(const GString& text) { return std::string_view(text.Text(), text.Size()); }

std::string_view View(const BinData& data) {
  return std::string_view(reinterpret_cast<const char*>(data.GetData()), data.GetLength());
}

void CheckMeasuredHead(const uint8_t* data, size_t size) {
  uint64_t headLength = 0;
  if (SecureMessage::MeasureHead(data, size, headLength) != SecureMessage::Result::kOk || headLength > size)
    return;
  std::string_view part1;
  std::string_view part2;
  std::string_view none;
  Check(SecureMessage::Parse(data, static_cast<size_t>(headLength), part1, part2, none) ==
        SecureMessage::Result::kOk);
  Check(none.empty());
}

void CheckRebuilt(std::string_view part1, std::string_view part2, std::string_view body) {
  std::string rebuilt;
  Check(SecureMessage::Build(part1, part2, body, rebuilt));
  BinData rebuiltData;
  Check(SecureMessage::Build(GString(part1.data(), part1.size()), GString(part2.data(), part2.size()),
                             BinData(body.data(), body.size()), rebuiltData));
  Check(View(rebuiltData) == rebuilt);
  std::string_view again1;
  std::string_view again2;
  std::string_view againBody;
  Check(SecureMessage::Parse(reinterpret_cast<const uint8_t*>(rebuilt.data()), rebuilt.size(), again1, again2,
                             againBody) == SecureMessage::Result::kOk);
  Check(again1 == part1 && again2 == part2 && againBody == body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckMeasuredHead(data, size);
  std::string_view part1;
  std::string_view part2;
  std::string_view body;
  SecureMessage::Result viewed = SecureMessage::Parse(data, size, part1, part2, body);
  GString copy1;
  GString copy2;
  BinData copyBody;
  Check(SecureMessage::Parse(data, size, copy1, copy2, copyBody) == viewed);
  if (viewed != SecureMessage::Result::kOk) return 0;
  Check(part1.size() + part2.size() + body.size() + data[0] == size);
  Check(View(copy1) == part1 && View(copy2) == part2 && View(copyBody) == body);
  CheckRebuilt(part1, part2, body);
  return 0;
}

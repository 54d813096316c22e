// INI text of any shape, read with each of the syntaxes its readers use: the
// lines must join back to the text, no line may pass the length limit, and
// every name and value must lie inside its line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/IniText.h"

using common::IniText;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Inside(std::string_view part, const std::string& line) {
  return part.empty() || (part.data() >= line.data() && part.data() + part.size() <= line.data() + line.size());
}

void ReadAll(std::string_view text, const IniText::Syntax& syntax) {
  IniText lines(syntax);
  lines.Parse(text);
  std::string joined;
  for (size_t i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines.Text(i);
    joined += line + lines.End(i);
    Check(syntax.maxLineLength == 0 || line.size() + lines.End(i).size() <= syntax.maxLineLength);
    IniText::Entry entry = lines.Read(i);
    Check(Inside(entry.content, line) && Inside(entry.name, line) && Inside(entry.value, line));
    Check(entry.kind != IniText::Kind::kSection || entry.content.front() == '[');
  }
  Check(joined == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ReadAll(text, IniText::Win32Profile());
  ReadAll(text, IniText::SessionProfile());
  ReadAll(text, IniText::ServerConfig());
  // Long values, with a limit short enough to cut the lines of small inputs.
  IniText::Syntax syntax = IniText::LongValues();
  syntax.valueBlanks = true;
  syntax.maxLineLength = 7;
  ReadAll(text, syntax);
  return 0;
}

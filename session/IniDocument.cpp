/*
 * Reads, edits and writes INI text. Feed passes only complete lines to TakeLines and keeps the
 * unfinished tail in pending_ until more text or Finish arrives. TakeLines parses those lines with
 * common::IniText and hands each entry to TakeLine, which builds sections_. Because each TakeLines
 * call parses separately, continueSection_ and continueEntry_ carry the key being continued from
 * one call to the next. Get and Set search sections_ with case-insensitive names, and Serialize
 * writes it back with WriteContinuedValue.
 */
#include "session/IniDocument.h"

#include <strings.h>

#include <string_view>

#include "common/IniContinuation.h"

using common::IniText;
using common::ReadContinuation;
using common::WriteContinuedValue;

namespace session {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void TrimRight(std::string& text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  text.resize(end);
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

bool IniDocument::Feed(const char* text, size_t length) {
  // The test subtracts rather than adds, so fed_ + length cannot wrap, and fed_ never exceeds
  // kMaxTextLength. Once overflow_ is set, every Feed fails until Clear.
  if (overflow_ || length > kMaxTextLength - fed_) {
    overflow_ = true;
    return false;
  }
  fed_ += length;
  size_t lastLineEnd = std::string_view(text, length).rfind('\n');
  pending_.append(text, length);
  if (lastLineEnd != std::string_view::npos) {
    // This is the offset in pending_ just past the new text's last line end. For example, if
    // pending_ held "ab" and "c\nd" arrives, the size becomes 5 and complete = 5 - 3 + 1 + 1 = 4,
    // so "abc\n" is parsed and "d" waits.
    size_t complete = pending_.size() - length + lastLineEnd + 1;
    TakeLines(std::string_view(pending_).substr(0, complete));
    pending_.erase(0, complete);
  }
  return true;
}

void IniDocument::Finish() {
  // The remaining tail counts as a last line even without a line end.
  TakeLines(pending_);
  pending_.clear();
}

bool IniDocument::Parse(const char* text, size_t length) {
  Clear();
  if (!Feed(text, length)) return false;
  Finish();
  return true;
}

void IniDocument::Clear() {
  sections_.clear();
  pending_.clear();
  fed_ = 0;
  overflow_ = false;
  continueSection_ = -1;
  continueEntry_ = -1;
}

void IniDocument::TakeLines(std::string_view text) {
  IniText lines(IniText::SessionProfile());
  lines.Parse(text);
  for (size_t i = 0; i < lines.Count(); ++i) TakeLine(lines.Read(i));
}

void IniDocument::TakeLine(const IniText::Entry& line) {
  if (line.kind == IniText::Kind::kSection) {
    sections_.push_back(Section{std::string(line.name), {}});
    // A section header ends any continuation, so a continuation line after it finds no key to
    // extend.
    continueSection_ = continueEntry_ = -1;
    return;
  }
  // Lines that are neither headers nor keys are skipped without touching the continuation state.
  // Keys that come before the first section are dropped.
  if (line.kind != IniText::Kind::kKey || sections_.empty()) return;
  std::string_view piece;
  // A continuation piece is appended to the remembered value, then the right end is trimmed again.
  // A continuation with no key before it is dropped.
  if (ReadContinuation(line.content, piece)) {
    if (continueEntry_ >= 0) {
      std::string& value = sections_[continueSection_].entries[continueEntry_].second;
      value += piece;
      TrimRight(value);
    }
    return;
  }
  Section& section = sections_.back();
  section.entries.emplace_back(std::string(line.name), std::string(line.value));
  // Indexes are kept instead of a pointer because later push_back calls may reallocate both
  // vectors.
  continueSection_ = static_cast<long>(sections_.size()) - 1;
  continueEntry_ = static_cast<long>(section.entries.size()) - 1;
}

IniDocument::Section* IniDocument::FindSection(const char* name) {
  for (Section& section : sections_)
    if (SameName(section.name, name)) return &section;
  return nullptr;
}

const IniDocument::Section* IniDocument::FindSection(const char* name) const {
  for (const Section& section : sections_)
    if (SameName(section.name, name)) return &section;
  return nullptr;
}

bool IniDocument::Get(const char* section, const char* key, std::string& value) const {
  // The first section of that name holds the key, as the program's reader
  // finds it.
  const Section* found = FindSection(section);
  if (found == nullptr) return false;
  for (const Entry& entry : found->entries) {
    // The first key of that name wins; later duplicates are never returned.
    if (SameName(entry.first, key)) {
      value = entry.second;
      return true;
    }
  }
  return false;
}

void IniDocument::Set(const char* section, const char* key, const std::string& value) {
  Section* found = FindSection(section);
  if (found == nullptr) {
    // Only the first section of a given name is found. A new section or key goes at the end, so
    // the order of Set calls fixes the serialized order.
    sections_.push_back(Section{section, {}});
    found = &sections_.back();
  }
  for (Entry& entry : found->entries) {
    if (SameName(entry.first, key)) {
      entry.second = value;
      return;
    }
  }
  found->entries.emplace_back(key, value);
}

std::string IniDocument::Serialize() const {
  std::string text;
  for (const Section& section : sections_) {
    // A blank line separates each section from the one before it.
    if (!text.empty()) text += '\n';
    text += '[' + section.name + "]\n";
    // Each entry is written as a key line plus continuation lines of at most kPieceLength
    // characters.
    for (const Entry& entry : section.entries)
      text += WriteContinuedValue(entry.first, entry.second, kPieceLength);
  }
  return text;
}

}  // namespace session

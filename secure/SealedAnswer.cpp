#include "secure/SealedAnswer.h"

#include "engine/Velgrade.h"
#include "secure/SecureMessage.h"
#include "secure/SecurityContext.h"

namespace {

// A wrapped answer must have had its integrity checked by one of these.
constexpr uint32_t kQopIntegrity = 0x0800 | 0x1000;

}  // namespace

SealedAnswer::SealedAnswer(const uint8_t* streamId) : reader_(streamId) {}

bool SealedAnswer::Fail(const char* reason, GString& errorText) const {
  errorText = Velgrade::LoadMessage(2170, reason);
  return false;
}

bool SealedAnswer::Consume(SecurityContext& context, BinData& received, BinData& body, GString& errorText) {
  SealedRecordReader::Result result = reader_.Feed(received.GetData(), received.GetLength());
  received.RemoveFirst(received.GetLength());
  if (result != SealedRecordReader::Result::kOk) return Fail(SealedRecordReader::Describe(result), errorText);
  for (;;) {
    const uint8_t* token = nullptr;
    size_t length = 0;
    result = reader_.NextToken(token, length);
    if (result == SealedRecordReader::Result::kNeedMore) return true;
    if (result != SealedRecordReader::Result::kOk) return Fail(SealedRecordReader::Describe(result), errorText);
    int conf = 0;
    uint32_t qop = 0;
    GString reason;
    if (!context.UnwrapRecord(token, length, plain_, conf, qop, reason)) return Fail(reason.Text(), errorText);
    if (conf == 0 || (qop & kQopIntegrity) == 0) {
      errorText = Velgrade::LoadMessage(2075);
      return false;
    }
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
    result = reader_.Accept(plain_.GetData(), plain_.GetLength(), payload, payloadLength);
    if (result != SealedRecordReader::Result::kOk) return Fail(SealedRecordReader::Describe(result), errorText);
    if (!TakePayload(payload, payloadLength, body, errorText)) return false;
  }
}

bool SealedAnswer::TakePayload(const uint8_t* payload, size_t length, BinData& body, GString& errorText) {
  while (!headDone_) {
    uint64_t headLength = 0;
    SecureMessage::Result measured = SecureMessage::MeasureHead(head_.GetData(), head_.GetLength(), headLength);
    if (measured != SecureMessage::kOk && measured != SecureMessage::kNoData) {
      errorText = Velgrade::LoadMessage(static_cast<UINT>(measured));
      return false;
    }
    if (headLength > kMaxHead) return Fail("header too long", errorText);
    size_t want = measured == SecureMessage::kOk ? static_cast<size_t>(headLength) : SecureMessage::kHeaderLength;
    if (measured == SecureMessage::kOk && head_.GetLength() == want) {
      if (!ParseHead(errorText)) return false;
      break;
    }
    if (length == 0) return true;
    size_t take = want - head_.GetLength() < length ? want - head_.GetLength() : length;
    if (head_.Append(payload, take) != 0) return Fail("out of memory", errorText);
    payload += take;
    length -= take;
  }
  if (length != 0 && body.Append(payload, length) != 0) return Fail("out of memory", errorText);
  return true;
}

bool SealedAnswer::ParseHead(GString& errorText) {
  BinData none;
  SecureMessage::Result parsed = SecureMessage::Parse(head_.GetData(), head_.GetLength(), line_, header_, none);
  if (parsed != SecureMessage::kOk) {
    errorText = Velgrade::LoadMessage(static_cast<UINT>(parsed));
    return false;
  }
  head_.Clear();
  headDone_ = true;
  return true;
}

bool SealedAnswer::Finish(GString& errorText) const {
  SealedRecordReader::Result result = reader_.Finish();
  if (result != SealedRecordReader::Result::kOk) return Fail(SealedRecordReader::Describe(result), errorText);
  if (!headDone_) return Fail(SealedRecordReader::Describe(SealedRecordReader::Result::kTruncated), errorText);
  return true;
}

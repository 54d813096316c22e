/*
 * Turns the sealed records of one answer, as they arrive in the caller's buffer, into a parsed
 * status line and header plus a growing body. Consume handles each complete frame in turn. The
 * reader finds the frame, the context decrypts it where it lies and its protection is checked. The
 * reader then checks the record's place in the stream, and TakePayload routes the payload. Payload
 * bytes fill head_ until the secure-message head is complete and parsed, and every later byte goes
 * to the caller's body. Finish runs when the server closes and succeeds only if the reader accepts
 * the end and the head was parsed.
 */
#include "secure/SealedAnswer.h"

#include "common/MessageIds.h"
#include "common/SecureMessage.h"
#include "engine/Velgrade.h"
#include "secure/SecurityContext.h"

using common::kMsgAnswerNotAuthenticated;
using common::kMsgTokenLacksProtection;
using common::SealedRecordReader;
using common::SecureMessage;
using engine::Velgrade;

namespace secure {

namespace {

// A wrapped answer must have had its integrity checked by one of these.
constexpr uint32_t kQopIntegrity = 0x0800 | 0x1000;

}  // namespace

SealedAnswer::SealedAnswer(const uint8_t* streamId) : reader_(streamId) {}

// Loads the not-authenticated message with reason filled in and returns false, so callers can
// return Fail(...) in one step.
bool SealedAnswer::Fail(const char* reason, GString& errorText) const {
  errorText = Velgrade::LoadMessage(kMsgAnswerNotAuthenticated, reason);
  return false;
}

bool SealedAnswer::Consume(SecurityContext& context, BinData& received, BinData& body, GString& errorText) {
  // Each pass handles one complete frame. The loop leaves only through a return, with true once
  // the reader needs more bytes than received holds.
  for (;;) {
    const uint8_t* token = nullptr;
    size_t length = 0;
    size_t frame = 0;
    // On kOk, token points into received at the record's token of length bytes, and frame is the
    // whole frame's size, which is what is removed afterwards.
    SealedRecordReader::Result result =
        reader_.NextToken(received.GetData(), received.GetLength(), token, length, frame);
    if (result == SealedRecordReader::Result::kNeedMore) return true;
    if (result != SealedRecordReader::Result::kOk) return Fail(SealedRecordReader::Describe(result), errorText);
    int conf = 0;
    uint32_t qop = 0;
    GString reason;
    // The record is decrypted where it was received; its bytes are dropped
    // from there once its payload has been taken.
    uint8_t* writable = received.GetData() + (token - received.GetData());
    const uint8_t* plain = nullptr;
    size_t plainLength = 0;
    // The plaintext is produced inside received's own bytes and plain points into them, so
    // received must not be shortened or moved until the payload has been copied out.
    if (!context.UnwrapRecordInPlace(writable, length, plain, plainLength, conf, qop, reason)) {
      return Fail(reason.Text(), errorText);
    }
    // A record must be confidential and carry at least one kQopIntegrity bit; anything else is
    // refused before any of its bytes are used.
    if (conf == 0 || (qop & kQopIntegrity) == 0) {
      errorText = Velgrade::LoadMessage(kMsgTokenLacksProtection);
      return false;
    }
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
    // The reader checks the record's position and header only after authentication, and yields the
    // payload part of plain.
    result = reader_.Accept(plain, plainLength, payload, payloadLength);
    if (result != SealedRecordReader::Result::kOk) return Fail(SealedRecordReader::Describe(result), errorText);
    bool taken = TakePayload(payload, payloadLength, body, errorText);
    // The frame is dropped whether TakePayload succeeded or not, because the payload it held has
    // already been copied or refused.
    received.RemoveFirst(frame);
    if (!taken) return false;
  }
}

bool SealedAnswer::TakePayload(const uint8_t* payload, size_t length, BinData& body, GString& errorText) {
  // The head is gathered in two stages: first the fixed header, then, once its lengths are known,
  // the whole head. Example: a 12-byte header with part lengths 20 and 100 gives want = 132, so
  // 120 more bytes are taken.
  while (!headDone_) {
    uint64_t headLength = 0;
    SecureMessage::Result measured = SecureMessage::MeasureHead(head_.GetData(), head_.GetLength(), headLength);
    // kNoData is expected here while fewer than kHeaderLength bytes have arrived.
    if (measured != SecureMessage::Result::kOk && measured != SecureMessage::Result::kNoData) {
      errorText = Velgrade::LoadMessage(SecureMessage::MessageId(measured));
      return false;
    }
    // The limit is checked before the parts are gathered, so a header that announces huge parts
    // fails at once instead of being buffered.
    if (headLength > kMaxHead) return Fail("header too long", errorText);
    size_t want =
        measured == SecureMessage::Result::kOk ? static_cast<size_t>(headLength) : SecureMessage::kHeaderLength;
    if (measured == SecureMessage::Result::kOk && head_.GetLength() == want) {
      if (!ParseHead(errorText)) return false;
      break;
    }
    if (length == 0) return true;
    // The smaller of what the head still lacks and what this payload still holds.
    size_t take = want - head_.GetLength() < length ? want - head_.GetLength() : length;
    if (head_.Append(payload, take) != 0) return Fail("out of memory", errorText);
    payload += take;
    length -= take;
  }
  // Whatever remains of this payload after the head is body.
  if (length == 0) return true;
  // Doubling keeps a body that is appended to and drained from copying
  // little; the buffer's own growth is by the bytes asked for only.
  size_t needed = body.GetLength() + length;
  // Example: with a 1000-byte body and 300 more bytes beyond capacity, 2000 bytes are reserved
  // rather than 1300.
  if (needed > body.GetCapacity() &&
      body.Reserve(needed > 2 * body.GetLength() ? needed : 2 * body.GetLength()) != 0)
    return Fail("out of memory", errorText);
  if (body.Append(payload, length) != 0) return Fail("out of memory", errorText);
  return true;
}

bool SealedAnswer::ParseHead(GString& errorText) {
  BinData none;
  // Only the head is passed, so the body output stays empty and is discarded.
  SecureMessage::Result parsed = SecureMessage::Parse(head_.GetData(), head_.GetLength(), line_, header_, none);
  if (parsed != SecureMessage::Result::kOk) {
    errorText = Velgrade::LoadMessage(SecureMessage::MessageId(parsed));
    return false;
  }
  // headDone_ keeps TakePayload from measuring head_ again, so its bytes can be released.
  head_.Clear();
  headDone_ = true;
  return true;
}

bool SealedAnswer::Finish(size_t left, GString& errorText) const {
  SealedRecordReader::Result result = reader_.Finish(left);
  if (result != SealedRecordReader::Result::kOk) return Fail(SealedRecordReader::Describe(result), errorText);
  // Records that end properly still count as truncated if the head never completed.
  if (!headDone_) return Fail(SealedRecordReader::Describe(SealedRecordReader::Result::kTruncated), errorText);
  return true;
}

}  // namespace secure

/*
 * Tests the validation entry points. CvGetFieldInfo fills length limits and a message for the
 * fields it knows and leaves other records untouched. CvValidateChar refuses printable non-digit
 * characters in digit fields, and CvValidateField accepts every text. Records start with the
 * values 1, 2 and 3, so a refused call shows up as those values left in place.
 */
#include "validation/FieldValidation.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

CvFieldInfo Record(uint32_t dialog, uint32_t control) {
  return CvFieldInfo{sizeof(CvFieldInfo), dialog, control, 1, 2, 3};
}

TEST(FieldValidationTest, GivesTheLengthRulesOfTheSetupFields) {
  const struct {
    uint32_t size, dialog, control;
    int result;
    uint32_t minimum, maximum, message;
  } cases[] = {
      {24, 141, 1007, 1, 8, 8, 140},   {24, 141, 1008, 1, 16, 16, 150},
      {32, 141, 1008, 1, 16, 16, 150},  // a larger record is fine
      {24, 141, 1009, 0, 1, 2, 3},     {24, 141, 1010, 0, 1, 2, 3},
      {24, 140, 1007, 0, 1, 2, 3},     {24, 163, 1008, 0, 1, 2, 3},
      {20, 141, 1007, 0, 1, 2, 3},     {0, 141, 1008, 0, 1, 2, 3},
  };
  for (const auto& c : cases) {
    CvFieldInfo record = Record(c.dialog, c.control);
    // The size is overwritten for each case, so sizes below, at and above the accepted 24 can be
    // tried; 20 and 0 are refused.
    record.size = c.size;
    const CvFieldInfo before = record;
    EXPECT_EQ(CvGetFieldInfo(&record), c.result) << c.size << " " << c.dialog << " " << c.control;
    EXPECT_EQ(record.minimumLength, c.minimum);
    EXPECT_EQ(record.maximumLength, c.maximum);
    EXPECT_EQ(record.message, c.message);
    // Only the limits and the message may change; size, dialog and control must come back as they
    // went in.
    EXPECT_EQ(record.size, before.size);
    EXPECT_EQ(record.dialog, before.dialog);
    EXPECT_EQ(record.control, before.control);
  }
  EXPECT_EQ(CvGetFieldInfo(nullptr), 0);
}

TEST(FieldValidationTest, ReadsOnlyTheSizeOfAShortRecord) {
  // The buffer is a single 32-bit word. The call must refuse after reading the size of 20 and
  // touch nothing beyond it.
  uint32_t shortRecord[1] = {20};
  EXPECT_EQ(CvGetFieldInfo(reinterpret_cast<CvFieldInfo*>(shortRecord)), 0);
}

TEST(FieldValidationTest, DigitFieldsRefuseOtherPrintableCharacters) {
  const struct {
    int dialog, control, character, result;
  } cases[] = {
      {141, 1008, 'a', 0}, {141, 1008, '-', 0}, {141, 1008, '7', 1},   {141, 1008, 8, 1},   {141, 1008, ' ', 0},
      {141, 1008, '#', 0}, {141, 1008, 'Z', 0}, {141, 1008, '\t', 1},  {141, 1008, 0, 1},   {141, 1008, 127, 1},
      {141, 1008, 200, 1}, {141, 1008, -1, 1},  {141, 1008, 0x130, 1}, {141, 1007, 'a', 0}, {141, 1007, '0', 1},
      {141, 1007, '.', 0}, {141, 1009, 'a', 1}, {141, 1010, '-', 1},   {163, 1008, 'a', 1}, {0, 0, 'x', 1},
  };
  // Control characters, 127, values above 127, -1 and 0x130 pass in every field. Only printable
  // non-digits in controls 1007 and 1008 of dialog 141 are refused.
  for (const auto& c : cases) {
    EXPECT_EQ(CvValidateChar(c.dialog, c.control, nullptr, c.character), c.result)
        << c.dialog << " " << c.control << " " << c.character;
  }
}

TEST(FieldValidationTest, AcceptsEveryFieldText) {
  EXPECT_EQ(CvValidateField(141, 1008, nullptr, "12345"), 0);
  EXPECT_EQ(CvValidateField(141, 1008, nullptr, "not digits"), 0);
  EXPECT_EQ(CvValidateField(141, 1007, nullptr, ""), 0);
  // A null text is accepted like any other.
  EXPECT_EQ(CvValidateField(141, 1008, nullptr, nullptr), 0);
  EXPECT_EQ(CvValidateField(5, 6, nullptr, "x"), 0);
}

}  // namespace

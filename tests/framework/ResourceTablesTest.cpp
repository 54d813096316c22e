// The resources the program looks up by number: every dialog with the
// controls the program drives, the menus in the order the program counts
// positions in, and the artwork.
#include <gtest/gtest.h>

#include <QImage>
#include <set>
#include <vector>

#include "framework/ImagePainter.h"
#include "framework/ResourceLibrary.h"
#include "tests/framework/QtTestSupport.h"

using framework::ImagePainter;
using framework::ResourceLibrary;

namespace {

// One expected dialog: its caption, the controls that must be present (others may exist too), and
// the single control marked default, or 0 to skip that check.
struct DialogCase {
  UINT id;
  const char* caption;
  std::vector<UINT> controls;
  UINT defaultButton;
};

const DialogCase kDialogs[] = {
    {100, "About Velgrade", {1053, 1080, 1002, 1005, 1004, 1006, 1}, 1},
    {101, "Velgrade Log In", {1053, 1064, 1026, 1028, 1002, 1, 2, 9}, 1},
    {102, "", {1060, 1002}, 0},
    {131, "Change Password", {1053, 1015, 1002, 1000, 1012, 1, 2}, 1},
    {140, "Velgrade Settings", {1053, 1015, 1072, 1005, 1006, 1, 2}, 1},
    {141, "Security Profile Setup", {1053, 1015, 1007, 1008, 1009, 1010, 1021, 1000, 1012, 1098, 1, 2}, 1},
    {142, "Registration Error", {1016, 1034, 1}, 1},
    {145, "Initial Security Profile Setup", {1053, 1029, 1031, 1032, 1094, 2, 9}, 1029},
    {150, "Security Information", {1059, 1, 2}, 1},
    {160, "Choose Password", {1053, 1015, 1000, 1012, 1, 2}, 1},
    {161, "Diagnostic", {1066, 1067, 2}, 1066},
    {163, "Create New Corvask Profile", {1053, 1015, 1069, 1070, 1021, 1022, 1071, 1000, 1012, 1098, 1, 2}, 1},
    {164, "Create New Corvask Profile", {1053, 1015, 1021, 1022, 1071, 1000, 1012, 1098, 1, 2}, 1},
    {165, "Select Browser Profile", {1073, 1100, 1, 1101, 2}, 1},
    {166, "Submit Signed Form?", {1059, 1, 2}, 1},
    {214, "Error From Secure Server", {1034, 1}, 1},
};

// Linear scan of the dialog's controls; returns the first with the id, or null when none has it.
const DialogControl* FindControl(const DialogResource& dialog, UINT id) {
  for (uint32_t i = 0; i < dialog.controlCount; ++i) {
    if (dialog.controls[i].id == id) return &dialog.controls[i];
  }
  return nullptr;
}

TEST(ResourceTables, LibraryIsWhole) { EXPECT_TRUE(ResourceLibrary::IsUsable()); }

// For each expected dialog, the caption must match exactly, every listed control must exist, every
// control must lie inside the dialog, and the default-flagged controls must form exactly the
// expected set.
TEST(ResourceTables, EveryDialogHasItsControlsAndOneDefaultButton) {
  for (const DialogCase& expected : kDialogs) {
    // Tags every failure inside the loop with the id of the dialog being checked.
    SCOPED_TRACE(expected.id);
    const DialogResource* dialog = ResourceLibrary::FindDialog(expected.id);
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->caption, expected.caption);
    for (UINT id : expected.controls) EXPECT_NE(FindControl(*dialog, id), nullptr) << id;
    // Collected as a set, so comparing it with a one-element set fails both when there is no
    // default and when there are two.
    std::set<UINT> defaults;
    for (uint32_t i = 0; i < dialog->controlCount; ++i) {
      const DialogControl& control = dialog->controls[i];
      // x plus cx is the control's right edge, which must not pass the dialog's width.
      EXPECT_LE(control.x + control.cx, dialog->cx) << control.id;
      // A combo box's height includes its dropped-down list.
      if (control.kind != ControlKind::kComboBox) {
        EXPECT_LE(control.y + control.cy, dialog->cy) << control.id;
      }
      if (control.style & kControlDefault) defaults.insert(control.id);
    }
    // Dialog 102 lists 0, so any number of default controls passes for it; for dialog 161 the set
    // must be exactly {1066}.
    if (expected.defaultButton != 0) {
      EXPECT_EQ(defaults, std::set<UINT>{expected.defaultButton});
    }
  }
}

TEST(ResourceTables, HiddenControlsAndBanners) {
  EXPECT_TRUE(FindControl(*ResourceLibrary::FindDialog(145), 1032)->style & kControlHidden);
  EXPECT_FALSE(FindControl(*ResourceLibrary::FindDialog(145), 1029)->style & kControlHidden);
  EXPECT_TRUE(FindControl(*ResourceLibrary::FindDialog(141), 1009)->style & kControlHidden);
  EXPECT_TRUE(FindControl(*ResourceLibrary::FindDialog(141), 1010)->style & kControlHidden);
  EXPECT_TRUE(FindControl(*ResourceLibrary::FindDialog(142), 1034)->style & kControlReadOnly);
  EXPECT_TRUE(FindControl(*ResourceLibrary::FindDialog(140), 1006)->style & kControlNumber);
  EXPECT_TRUE(FindControl(*ResourceLibrary::FindDialog(101), 1002)->style & kControlPassword);
  EXPECT_TRUE(ResourceLibrary::FindDialog(142)->style & kDialogResizable);
  // Pairs of a dialog id and the image id that its control 1053 must name in its resource field.
  const std::pair<UINT, UINT> banners[] = {{101, 192}, {145, 192}, {131, 194}, {160, 194},
                                           {163, 191}, {164, 191}, {141, 190}, {140, 193}};
  for (const auto& [dialog, bitmap] : banners) {
    EXPECT_EQ(FindControl(*ResourceLibrary::FindDialog(dialog), 1053)->resource, bitmap) << dialog;
  }
}

TEST(ResourceTables, TrayMenuPositionsAreThoseTheProgramCounts) {
  const MenuResource* menu = ResourceLibrary::FindMenu(137);
  ASSERT_NE(menu, nullptr);
  // The first entry is the popup; its items follow at depth 1.
  std::vector<UINT> ids;
  // Starts at 1 to skip the popup entry, so ids[k] is items[k + 1].
  for (uint32_t i = 1; i < menu->itemCount; ++i) ids.push_back(menu->items[i].id);
  const std::vector<UINT> expected = {32799, 57665, 0,     32800, 0,     32779, 32774, 0,
                                      32776, 32804, 32801, 0,     32775, 0,     57664, 159};
  EXPECT_EQ(ids, expected);
  // These indexes count the popup entry: items[4] is the fourth expected id, 32800, and items[16]
  // is the last, 159.
  EXPECT_TRUE(menu->items[4].flags & kMenuChecked);
  EXPECT_TRUE(menu->items[16].flags & kMenuGrayed);
  ASSERT_NE(ResourceLibrary::FindMenu(128), nullptr);
}

TEST(ResourceTables, EveryImageExists) {
  std::vector<UINT> ids = {128, 147, 190, 191, 192, 193, 194, 198, 199, 200, 201, 203, 206};
  // Adds the twelve frame ids, 153 through 164.
  for (UINT frame = 153; frame <= 164; ++frame) ids.push_back(frame);
  for (UINT id : ids) EXPECT_NE(ResourceLibrary::FindImage(id), nullptr) << id;
}

// The share of pixels that differ clearly between two images of one size.
double Difference(const QImage& a, const QImage& b) {
  // Counts the pixels whose red, green and blue distances sum to more than 60, then divides by a's
  // pixel count; b must be at least as large. At 64 by 64, 41 differing pixels give about 0.010.
  int differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 60) {
        ++differing;
      }
    }
  }
  return static_cast<double>(differing) / (a.width() * a.height());
}

// Each step of the turn, including the step from the last frame back to the
// first, changes the picture by a similar small amount.
TEST(ResourceTables, TwelveFramesMakeASmoothTurn) {
  // Sets up the Qt application before any rendering.
  EnsureTestApplication();
  std::vector<QImage> frames;
  for (UINT id = 153; id <= 164; ++id) {
    // Every frame is rendered at the same 64 by 64 size, which Difference requires.
    frames.push_back(ImagePainter::Render(*ResourceLibrary::FindImage(id), QSize(64, 64)));
  }
  std::vector<double> steps;
  // The modulo pairs the last frame, index 11, with frame 0, which gives twelve steps.
  for (size_t i = 0; i < frames.size(); ++i)
    steps.push_back(Difference(frames[i], frames[(i + 1) % frames.size()]));
  // minmax_element returns iterators, which are dereferenced below; steps has twelve entries, so
  // neither is end.
  const auto [smallest, largest] = std::minmax_element(steps.begin(), steps.end());
  EXPECT_GT(*smallest, 0.005) << "a frame repeats its neighbour";
  EXPECT_LT(*largest, 0.25) << "a jump in the turn";
  // Evenness check: if the smallest step is 0.02, the largest must stay below 0.06.
  EXPECT_LT(*largest, *smallest * 3) << "uneven steps";
}

}  // namespace

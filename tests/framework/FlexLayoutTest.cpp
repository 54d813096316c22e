// The resizable layout: controls follow their flexes as a window grows,
// never below the first size, and the edge cases of measuring.
#include <gtest/gtest.h>

#include <QRect>
#include <map>

#include "app/CNSFlexDialog.h"
#include "app/CNSFlexFormView.h"
#include "app/CNSFlexFrameWnd.h"
#include "tests/framework/QtTestSupport.h"

using app::CNSFlexDialog;
using app::CNSFlexFormView;
using app::CNSFlexFrameWnd;
using app::HorizontalFlex;
using app::VerticalFlex;
using framework::Dialog;
using framework::kSizeMinimized;
using framework::kSizeRestored;
using platform::IDOK;

namespace {

// Control ids in template 142 whose places these tests follow.
constexpr UINT kReplyCode = 1016;
constexpr UINT kErrorText = 1034;

// The registration error dialog (142), resizable, with its OnSize open to
// the test and an Apply whose answer the test sets.
class TestFlexDialog : public CNSFlexDialog {
 public:
  // Template 142 with no parent. 77 is the argument Apply receives when OK is pressed.
  TestFlexDialog() : CNSFlexDialog(142, nullptr, 77) {}
  // Calls the protected OnSize directly, so a test can lay out at any size type and size without a
  // real resize.
  void Size(int type, int cx, int cy) { OnSize(type, cx, cy); }
  // Records the argument and returns the answer the test chose. 0 keeps the dialog open and 1 lets
  // it close.
  int Apply(DWORD argument) override {
    appliedWith = argument;
    return applyResult;
  }
  int applyResult = 1;
  DWORD appliedWith = 0;
};

// Takes a snapshot of the three tracked controls' geometry for before/after comparisons.
std::map<UINT, QRect> Places(Dialog& dialog) {
  std::map<UINT, QRect> places;
  for (UINT id : {kReplyCode, kErrorText, static_cast<UINT>(IDOK)})
    places[id] = dialog.GetDlgItem(id)->geometry();
  return places;
}

class FlexLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTestApplication(); }

  // Creates the dialog with the usual flexes and shows it.
  void Open(TestFlexDialog& dialog) {
    // Flexes are registered before Create, so they apply from the first layout.
    dialog.AddControl(kErrorText, HorizontalFlex::Stretch(), VerticalFlex::Stretch());
    dialog.AddControl(IDOK, HorizontalFlex::Move(), VerticalFlex::Move());
    dialog.AddControl(kReplyCode, HorizontalFlex(0.5f, 0.5f), VerticalFlex::Fixed());
    ASSERT_TRUE(dialog.Create());
    dialog.show();
    // Lets the show and the first layout be processed so the first size is recorded.
    RunLoopFor(5);
  }
};

TEST_F(FlexLayoutTest, ControlsFollowTheirFlexes) {
  TestFlexDialog dialog;
  Open(dialog);
  const QSize first = dialog.size();
  const auto before = Places(dialog);
  // Growth of 101 is odd, so half of it, 50.5, shows the truncation to 50.
  dialog.resize(first.width() + 101, first.height() + 60);
  RunLoopFor(5);
  const auto after = Places(dialog);
  EXPECT_EQ(after.at(kErrorText), before.at(kErrorText).adjusted(0, 0, 101, 60));
  EXPECT_EQ(after.at(IDOK), before.at(IDOK).translated(101, 60));
  // (0.5, 0.5): half the growth, truncated, and the same size.
  EXPECT_EQ(after.at(kReplyCode), before.at(kReplyCode).translated(50, 0));
  dialog.hide();
}

TEST_F(FlexLayoutTest, NoShrinkBelowTheFirstSize) {
  TestFlexDialog dialog;
  Open(dialog);
  const QSize first = dialog.size();
  // The minimum tracking size is the size the window first showed at.
  EXPECT_EQ(dialog.GetMinTrackSize(), first);
  const auto before = Places(dialog);
  // A smaller size is refused, so the window keeps its first size.
  dialog.resize(first.width() - 50, first.height() - 30);
  EXPECT_EQ(dialog.size(), first);
  // Growth is clamped to 0 when asked to lay out smaller.
  dialog.Size(kSizeRestored, first.width() - 50, first.height() - 30);
  EXPECT_EQ(Places(dialog), before);
  dialog.hide();
}

TEST_F(FlexLayoutTest, MissingChildLeavesEveryControlUnmoved) {
  TestFlexDialog dialog;
  // No control 4242 exists, so the layout is never measured and moves no control at all, not even
  // the known ones.
  dialog.AddControl(4242, HorizontalFlex::Move(), VerticalFlex::Move());
  Open(dialog);
  const auto before = Places(dialog);
  for (int grow : {40, 80}) {
    dialog.resize(dialog.GetMinTrackSize() + QSize(grow, grow));
    RunLoopFor(5);
    EXPECT_EQ(Places(dialog), before);
    // Still unmeasured after each resize, because measuring fails again every time.
    EXPECT_FALSE(dialog.Layout().IsMeasured());
  }
  dialog.hide();
}

TEST_F(FlexLayoutTest, MinimisedWindowIsNotLaidOut) {
  TestFlexDialog dialog;
  Open(dialog);
  const auto before = Places(dialog);
  // A minimised size type skips layout whatever the size given.
  dialog.Size(kSizeMinimized, dialog.width() + 200, dialog.height() + 200);
  EXPECT_EQ(Places(dialog), before);
  dialog.Size(kSizeRestored, dialog.width() + 200, dialog.height() + 200);
  // After restoring, OK moves by the full 200, 200, since growth is measured from the first size.
  EXPECT_EQ(dialog.GetDlgItem(IDOK)->geometry(), before.at(IDOK).translated(200, 200));
  dialog.hide();
}

TEST_F(FlexLayoutTest, EmptyListIsANoOp) {
  TestFlexDialog dialog;
  // No control is added, so the list is empty.
  ASSERT_TRUE(dialog.Create());
  dialog.show();
  const auto before = Places(dialog);
  dialog.resize(dialog.size() + QSize(100, 100));
  RunLoopFor(5);
  EXPECT_EQ(Places(dialog), before);
  EXPECT_EQ(dialog.Layout().GetControlCount(), 0u);
  dialog.hide();
}

TEST_F(FlexLayoutTest, OkAppliesWithTheArgumentAndClosesOnlyOnSuccess) {
  TestFlexDialog dialog;
  Open(dialog);
  dialog.applyResult = 0;
  // Apply answers 0, so OK leaves the dialog open. The check below shows Apply still got 77.
  dialog.Command(IDOK);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.appliedWith, 77u);
  dialog.applyResult = 1;
  dialog.Command(IDOK);
  EXPECT_FALSE(dialog.isVisible());
  // The dialog's result code after the successful OK.
  EXPECT_EQ(dialog.result(), IDOK);
}

TEST_F(FlexLayoutTest, FormViewInAFrame) {
  CNSFlexFrameWnd frame;
  auto* view = new CNSFlexFormView(102);
  view->AddControl(1002, HorizontalFlex::Stretch(), VerticalFlex::Stretch());
  ASSERT_TRUE(view->Create(&frame));
  frame.SetView(view);
  // Before the view's initial update the frame has no minimum.
  EXPECT_EQ(frame.GetMinTrackSize(), QSize(0, 0));
  frame.show();
  // The initial update measures the form. From then on the frame's minimum is its size at that
  // moment.
  view->OnInitialUpdate();
  RunLoopFor(5);
  EXPECT_EQ(frame.GetMinTrackSize(), frame.size());
  EXPECT_EQ(view->size(), view->GetFormSize());
  const QRect text = view->GetDlgItem(1002)->geometry();
  const QRect icon = view->GetDlgItem(1060)->geometry();
  frame.resize(frame.size() + QSize(60, 40));
  RunLoopFor(5);
  EXPECT_EQ(view->GetDlgItem(1002)->geometry(), text.adjusted(0, 0, 60, 40));
  // 1060 was given no flex, so it keeps its place.
  EXPECT_EQ(view->GetDlgItem(1060)->geometry(), icon);
  // In a frame smaller than the form the controls keep their first places.
  view->Layout().LayOut(view->GetFormSize().width() - 30, view->GetFormSize().height() - 20);
  EXPECT_EQ(view->GetDlgItem(1002)->geometry(), text);
  frame.hide();
}

}  // namespace

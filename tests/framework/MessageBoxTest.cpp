// The message box rule: icons and buttons by type, Help only with a help
// context (opening our help page and leaving the box open), the main
// window on top and the busy counter raised while the box is shown, and
// the platform's MessageBoxA coming through the same box.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "framework/Application.h"
#include "framework/HelpWindow.h"
#include "framework/MessageBoxWindow.h"
#include "platform/MessageBox.h"
#include "tests/framework/QtTestSupport.h"

using framework::Application;
using framework::MessageBoxWindow;
using platform::IDCANCEL;
using platform::IDNO;
using platform::IDOK;
using platform::IDYES;
using platform::MB_ICONEXCLAMATION;
using platform::MB_ICONINFORMATION;
using platform::MB_ICONQUESTION;
using platform::MB_ICONSTOP;
using platform::MB_OK;
using platform::MB_OKCANCEL;
using platform::MB_YESNO;
using platform::MB_YESNOCANCEL;
using platform::MessageBoxA;

namespace {

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTestApplication(); }
  // Resets the shared application state these tests set.
  void TearDown() override {
    Application::Get().SetBusyCounter(nullptr);
    Application::Get().SetMainWindow(nullptr);
  }
};

TEST_F(MessageBoxTest, ButtonsAndIconsFollowTheType) {
  struct Case {
    UINT type;
    std::vector<int> buttons;
    bool icon;
  };
  const Case cases[] = {
      {MB_OK | MB_ICONSTOP, {IDOK}, true},
      {MB_OK, {IDOK}, false},
      {MB_YESNO | MB_ICONEXCLAMATION, {IDYES, IDNO}, true},
      {MB_OKCANCEL | MB_ICONINFORMATION, {IDOK, IDCANCEL}, true},
      {MB_YESNOCANCEL | MB_ICONQUESTION, {IDYES, IDNO, IDCANCEL}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The last argument 0 means no help context, so no Help button is added and the button count
    // matches the table.
    MessageBoxWindow box(nullptr, "text", "caption", c.type, 0);
    for (int id : c.buttons) EXPECT_NE(box.GetButton(id), nullptr) << id;
    // An exact count shows that no button beyond the table's was added.
    EXPECT_EQ(box.findChildren<QPushButton*>().size(), static_cast<qsizetype>(c.buttons.size()));
    // The icon label exists only when the type has an icon flag.
    EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("icon")) != nullptr, c.icon);
    // The first button of each type is the default.
    EXPECT_TRUE(box.GetButton(c.buttons.front())->isDefault());
  }
}

TEST_F(MessageBoxTest, YesNoAnswersNo) {
  WhenModalOpens([](QWidget* box) { dynamic_cast<MessageBoxWindow*>(box)->GetButton(IDNO)->click(); });
  EXPECT_EQ(Application::Get().MessageBox("Create it?", MB_YESNO), IDNO);
}

TEST_F(MessageBoxTest, HelpOpensTheHelpPageAndLeavesTheBoxOpen) {
  bool stillOpen = false;
  DWORD shown = 0;
  bool helpWithoutContext = true;
  WhenModalOpens([&](QWidget* opened) {
    auto* box = dynamic_cast<MessageBoxWindow*>(opened);
    // Button 9 is Help. It opens the help page without closing the box.
    box->GetButton(9)->click();
    stillOpen = box->isVisible();
    shown = Application::Get().GetHelpWindow()->GetShownContext();
    box->GetButton(IDOK)->click();
  });
  // The third argument is the help context, which the help window then reports as shown.
  EXPECT_EQ(Application::Get().MessageBox("Browser settings", MB_OK | MB_ICONSTOP, 142), IDOK);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(shown, 142u);
  EXPECT_TRUE(Application::Get().GetHelpWindow()->isVisible());
  // No help context: no Help button.
  WhenModalOpens([&](QWidget* opened) {
    auto* box = dynamic_cast<MessageBoxWindow*>(opened);
    helpWithoutContext = box->GetButton(9) != nullptr;
    box->GetButton(IDOK)->click();
  });
  Application::Get().MessageBox("No help", MB_OK);
  EXPECT_FALSE(helpWithoutContext);
  // An unknown context shows the contents.
  Application::Get().ShowHelp(999999);
  EXPECT_EQ(Application::Get().GetHelpWindow()->GetShownContext(), 0u);
  // Hides the help window so it does not stay open for later tests.
  Application::Get().GetHelpWindow()->hide();
}

TEST_F(MessageBoxTest, MainWindowOnTopAndBusyCounterRaisedWhileShown) {
  QWidget main;
  main.show();
  int busy = 0;
  Application::Get().SetMainWindow(&main);
  Application::Get().SetBusyCounter(&busy);
  int busyInside = -1;
  bool onTopInside = false;
  WhenModalOpens([&](QWidget* box) {
    busyInside = busy;
    // The main window is kept on top only while the box is shown.
    onTopInside = main.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    dynamic_cast<MessageBoxWindow*>(box)->GetButton(IDOK)->click();
  });
  // Through the platform's call, as the engine's messages come.
  EXPECT_EQ(MessageBoxA(nullptr, "From below", "Velgrade", MB_OK | MB_ICONEXCLAMATION), IDOK);
  EXPECT_EQ(busyInside, 1);
  EXPECT_TRUE(onTopInside);
  // Once the box closes, the busy counter is back to 0 and the on-top flag is cleared.
  EXPECT_EQ(busy, 0);
  EXPECT_FALSE(main.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

}  // namespace

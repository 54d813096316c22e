// Start-up of the desktop front end with a damaged resource library: the
// program's own message naming the library, and a clean end.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/DesktopFrontEnd.h"
#include "framework/MessageBoxWindow.h"
#include "framework/ResourceLibrary.h"
#include "platform/DynamicLibrary.h"
#include "platform/MessageBox.h"
#include "platform/ResourceStrings.h"
#include "tests/framework/QtTestSupport.h"

using app::ConsoleFrontEnd;
using app::DesktopFrontEnd;
using framework::MessageBoxWindow;
using framework::ResourceLibrary;
using platform::FreeLibrary;
using platform::IDOK;
using platform::LoadLibraryA;
using platform::SetResourceInstance;

namespace {

TEST(DesktopStart, DamagedResourceLibraryGivesTheMessageAndEnds) {
  EnsureTestApplication();
  // A library whose directory holds strings only counts as damaged.
  HMODULE fake = LoadLibraryA(FAKE_RESOURCES_PATH);
  ASSERT_NE(fake, nullptr);
  SetResourceInstance(fake);
  EXPECT_FALSE(ResourceLibrary::IsUsable());
  QString shown;
  WhenModalOpens([&](QWidget* box) {
    shown = box->findChild<QLabel*>(QStringLiteral("text"))->text();
    dynamic_cast<MessageBoxWindow*>(box)->GetButton(IDOK)->click();
  });
  ConsoleFrontEnd::Options options;
  EXPECT_EQ(DesktopFrontEnd::Start(options, GString()), 1);
  SetResourceInstance(nullptr);
  FreeLibrary(fake);
  EXPECT_EQ(shown, QStringLiteral("Unable to load the file libvelgres.so - it may be missing or damaged.\n"
                                  "You may need to re-install the program."));
  EXPECT_TRUE(ResourceLibrary::IsUsable());
}

}  // namespace

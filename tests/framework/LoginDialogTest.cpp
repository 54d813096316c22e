// The log-in dialog: the profiles last used fill the list, OK needs a
// password, and the chosen profile's full path comes back.
#include <gtest/gtest.h>

#include <QComboBox>

#include "app/CLoginDialog.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/framework/QtTestSupport.h"

namespace {

TEST(LoginDialog, NeedsAPasswordAndReturnsTheChosenProfile) {
  EnsureTestApplication();
  enginetest::TempFolder folder;
  folder.Write("corvask.ini",
               "[Corvask Settings]\nLastProfile=/profiles/alice.epf\nLastProfile2=/profiles/bob.epf\n");
  CLoginDialog dialog(GString((folder.Path() + "corvask.ini").c_str()), nullptr);
  QWidget* focusAfterEmpty = nullptr;
  bool openAfterEmpty = false;
  int entries = 0;
  WhenModalOpens([&](QWidget*) {
    auto* list = qobject_cast<QComboBox*>(dialog.GetDlgItem(1026));
    entries = list->count();
    dialog.Command(IDOK);
    openAfterEmpty = dialog.isVisible();
    focusAfterEmpty = dialog.focusWidget();
    dialog.SetDlgItemText(1002, "secret");
    dialog.Command(IDOK);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(entries, 2);
  EXPECT_TRUE(openAfterEmpty);
  EXPECT_EQ(focusAfterEmpty, dialog.GetDlgItem(1002));
  // The plain key is read last and so ends selected.
  EXPECT_STREQ(dialog.GetProfile().Text(), "/profiles/alice.epf");
  EXPECT_STREQ(dialog.GetPassword().Text(), "secret");
}

}  // namespace

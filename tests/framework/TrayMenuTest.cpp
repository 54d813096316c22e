// The tray menu in single-login mode: without corvask.ini beside the
// program (as beside this test program) the settings live in the Windows
// folder, and the profile commands are gone from the menu.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/CMainFrame.h"
#include "app/CVelgradeApp.h"
#include "tests/framework/QtTestSupport.h"
#include "tests/support/TempFolder.h"

using app::CVelgradeApp;
using framework::Menu;

namespace {

TEST(TrayMenu, SingleLoginModeHasNoProfileCommands) {
  EnsureTestApplication();
  TempFolder temp;
  ASSERT_FALSE(temp.Path().empty());
  const std::string folder = temp.Path();
  setenv("VELGRADE_WINDIR", folder.c_str(), 1);
  {
    CVelgradeApp app(GString(""), CVelgradeApp::Options());
    int status = -1;
    ASSERT_TRUE(app.InitInstance(status));
    EXPECT_FALSE(app.IsConfigBesideProgram());
    EXPECT_STREQ(app.GetConfigFile().Text(), (std::string(folder) + "/corvask.ini").c_str())
        << "made at first start";
    std::unique_ptr<Menu> menu = app.GetMainFrame()->PrepareTrayMenu();
    ASSERT_NE(menu, nullptr);
    std::vector<UINT> ids;
    for (int i = 0; i < menu->GetSubMenu(0)->GetItemCount(); ++i)
      ids.push_back(menu->GetSubMenu(0)->GetItemId(i));
    EXPECT_EQ(ids, (std::vector<UINT>{32799, 57665, 0, 32800, 0, 32779, 32774, 0, 32775, 0, 57664}));
  }
  unsetenv("VELGRADE_WINDIR");
}

}  // namespace

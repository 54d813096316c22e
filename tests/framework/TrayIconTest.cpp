// The notification-area icon: add, change, remove, the tip's limit, and
// clicks reaching the notification function with their mouse messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/TrayIcon.h"
#include "tests/framework/QtTestSupport.h"

using framework::TrayIcon;
using framework::WM_LBUTTONDBLCLK;
using framework::WM_RBUTTONUP;

namespace {

TEST(TrayIcon, AddChangeRemoveAndNotify) {
  EnsureTestApplication();
  TrayIcon tray(137);
  // An empty icon asks for removal; with nothing shown yet, it reports false.
  EXPECT_FALSE(tray.SetIcon(QIcon(), "nothing shown")) << "removing an icon never shown";
  EXPECT_TRUE(tray.SetIcon(153, "Velgrade"));
  EXPECT_TRUE(tray.IsShown());
  EXPECT_STREQ(tray.GetTip().Text(), "Velgrade");
  const std::string longTip(100, 't');
  // A 100-character tip is accepted but cut to kMaxTip characters.
  EXPECT_TRUE(tray.SetIcon(154, longTip.c_str()));
  EXPECT_EQ(tray.GetTip().GetLength(), TrayIcon::kMaxTip);
  std::vector<std::pair<UINT, UINT>> clicks;
  // The callback records each id and message pair in call order.
  tray.SetNotification([&](UINT id, UINT message) { clicks.emplace_back(id, message); });
  tray.Notify(WM_RBUTTONUP);
  tray.Notify(WM_LBUTTONDBLCLK);
  // Each Notify reaches the callback with the tray's id, 137, and its message.
  EXPECT_EQ(clicks, (std::vector<std::pair<UINT, UINT>>{{137, WM_RBUTTONUP}, {137, WM_LBUTTONDBLCLK}}));
  // Removing a shown icon succeeds and hides it.
  EXPECT_TRUE(tray.SetIcon(QIcon(), ""));
  EXPECT_FALSE(tray.IsShown());
}

}  // namespace

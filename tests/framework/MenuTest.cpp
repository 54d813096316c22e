// Menus from menu resources: items by id and by position, enabling,
// greying, checking, removing and the default item, and the Qt menu made
// from that state.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <memory>

#include "framework/Menu.h"
#include "tests/framework/QtTestSupport.h"

using framework::kMenuItemMissing;
using framework::Menu;
using framework::MF_BYCOMMAND;
using framework::MF_BYPOSITION;
using framework::MF_CHECKED;
using framework::MF_ENABLED;
using framework::MF_GRAYED;
using framework::MF_SEPARATOR;
using framework::MF_UNCHECKED;

namespace {

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureTestApplication();
    // Loaded fresh for each test, so changes made by one test do not reach the next.
    menu = Menu::Load(137);
    ASSERT_NE(menu, nullptr);
    // Popup 0 of menu 137, reached through the loaded menu and used only while that menu lives.
    tray = menu->GetSubMenu(0);
    ASSERT_NE(tray, nullptr);
  }
  std::unique_ptr<Menu> menu;
  Menu* tray = nullptr;
};

TEST_F(MenuTest, LoadsPopupsAndItems) {
  EXPECT_EQ(Menu::Load(4242), nullptr);
  auto main = Menu::Load(128);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->GetItemCount(), 2);
  EXPECT_STREQ(main->GetItemText(0).Text(), "&File");
  // A popup item has no command id and so reports kMenuItemMissing.
  EXPECT_EQ(main->GetItemId(0), kMenuItemMissing);
  EXPECT_EQ(main->GetSubMenu(0)->GetItemId(0), 32779u);
  // Position 2 of the File popup is a separator, whose id is 0.
  EXPECT_EQ(main->GetSubMenu(0)->GetItemId(2), 0u);
  EXPECT_EQ(tray->GetItemCount(), 16);
  EXPECT_EQ(tray->GetMenuState(32800, MF_BYCOMMAND), MF_CHECKED);
  EXPECT_EQ(tray->GetMenuState(159, MF_BYCOMMAND), MF_GRAYED);
  EXPECT_EQ(tray->GetMenuState(2, MF_BYPOSITION), MF_SEPARATOR);
  // A command is found through the popups of the bar.
  EXPECT_EQ(main->GetMenuState(57664, MF_BYCOMMAND), 0u);
}

TEST_F(MenuTest, EnableGreyAndCheckByIdAndPosition) {
  // Returns the state before the change, here 0 for enabled.
  EXPECT_EQ(tray->EnableMenuItem(32779, MF_BYCOMMAND | MF_GRAYED), 0u);
  EXPECT_EQ(tray->GetMenuState(32779, MF_BYCOMMAND), MF_GRAYED);
  // Position 5 holds 32779, since its previous state is the grey just set and the item then reads
  // enabled.
  EXPECT_EQ(tray->EnableMenuItem(5, MF_BYPOSITION | MF_ENABLED), MF_GRAYED);
  EXPECT_EQ(tray->GetMenuState(32779, MF_BYCOMMAND), 0u);
  // Without MF_BYPOSITION the item is found by command. The return value is the old checked state.
  EXPECT_EQ(tray->CheckMenuItem(32800, MF_UNCHECKED), MF_CHECKED);
  EXPECT_EQ(tray->GetMenuState(32800, MF_BYCOMMAND), 0u);
  // An unknown command, or a position past the end, gives kMenuItemMissing.
  EXPECT_EQ(tray->EnableMenuItem(4242, MF_GRAYED), kMenuItemMissing);
  EXPECT_EQ(tray->CheckMenuItem(99, MF_BYPOSITION | MF_CHECKED), kMenuItemMissing);
}

// The removals the tray menu makes in single-login mode and without a
// browser to start: positions shift as items go.
TEST_F(MenuTest, RemoveByPositionAndByCommand) {
  // Removes from high positions to low, so each removal leaves the positions still to come
  // unchanged.
  for (UINT position : {10u, 9u, 8u, 7u}) EXPECT_TRUE(tray->RemoveMenu(position, MF_BYPOSITION));
  for (UINT position : {4u, 3u, 0u}) EXPECT_TRUE(tray->RemoveMenu(position, MF_BYPOSITION));
  EXPECT_TRUE(tray->RemoveMenu(159, MF_BYCOMMAND));
  std::vector<UINT> left;
  for (int i = 0; i < tray->GetItemCount(); ++i) left.push_back(tray->GetItemId(i));
  EXPECT_EQ(left, (std::vector<UINT>{57665, 0, 32779, 32774, 0, 32775, 0, 57664}));
  // No item with command 32801 remains, so the removal fails.
  EXPECT_FALSE(tray->RemoveMenu(32801, MF_BYCOMMAND));
  EXPECT_FALSE(tray->RemoveMenu(40, MF_BYPOSITION));
}

TEST_F(MenuTest, QtMenuShowsTheStateAndTheDefaultItem) {
  // The default is set by position. Position 16 is past the sixteen items, so it fails.
  EXPECT_TRUE(tray->SetDefaultItem(0));
  EXPECT_FALSE(tray->SetDefaultItem(16));
  tray->EnableMenuItem(32774, MF_GRAYED);
  // Builds the Qt menu from the current state, including the grey set just above.
  std::unique_ptr<QMenu> shown(tray->CreateQMenu(nullptr));
  QList<QAction*> actions = shown->actions();
  ASSERT_EQ(actions.size(), 16);
  EXPECT_EQ(shown->defaultAction(), actions[0]);
  EXPECT_TRUE(actions[0]->font().bold());
  // Each action carries its command id as data.
  EXPECT_EQ(actions[0]->data().toUInt(), 32799u);
  EXPECT_TRUE(actions[2]->isSeparator());
  EXPECT_TRUE(actions[3]->isChecked());
  EXPECT_FALSE(actions[6]->isEnabled());
  EXPECT_FALSE(actions[15]->isEnabled());
  EXPECT_EQ(actions[15]->text(), QStringLiteral("About &Customer..."));
  // Removing the default item clears it; removing one before it moves it.
  tray->SetDefaultItem(3);
  // Removing an item before the default moves the default down by one.
  tray->RemoveMenu(0, MF_BYPOSITION);
  EXPECT_EQ(tray->GetDefaultItem(), 2);
  tray->RemoveMenu(2, MF_BYPOSITION);
  EXPECT_EQ(tray->GetDefaultItem(), -1);
}

}  // namespace

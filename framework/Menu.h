#pragma once

#include <QPoint>
#include <memory>
#include <vector>

#include "common/GString.h"
#include "platform/Win32Types.h"

class QMenu;
class QWidget;

namespace framework {

// Ways to name an item and item states, as the platform's menu calls take
// them: by command id (the default) or by position.
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT kMenuItemMissing = 0xFFFFFFFF;

// A menu loaded from a menu resource: a bar (or a tray menu's holder) whose
// items are popups, each holding command items and separators.
//
// The object is the menu's state; Qt menus are made from it when it is shown,
// so items can be enabled, greyed, checked and removed before that. A
// command named by id is looked for in this menu and its popups.
class Menu {
 public:
  // Null when the resource library holds no menu `id`.
  static std::unique_ptr<Menu> Load(UINT id);

  int GetItemCount() const { return static_cast<int>(items_.size()); }
  // The command id at `position`; 0 for a separator, kMenuItemMissing for a
  // popup or a position outside the menu.
  UINT GetItemId(int position) const;
  GString GetItemText(int position) const;
  // The popup at `position`, owned by this menu; null when there is none.
  Menu* GetSubMenu(int position) const;

  // Each returns the item's previous state (MF_GRAYED, MF_DISABLED,
  // MF_CHECKED bits), or kMenuItemMissing when there is no such item.
  UINT EnableMenuItem(UINT item, UINT flags);
  UINT CheckMenuItem(UINT item, UINT flags);
  // The state bits, with MF_POPUP and MF_SEPARATOR as they apply.
  UINT GetMenuState(UINT item, UINT flags) const;
  // Removes the item (a popup with all it holds); false when missing.
  bool RemoveMenu(UINT item, UINT flags);
  // Makes the item at `position` the default one (shown bold); -1 for none.
  bool SetDefaultItem(int position);
  int GetDefaultItem() const { return defaultItem_; }

  // A Qt menu made from this popup's items as they are now; the caller
  // owns it. A chosen item's command id is its action's data.
  QMenu* CreateQMenu(QWidget* parent) const;
  // Replaces the items of `menu` with this popup's items as they are now.
  void FillQMenu(QMenu* menu) const;

  // Shows this popup at `where` (the cursor when null) and waits for a
  // choice; returns the command id chosen, 0 when none.
  UINT TrackPopupMenu(const QPoint* where, QWidget* owner) const;

 private:
  struct Item {
    UINT id = 0;
    GString text;
    UINT state = 0;
    bool separator = false;
    std::unique_ptr<Menu> popup;
  };

  // Finds the item by id in this menu or its popups, or by position here.
  Item* Find(UINT item, UINT flags, Menu** holder = nullptr);

  std::vector<Item> items_;
  int defaultItem_ = -1;
};

}  // namespace framework

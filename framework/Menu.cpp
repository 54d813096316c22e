/*
 * Keeps a menu resource as a tree of Menu objects, in which each popup item owns its submenu. The
 * platform's enable, check, remove and default calls change that tree before it is turned into Qt
 * menus. Load builds the tree from a flat item list tagged with depths. Every state call goes
 * through Find, which matches a position in one menu or a command id anywhere below. FillQMenu
 * copies the current state into QActions and stores each command id as the action's data, which
 * TrackPopupMenu returns.
 */
#include "framework/Menu.h"

#include <QAction>
#include <QCursor>
#include <QFont>
#include <QMenu>

#include "framework/ResourceLibrary.h"

namespace framework {

namespace {

constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED;

}  // namespace

std::unique_ptr<Menu> Menu::Load(UINT id) {
  const MenuResource* resource = ResourceLibrary::FindMenu(id);
  if (resource == nullptr) return nullptr;
  auto root = std::make_unique<Menu>();
  // holders[d] is the menu that takes the items of depth d.
  std::vector<Menu*> holders{root.get()};
  for (uint32_t i = 0; i < resource->itemCount; ++i) {
    const MenuItem& source = resource->items[i];
    // An item may go one level deeper only right after a popup; a jump past the open popups makes
    // the whole load return null.
    if (source.depth >= holders.size()) return nullptr;
    // Shrinking closes deeper popups. After popup A (depth 0), popup B (depth 1) and an item at
    // depth 2, an item at depth 1 goes back into A.
    holders.resize(source.depth + 1);
    Item item;
    item.id = source.id;
    item.text = source.text;
    item.separator = (source.flags & kMenuSeparator) != 0;
    item.state =
        ((source.flags & kMenuGrayed) ? MF_GRAYED : 0) | ((source.flags & kMenuChecked) ? MF_CHECKED : 0);
    Menu* holder = holders[source.depth];
    if (source.flags & kMenuPopup) {
      item.popup = std::make_unique<Menu>();
      // Pushed after the resize, so the popup becomes the holder for depth + 1 for the items that
      // follow it.
      holders.push_back(item.popup.get());
    }
    holder->items_.push_back(std::move(item));
  }
  return root;
}

UINT Menu::GetItemId(int position) const {
  if (position < 0 || position >= GetItemCount()) return kMenuItemMissing;
  const Item& item = items_[static_cast<size_t>(position)];
  return item.popup ? kMenuItemMissing : item.separator ? 0 : item.id;
}

GString Menu::GetItemText(int position) const {
  if (position < 0 || position >= GetItemCount()) return GString();
  return items_[static_cast<size_t>(position)].text;
}

Menu* Menu::GetSubMenu(int position) const {
  if (position < 0 || position >= GetItemCount()) return nullptr;
  return items_[static_cast<size_t>(position)].popup.get();
}

Menu::Item* Menu::Find(UINT item, UINT flags, Menu** holder) {
  if (flags & MF_BYPOSITION) {
    // By position the lookup stays in this menu and does not descend into popups.
    if (item >= items_.size()) return nullptr;
    if (holder != nullptr) *holder = this;
    return &items_[item];
  }
  for (Item& entry : items_) {
    if (entry.popup) {
      // Popups are searched depth-first in item order, so the first match wins when an id is
      // duplicated; popup items never match an id themselves.
      if (Item* found = entry.popup->Find(item, flags, holder)) return found;
    } else if (!entry.separator && entry.id == item) {
      if (holder != nullptr) *holder = this;
      return &entry;
    }
  }
  return nullptr;
}

UINT Menu::EnableMenuItem(UINT item, UINT flags) {
  Item* found = Find(item, flags);
  if (found == nullptr) return kMenuItemMissing;
  const UINT previous = found->state & (MF_GRAYED | MF_DISABLED);
  // Only the grey and disabled bits of flags are kept. MF_BYPOSITION | MF_GRAYED leaves the item
  // grey, not disabled, and the call returns its old bits.
  found->state = (found->state & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return previous;
}

UINT Menu::CheckMenuItem(UINT item, UINT flags) {
  Item* found = Find(item, flags);
  if (found == nullptr) return kMenuItemMissing;
  const UINT previous = found->state & MF_CHECKED;
  found->state = (found->state & ~MF_CHECKED) | (flags & MF_CHECKED);
  return previous;
}

UINT Menu::GetMenuState(UINT item, UINT flags) const {
  // Find changes nothing; it is not const only because it hands out a
  // writable item to the setters.
  const Item* found = const_cast<Menu*>(this)->Find(item, flags);
  if (found == nullptr) return kMenuItemMissing;
  return (found->state & kStateBits) | (found->popup ? MF_POPUP : 0) | (found->separator ? MF_SEPARATOR : 0);
}

bool Menu::RemoveMenu(UINT item, UINT flags) {
  Menu* holder = nullptr;
  Item* found = Find(item, flags, &holder);
  if (found == nullptr) return false;
  // The index is taken in the holder, which may be a nested popup; erasing the item also destroys
  // any popup it owns.
  const auto index = static_cast<int>(found - holder->items_.data());
  holder->items_.erase(holder->items_.begin() + index);
  // Keeps the default on the same item: removing index 1 when the default is 3 moves the default
  // to 2.
  if (holder->defaultItem_ == index) {
    holder->defaultItem_ = -1;
  } else if (holder->defaultItem_ > index) {
    --holder->defaultItem_;
  }
  return true;
}

bool Menu::SetDefaultItem(int position) {
  if (position < -1 || position >= GetItemCount()) return false;
  defaultItem_ = position;
  return true;
}

QMenu* Menu::CreateQMenu(QWidget* parent) const {
  auto* menu = new QMenu(parent);
  FillQMenu(menu);
  return menu;
}

void Menu::FillQMenu(QMenu* menu) const {
  menu->clear();
  for (int position = 0; position < GetItemCount(); ++position) {
    const Item& item = items_[static_cast<size_t>(position)];
    const QString text = QString::fromUtf8(item.text.Text());
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    QAction* action = nullptr;
    if (item.popup) {
      // The submenu is parented to this QMenu, so it is deleted along with it.
      QMenu* sub = item.popup->CreateQMenu(menu);
      sub->setTitle(text);
      action = menu->addMenu(sub);
    } else {
      action = menu->addAction(text);
      action->setData(item.id);
      action->setCheckable((item.state & MF_CHECKED) != 0);
      action->setChecked((item.state & MF_CHECKED) != 0);
    }
    action->setEnabled((item.state & (MF_GRAYED | MF_DISABLED)) == 0);
    if (position == defaultItem_) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      menu->setDefaultAction(action);
    }
  }
}

UINT Menu::TrackPopupMenu(const QPoint* where, QWidget* owner) const {
  // The QMenu is rebuilt on each call, so it reflects the current state, and it is deleted on
  // return.
  std::unique_ptr<QMenu> menu(CreateQMenu(owner));
  QAction* chosen = menu->exec(where != nullptr ? *where : QCursor::pos());
  return chosen != nullptr ? chosen->data().toUInt() : 0;
}

}  // namespace framework

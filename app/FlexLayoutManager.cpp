/*
 * Places a window's children by stored rules. AddControl records a control id together with clones
 * of its two rules, and SetInitialSize gives the client size that growth is measured from. The
 * first LayOut measures each child's starting geometry and lets each rule initialise. Every LayOut
 * then computes new rectangles from those measurements and the growth, and applies them all in one
 * pass.
 */
#include "app/FlexLayoutManager.h"

#include <QWidget>
#include <utility>

namespace app {

FlexLayoutManager::FlexLayoutManager(QWidget* owner) : owner_(owner) {}

void FlexLayoutManager::AddControl(UINT id, const HorizontalFlex& horizontal, const VerticalFlex& vertical) {
  entries_.push_back(Entry{id, QRect(), horizontal.Clone(), vertical.Clone()});
}

void FlexLayoutManager::SetInitialSize(int width, int height) {
  initialWidth_ = width;
  initialHeight_ = height;
}

QWidget* FlexLayoutManager::FindChild(UINT id) const {
  // Children are looked up by the object name "control" followed by the id, among direct children
  // only.
  return owner_->findChild<QWidget*>(QStringLiteral("control%1").arg(id), Qt::FindDirectChildrenOnly);
}

bool FlexLayoutManager::Measure() {
  for (Entry& entry : entries_) {
    QWidget* child = FindChild(entry.id);
    if (child == nullptr) return false;
    entry.initial = child->geometry();
    entry.horizontal->Initialise(owner_, initialWidth_);
    entry.vertical->Initialise(owner_, initialHeight_);
  }
  measured_ = true;
  return true;
}

void FlexLayoutManager::LayOut(int width, int height) {
  if (entries_.empty()) return;
  // A failed measurement leaves measured_ false, so the next LayOut tries again.
  if (!measured_ && !Measure()) return;
  // Growth is clamped at zero, so a window smaller than its initial size leaves every control at
  // its measured geometry.
  const int dx = std::max(0, width - initialWidth_);
  const int dy = std::max(0, height - initialHeight_);
  std::vector<std::pair<QWidget*, QRect>> moves;
  moves.reserve(entries_.size());
  for (const Entry& entry : entries_) {
    QWidget* child = FindChild(entry.id);
    // A missing child stops the method before any geometry is applied, because the rectangles are
    // only set in the second loop.
    if (child == nullptr) return;
    // The products are truncated toward zero, as the integer conversion does.
    const int left = entry.initial.left() + static_cast<int>(entry.horizontal->First() * dx);
    const int top = entry.initial.top() + static_cast<int>(entry.vertical->First() * dy);
    const int right =
        entry.initial.left() + entry.initial.width() + static_cast<int>(entry.horizontal->Second() * dx);
    const int bottom =
        entry.initial.top() + entry.initial.height() + static_cast<int>(entry.vertical->Second() * dy);
    moves.emplace_back(child, QRect(left, top, right - left, bottom - top));
  }
  // Every child moves before the owner paints again.
  const bool updates = owner_->updatesEnabled();
  owner_->setUpdatesEnabled(false);
  for (const auto& [child, place] : moves) child->setGeometry(place);
  owner_->setUpdatesEnabled(updates);
}

}  // namespace app

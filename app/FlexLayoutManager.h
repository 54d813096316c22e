#pragma once

#include <QRect>
#include <memory>
#include <vector>

#include "app/Flex.h"
#include "platform/Win32Types.h"

class QWidget;

namespace app {

// Keeps the registered children of one window anchored or stretched by
// their flexes as the window grows.
//
// The children's first places are measured lazily by the first lay-out after
// every registered child exists; until then (a child missing) a lay-out
// moves nothing. A window smaller than its initial size leaves every child at
// its first place. All children of one lay-out move together. The owner
// window outlives the manager.
class FlexLayoutManager {
 public:
  explicit FlexLayoutManager(QWidget* owner);

  // Registers child `id` (its control id) with copies of both flexes.
  void AddControl(UINT id, const HorizontalFlex& horizontal, const VerticalFlex& vertical);
  void SetInitialSize(int width, int height);
  void LayOut(int width, int height);

  bool IsMeasured() const { return measured_; }
  size_t GetControlCount() const { return entries_.size(); }

 private:
  struct Entry {
    UINT id;
    QRect initial;
    std::unique_ptr<Flex> horizontal;
    std::unique_ptr<Flex> vertical;
  };

  QWidget* FindChild(UINT id) const;
  bool Measure();

  QWidget* owner_;
  int initialWidth_ = 0;
  int initialHeight_ = 0;
  std::vector<Entry> entries_;
  bool measured_ = false;
};

}  // namespace app

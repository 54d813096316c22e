#pragma once

#include <QFont>
#include <QRect>

namespace framework {

// Converts dialog units to pixels for one font: a horizontal unit is a
// quarter of the font's average character width (of the 52 letters, rounded
// as the platform does), a vertical unit an eighth of its height.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int BaseWidth() const { return baseWidth_; }
  int BaseHeight() const { return baseHeight_; }

  int ToPixelsX(int units) const;
  int ToPixelsY(int units) const;
  QRect ToPixels(int x, int y, int cx, int cy) const;
  // Moves and resizes `place`, laid out with the units of `from`, in
  // proportion to these units (edges rounded to the nearest pixel).
  QRect Rescale(const QRect& place, const DialogUnits& from) const;
  bool operator==(const DialogUnits& other) const = default;

 private:
  int baseWidth_;
  int baseHeight_;
};

}  // namespace framework

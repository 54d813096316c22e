/*
 * Works out per-font base sizes once in the constructor; after that, every conversion is an
 * integer a*b/c rounded to the nearest pixel.
 */
#include "framework/DialogUnits.h"

#include <QFontMetrics>

namespace framework {

namespace {

constexpr const char* kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// a * b / c rounded to the nearest integer.
int ScaleRounded(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  // Half of c is added away from zero before dividing, so 70/4 gives 18 and -70/4 gives -18; the
  // 64-bit product keeps a*b from overflowing.
  return static_cast<int>((product + (product >= 0 ? c / 2 : -c / 2)) / c);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics metrics(font);
  // For 52 letters 364 pixels wide, 364/26 = 14 and (14+1)/2 = 7, the average width rounded.
  baseWidth_ = (metrics.horizontalAdvance(QString::fromLatin1(kLetters)) / 26 + 1) / 2;
  baseHeight_ = metrics.height();
  // The floor of 1 keeps the divisors used by Rescale nonzero.
  if (baseWidth_ < 1) baseWidth_ = 1;
  if (baseHeight_ < 1) baseHeight_ = 1;
}

int DialogUnits::ToPixelsX(int units) const { return ScaleRounded(units, baseWidth_, 4); }

int DialogUnits::ToPixelsY(int units) const { return ScaleRounded(units, baseHeight_, 8); }

QRect DialogUnits::ToPixels(int x, int y, int cx, int cy) const {
  const int left = ToPixelsX(x);
  const int top = ToPixelsY(y);
  return QRect(left, top, ToPixelsX(x + cx) - left, ToPixelsY(y + cy) - top);
}

QRect DialogUnits::Rescale(const QRect& place, const DialogUnits& from) const {
  const int left = ScaleRounded(place.x(), baseWidth_, from.baseWidth_);
  const int top = ScaleRounded(place.y(), baseHeight_, from.baseHeight_);
  const int right = ScaleRounded(place.x() + place.width(), baseWidth_, from.baseWidth_);
  const int bottom = ScaleRounded(place.y() + place.height(), baseHeight_, from.baseHeight_);
  return QRect(left, top, right - left, bottom - top);
}

}  // namespace framework

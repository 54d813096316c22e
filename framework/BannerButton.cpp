/*
 * Paints a button as a bitmap scaled to its size, with a one-pixel frame drawn sunken while
 * pressed. On screens with 8 bits or fewer per pixel, the constructor swaps a listed banner bitmap
 * for its palette partner. The test that decides this can be replaced through SetPaletteProbe,
 * which returns the previous probe.
 */
#include "framework/BannerButton.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>

#include "framework/ImagePainter.h"

namespace framework {

namespace {

constexpr int kPaletteDepth = 8;

// Each banner's high-colour bitmap and its 256-colour partner.
constexpr struct {
  UINT highColour;
  UINT palette;
} kBannerBitmaps[] = {{190, 199}, {191, 206}, {192, 198}, {193, 200}, {194, 201}};

BannerButton::PaletteProbe g_paletteProbe = nullptr;

}  // namespace

BannerButton::BannerButton(UINT bitmapId, QWidget* parent) : QAbstractButton(parent), bitmapId_(bitmapId) {
  setFocusPolicy(Qt::NoFocus);
  // When no probe is installed, the screen depth test decides.
  const PaletteProbe probe = g_paletteProbe != nullptr ? g_paletteProbe : &IsScreenPaletteLimited;
  if (probe()) bitmapId_ = PaletteBitmapOf(bitmapId);
}

UINT BannerButton::PaletteBitmapOf(UINT bitmapId) {
  for (const auto& pair : kBannerBitmaps) {
    if (pair.highColour == bitmapId) return pair.palette;
  }
  // Bitmaps without a listed partner are used unchanged.
  return bitmapId;
}

bool BannerButton::IsScreenPaletteLimited() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // When there is no primary screen, the palette does not count as limited.
  return screen != nullptr && screen->depth() <= kPaletteDepth;
}

BannerButton::PaletteProbe BannerButton::SetPaletteProbe(PaletteProbe probe) {
  const PaletteProbe previous = g_paletteProbe;
  g_paletteProbe = probe;
  return previous;
}

void BannerButton::paintEvent(QPaintEvent*) {
  // The bitmap is reloaded only when the size changes, so repaints at the same size reuse the
  // cached image.
  if (cached_.size() != size()) cached_ = ImagePainter::LoadBitmap(bitmapId_, size());
  QPainter painter(this);
  // A bitmap that failed to load leaves only the frame drawn.
  if (!cached_.isNull()) painter.drawImage(0, 0, cached_);
  QStyleOptionFrame frame;
  frame.initFrom(this);
  frame.lineWidth = 1;
  frame.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
  style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
}

}  // namespace framework

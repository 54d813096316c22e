#pragma once

#include <QAbstractButton>
#include <QImage>

#include "platform/Win32Types.h"

namespace framework {

// An owner-drawn button showing a bitmap of the resource library, with a
// raised edge when up and a sunken one while pressed.
//
// A banner names its high-colour bitmap; on a display limited to a palette
// it shows the 256-colour bitmap drawn for the same banner instead (a
// bitmap without such a partner is shown on every display).
class BannerButton : public QAbstractButton {
 public:
  // Answers whether the display is limited to a palette.
  using PaletteProbe = bool (*)();

  // bitmapId: the high-colour bitmap.
  BannerButton(UINT bitmapId, QWidget* parent);

  // The bitmap shown, chosen for the display when the button was made.
  UINT GetBitmapId() const { return bitmapId_; }

  // The 256-colour partner of a high-colour banner bitmap; the id itself
  // when it has none.
  static UINT PaletteBitmapOf(UINT bitmapId);
  // True when the primary screen shows at most 8 bits a pixel (a palette);
  // false without a screen.
  static bool IsScreenPaletteLimited();
  // Replaces the probe new buttons ask (null: IsScreenPaletteLimited);
  // returns the one it replaces.
  static PaletteProbe SetPaletteProbe(PaletteProbe probe);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  UINT bitmapId_;
  QImage cached_;  // the bitmap at the size last painted
};

}  // namespace framework

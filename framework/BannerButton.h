#pragma once

#include <QAbstractButton>
#include <QImage>

#include "platform/Win32Types.h"

// An owner-drawn button showing a bitmap of the resource library, with a
// raised edge when up and a sunken one while pressed.
class BannerButton : public QAbstractButton {
 public:
  BannerButton(UINT bitmapId, QWidget* parent);

  UINT GetBitmapId() const { return bitmapId_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  UINT bitmapId_;
  QImage cached_;  // the bitmap at the size last painted
};

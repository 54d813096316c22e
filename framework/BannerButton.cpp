#include "framework/BannerButton.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include "framework/ImagePainter.h"

BannerButton::BannerButton(UINT bitmapId, QWidget* parent) : QAbstractButton(parent), bitmapId_(bitmapId) {
  setFocusPolicy(Qt::NoFocus);
}

void BannerButton::paintEvent(QPaintEvent*) {
  if (cached_.size() != size()) cached_ = ImagePainter::LoadBitmap(bitmapId_, size());
  QPainter painter(this);
  if (!cached_.isNull()) painter.drawImage(0, 0, cached_);
  QStyleOptionFrame frame;
  frame.initFrom(this);
  frame.lineWidth = 1;
  frame.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
  style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
}

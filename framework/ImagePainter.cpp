/*
 * Turns the resource library's vector images into Qt images and icons. Render prepares a
 * transparent canvas, then scales and centres the image's design coordinates onto it. It draws the
 * shapes in list order, so later shapes paint over earlier ones, and each shape reads its
 * coordinates from the image's shared point array, starting at its first point. LoadIcon and
 * LoadBitmap look the image up by id and then go through Render.
 */
#include "framework/ImagePainter.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <algorithm>

#include "framework/ResourceLibrary.h"

namespace framework {

namespace {

QColor ColorOf(uint32_t argb) { return QColor::fromRgba(argb); }

QPolygonF PolygonOf(const float* points, uint32_t count) {
  QPolygonF polygon;
  // Points are stored as x, y pairs, and an odd trailing value is ignored; for example, a count of
  // 5 gives two points.
  for (uint32_t i = 0; i + 1 < count; i += 2) polygon << QPointF(points[i], points[i + 1]);
  return polygon;
}

QRectF BoxOf(const float* points, uint32_t count) {
  // Ellipses, rectangles and text use the first four values as x, y, width and height; fewer than
  // four values give an empty box.
  if (count < 4) return QRectF();
  return QRectF(points[0], points[1], points[2], points[3]);
}

void SetPenAndBrush(QPainter& painter, const ImageShape& shape) {
  // The top byte of the ARGB value is alpha, so a stroke is drawn only when it is not fully
  // transparent and its width is positive.
  if ((shape.stroke >> 24) != 0 && shape.strokeWidth > 0) {
    QPen pen(ColorOf(shape.stroke), shape.strokeWidth);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
  } else {
    painter.setPen(Qt::NoPen);
  }
  painter.setBrush((shape.fill >> 24) != 0 ? QBrush(ColorOf(shape.fill)) : QBrush(Qt::NoBrush));
}

void DrawText(QPainter& painter, const ImageShape& shape, const QRectF& box) {
  QFont font(QStringLiteral("Sans Serif"));
  // The size is truncated to whole pixels and raised to at least 1, so 0.5 becomes 1.
  font.setPixelSize(std::max(1, static_cast<int>(shape.fontSize)));
  font.setBold(shape.bold != 0);
  painter.setFont(font);
  painter.setPen(ColorOf(shape.fill));
  painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(shape.text));
}

void DrawShape(QPainter& painter, const ImageResource& image, const ImageShape& shape) {
  const float* points = image.points + shape.firstPoint;
  switch (shape.kind) {
    case ShapeKind::kPolygon:
      SetPenAndBrush(painter, shape);
      painter.drawPolygon(PolygonOf(points, shape.pointCount));
      break;
    case ShapeKind::kPolyline:
      SetPenAndBrush(painter, shape);
      painter.drawPolyline(PolygonOf(points, shape.pointCount));
      break;
    case ShapeKind::kEllipse:
      SetPenAndBrush(painter, shape);
      painter.drawEllipse(BoxOf(points, shape.pointCount));
      break;
    case ShapeKind::kRect:
      SetPenAndBrush(painter, shape);
      painter.drawRect(BoxOf(points, shape.pointCount));
      break;
    case ShapeKind::kText:
      DrawText(painter, shape, BoxOf(points, shape.pointCount));
      break;
  }
}

}  // namespace

QImage ImagePainter::Render(const ImageResource& image, QSize size) {
  if (size.isEmpty()) size = QSize(image.width, image.height);
  QImage result(size, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // The larger ratio makes the image cover the target. For a 32x16 design at 16x16, the scale is
  // max(0.5, 1) = 1 and the x offset is (16 - 32) / 2 = -8, so 8 units are cut off on each side.
  const qreal scale =
      std::max(static_cast<qreal>(size.width()) / image.width, static_cast<qreal>(size.height()) / image.height);
  painter.translate((size.width() - image.width * scale) / 2, (size.height() - image.height * scale) / 2);
  painter.scale(scale, scale);
  for (uint32_t i = 0; i < image.shapeCount; ++i) DrawShape(painter, image, image.shapes[i]);
  return result;
}

QIcon ImagePainter::LoadIcon(UINT id) {
  const ImageResource* image = ResourceLibrary::FindImage(id);
  if (image == nullptr) return QIcon();
  QIcon icon;
  // Each size is drawn from the vectors rather than scaled from one pixmap.
  for (int side : {16, 22, 24, 32, 48, 64}) {
    icon.addPixmap(QPixmap::fromImage(Render(*image, QSize(side, side))));
  }
  return icon;
}

QImage ImagePainter::LoadBitmap(UINT id, QSize size) {
  const ImageResource* image = ResourceLibrary::FindImage(id);
  return image != nullptr ? Render(*image, size) : QImage();
}

}  // namespace framework

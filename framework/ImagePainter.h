#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>

#include "platform/Win32Types.h"
#include "resources/ResourceDirectory.h"

namespace framework {

// Draws the vector images of the resource library.
class ImagePainter {
 public:
  // The image scaled uniformly to cover `size` (centred; what does not fit is
  // cut off), on a transparent background.
  static QImage Render(const ImageResource& image, QSize size);

  // Icon `id` at the sizes a window, a dialog and the notification area use
  // (16, 22, 24, 32, 48 and 64 pixels); a null icon when it does not exist.
  static QIcon LoadIcon(UINT id);

  // Bitmap `id` drawn to `size` (its design size when size is empty); a
  // null image when it does not exist.
  static QImage LoadBitmap(UINT id, QSize size = QSize());
};

}  // namespace framework

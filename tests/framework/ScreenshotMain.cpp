// Renders the main window, two dialogs, banners and the twelve icon frames
// to PNG files in the folder given, on whatever display Qt opens (the test
// runs it under Xvfb). Exit status 0 when every file was written.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <cstdio>

#include "app/CNSFlexFormView.h"
#include "app/CNSFlexFrameWnd.h"
#include "common/GString.h"
#include "framework/Application.h"
#include "framework/Dialog.h"
#include "framework/ImagePainter.h"
#include "framework/ResourceLibrary.h"
#include "platform/ResourceStrings.h"

namespace {

bool Save(const QImage& image, const QDir& folder, const char* name) {
  const QString path = folder.filePath(QString::fromLatin1(name));
  if (image.isNull() || !image.save(path)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

QImage Grab(QWidget& widget) {
  widget.show();
  QApplication::processEvents();
  return widget.grab().toImage();
}

QImage MainWindow() {
  CNSFlexFrameWnd frame;
  frame.LoadFrame(128);
  frame.setWindowTitle(QStringLiteral("Velgrade"));
  auto* view = new CNSFlexFormView(102);
  view->AddControl(1002, HorizontalFlex::Stretch(), VerticalFlex::Stretch());
  if (!view->Create(&frame)) return QImage();
  frame.SetView(view);
  GString status;
  LoadResourceText(status, 105);
  view->SetDlgItemText(1002, status.Text());
  view->OnInitialUpdate();
  return Grab(frame);
}

QImage DialogImage(UINT id) {
  Dialog dialog(id, nullptr);
  if (!dialog.Create()) return QImage();
  return Grab(dialog);
}

// The twelve frames in a row at 64, 22 and 16 pixels, on a light and a dark
// band as a panel and a notification area would show them.
QImage IconStrip() {
  const int sizes[] = {64, 22, 16};
  QImage strip(12 * 72 + 8, 2 * (64 + 22 + 16 + 24) + 8, QImage::Format_ARGB32);
  strip.fill(QColor(240, 240, 240));
  QPainter painter(&strip);
  const int bandHeight = strip.height() / 2;
  painter.fillRect(0, bandHeight, strip.width(), bandHeight, QColor(40, 44, 52));
  for (int band = 0; band < 2; ++band) {
    int y = band * bandHeight + 8;
    for (int side : sizes) {
      for (int frame = 0; frame < 12; ++frame) {
        const ImageResource* image = ResourceLibrary::FindImage(153 + frame);
        if (image == nullptr) return QImage();
        painter.drawImage(8 + frame * 72, y, ImagePainter::Render(*image, QSize(side, side)));
      }
      y += side + 8;
    }
  }
  return strip;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  Application application;
  if (argc < 2 || !ResourceLibrary::IsUsable()) {
    std::fprintf(stderr, "usage: framework_screenshots FOLDER (with libvelgres.so beside the program)\n");
    return 2;
  }
  QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.mkpath(QStringLiteral("."))) return 1;
  bool ok = Save(MainWindow(), folder, "main_window.png");
  ok = Save(DialogImage(163), folder, "dialog_163_create_profile.png") && ok;
  ok = Save(DialogImage(101), folder, "dialog_101_log_in.png") && ok;
  ok = Save(DialogImage(145), folder, "dialog_145_initial_setup.png") && ok;
  ok = Save(IconStrip(), folder, "icon_frames.png") && ok;
  ok = Save(ImagePainter::LoadBitmap(203), folder, "splash_203.png") && ok;
  return ok ? 0 : 1;
}

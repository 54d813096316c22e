// Renders the main window signed off and on, the tray menu, the About box,
// the splash window, the dialogs (the log-in dialog also with the palette
// banner and with a larger dialog font), banners and the twelve icon frames
// to PNG files in the folder given, on whatever display Qt opens (the test
// runs it under Xvfb). Exit status 0 when every file was written.
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <cstdio>

#include <QLabel>
#include <QMenu>
#include <memory>

#include "app/CAboutDlg.h"
#include "app/CBrowserProfileDlg.h"
#include "app/CChangePasswordDlg.h"
#include "app/CChoosePasswordDlg.h"
#include "app/CCreateProfileDlg.h"
#include "app/CLoginDialog.h"
#include "app/CMainFrame.h"
#include "app/CNSFlexFormView.h"
#include "app/CNSFlexFrameWnd.h"
#include "app/CRegistrationErrorDlg.h"
#include "app/CSecuritySetupDlg.h"
#include "app/CServerErrorDlg.h"
#include "app/CSettingsDlg.h"
#include "app/CSplashWnd.h"
#include "app/CSubmitAlertDlg.h"
#include "app/CVelgradeView.h"
#include "common/GString.h"
#include "framework/Application.h"
#include "framework/BannerButton.h"
#include "framework/Dialog.h"
#include "framework/ImagePainter.h"
#include "framework/ResourceLibrary.h"
#include "platform/ResourceStrings.h"

using app::CAboutDlg;
using app::CBrowserProfileDlg;
using app::CChangePasswordDlg;
using app::CChoosePasswordDlg;
using app::CCreateProfileDlg;
using app::CLoginDialog;
using app::CMainFrame;
using app::CNSFlexFormView;
using app::CNSFlexFrameWnd;
using app::CRegistrationErrorDlg;
using app::CSecuritySetupDlg;
using app::CServerErrorDlg;
using app::CSettingsDlg;
using app::CSplashWnd;
using app::CSubmitAlertDlg;
using app::CVelgradeView;
using app::HorizontalFlex;
using app::VerticalFlex;
using framework::Application;
using framework::BannerButton;
using framework::Dialog;
using framework::ImagePainter;
using framework::Menu;
using framework::ResourceLibrary;
using platform::LoadResourceText;

namespace {

// Writes the image under the given name. A null image, which every builder below returns on
// failure, counts as a failed write. Prints the path to stdout on success and to stderr on
// failure.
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
  // Lets the widget lay out and paint before grab copies its pixels.
  QApplication::processEvents();
  return widget.grab().toImage();
}

// The main window at its default size with the log-in sentence `status`.
QImage MainWindow(const GString& status) {
  CNSFlexFrameWnd frame;
  frame.LoadFrame(128);
  frame.setWindowTitle(QStringLiteral("Velgrade"));
  auto* view = new CNSFlexFormView(102);
  // The view's control 1002 stretches both ways and later carries the status text.
  view->AddControl(1002, HorizontalFlex::Stretch(), VerticalFlex::Stretch());
  // A failed Create yields a null image, which Save then reports as a failed write.
  if (!view->Create(&frame)) return QImage();
  frame.SetView(view);
  view->SetDlgItemText(1002, status.Text());
  view->OnInitialUpdate();
  frame.ResizeToFitView();
  // Each dimension takes the larger of the fitted size and the default, so a frame taller than the
  // default keeps its height while widening to the default width.
  frame.resize(frame.size().expandedTo(QSize(CMainFrame::kDefaultWidth, CMainFrame::kDefaultHeight)));
  frame.show();
  QApplication::processEvents();
  // Runs once the frame is shown and its events have been processed.
  CVelgradeView::GrowToShow(qobject_cast<QLabel*>(view->GetDlgItem(1002)));
  return Grab(frame);
}

GString Text(UINT id) {
  GString text;
  LoadResourceText(text, id);
  return text;
}

// The tray menu as the frame prepares it, its first item the default.
QImage TrayMenu() {
  CMainFrame frame;
  std::unique_ptr<Menu> menu = frame.PrepareTrayMenu();
  // A frame that yields no menu gives a null image.
  if (menu == nullptr) return QImage();
  // Item 0 is the popup; the QMenu made from it has no parent, so the unique_ptr deletes it.
  std::unique_ptr<QMenu> shown(menu->GetSubMenu(0)->CreateQMenu(nullptr));
  // The menu is popped up so that it is shown and laid out before the grab.
  shown->popup(QPoint(100, 100));
  QApplication::processEvents();
  return shown->grab().toImage();
}

QImage AboutBox() {
  CAboutDlg dialog(GString("Velgrade 1.0"), nullptr);
  if (!dialog.Create()) return QImage();
  return Grab(dialog);
}

QImage Splash() {
  CSplashWnd splash;
  splash.Show();
  QApplication::processEvents();
  return splash.grab().toImage();
}

QImage DialogImage(Dialog& dialog) {
  if (!dialog.Create()) return QImage();
  return Grab(dialog);
}

QImage DialogImage(UINT id) {
  // Builds a plain Dialog from the resource id alone, for dialogs shown without their own class.
  Dialog dialog(id, nullptr);
  return DialogImage(dialog);
}

// The password dialogs with a password typed and the focus on the new one.
QImage PasswordDialog(Dialog& dialog, UINT focus) {
  if (!dialog.Create()) return QImage();
  for (UINT id : {1002u, 1000u, 1012u}) dialog.SetDlgItemText(id, "Secret12");
  // The dialog is shown and activated before GotoDlgCtrl, so the focus lands in an active window.
  dialog.show();
  dialog.activateWindow();
  dialog.GotoDlgCtrl(focus);
  return Grab(dialog);
}

// A probe that always answers true, so banners take their palette-limited path.
bool PaletteLimited() { return true; }

// The log-in dialog as a display limited to a palette shows it.
QImage PaletteLogIn() {
  // SetPaletteProbe returns the probe it replaces; restoring it afterwards keeps later images on
  // the normal probe.
  const BannerButton::PaletteProbe previous = BannerButton::SetPaletteProbe(&PaletteLimited);
  CLoginDialog login(GString("/nonexistent/corvask.ini"), nullptr);
  const QImage image = DialogImage(login);
  BannerButton::SetPaletteProbe(previous);
  return image;
}

// The log-in dialog with an application dialog font half as large again.
QImage LargeFontLogIn() {
  QFont larger = QApplication::font();
  // Half as large again: a 12-pixel font becomes 18 pixels, and integer division rounds down, so
  // 13 becomes 19.
  larger.setPixelSize(QFontInfo(larger).pixelSize() * 3 / 2);
  Dialog::SetApplicationFont(larger);
  CLoginDialog login(GString("/nonexistent/corvask.ini"), nullptr);
  const QImage image = DialogImage(login);
  // std::nullopt clears the override so that later dialogs use their usual font.
  Dialog::SetApplicationFont(std::nullopt);
  return image;
}

// "Select Browser Profile" with three profiles, the second selected, in
// either set of buttons.
QImage BrowserProfileImage(bool okOnly) {
  // Index 1 selects the second name, "work".
  CBrowserProfileDlg dialog({"default", "work", "shopping"}, 1, okOnly, nullptr);
  if (!dialog.Create()) return QImage();
  return Grab(dialog);
}

QImage SubmitAlertImage(UINT id) {
  int showAgain = 1;
  CSubmitAlertDlg dialog(id, showAgain, nullptr);
  if (!dialog.Create()) return QImage();
  return Grab(dialog);
}

// The twelve frames in a row at 64, 22 and 16 pixels, on a light and a dark
// band as a panel and a notification area would show them.
QImage IconStrip() {
  const int sizes[] = {64, 22, 16};
  // Twelve 72-pixel columns plus an 8-pixel margin give a width of 872. Each band holds 64+22+16
  // pixels of icons plus 24 of gaps, so the height is 2 × 126 + 8 = 260 and each band is 130
  // pixels.
  QImage strip(12 * 72 + 8, 2 * (64 + 22 + 16 + 24) + 8, QImage::Format_ARGB32);
  strip.fill(QColor(240, 240, 240));
  QPainter painter(&strip);
  const int bandHeight = strip.height() / 2;
  painter.fillRect(0, bandHeight, strip.width(), bandHeight, QColor(40, 44, 52));
  for (int band = 0; band < 2; ++band) {
    // Rows in a band start at 8, 80 and 110; the 16-pixel row ends at 126, inside the 130-pixel
    // band.
    int y = band * bandHeight + 8;
    for (int side : sizes) {
      for (int frame = 0; frame < 12; ++frame) {
        const ImageResource* image = ResourceLibrary::FindImage(153 + frame);
        // A missing frame abandons the strip and returns a null image, so Save records a failure.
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
  // Exits with 2 when no folder is given or the resource library cannot be used.
  if (argc < 2 || !ResourceLibrary::IsUsable()) {
    std::fprintf(stderr, "usage: framework_screenshots FOLDER (with libvelgres.so beside the program)\n");
    return 2;
  }
  QDir folder(QString::fromLocal8Bit(argv[1]));
  // Creates the folder and any parents; on failure it exits with 1 before any image is made.
  if (!folder.mkpath(QStringLiteral("."))) return 1;
  // Every later line puts Save before && ok, so each image is still attempted after an earlier
  // failure.
  bool ok = Save(MainWindow(Text(105)), folder, "main_window.png");
  GString signedOn = Text(130);
  // Replaces the first %1 in the signed-on text with a sample name; Mid(insert + 2) skips the two
  // placeholder characters. Text without %1 is used as it is.
  const int insert = signedOn.Find("%1");
  if (insert >= 0) signedOn = signedOn.Left(insert) + "Alice" + signedOn.Mid(insert + 2);
  // The signed-on sentence is followed directly by text 144.
  ok = Save(MainWindow(signedOn + Text(144)), folder, "main_window_signed_on.png") && ok;
  ok = Save(TrayMenu(), folder, "tray_menu.png") && ok;
  ok = Save(AboutBox(), folder, "about_box.png") && ok;
  ok = Save(Splash(), folder, "splash_window.png") && ok;
  // The two CCreateProfileDlg cases differ in their code mode and in the boolean flag; both get a
  // configuration path that does not exist.
  CCreateProfileDlg create(CCreateProfileDlg::kWithCodes, false, GString("/nonexistent/corvask.ini"), nullptr);
  ok = Save(DialogImage(create), folder, "dialog_163_create_profile.png") && ok;
  CCreateProfileDlg recover(CCreateProfileDlg::kWithoutCodes, true, GString("/nonexistent/corvask.ini"), nullptr);
  ok = Save(DialogImage(recover), folder, "dialog_164_recover_profile.png") && ok;
  CLoginDialog login(GString("/nonexistent/corvask.ini"), nullptr);
  ok = Save(DialogImage(login), folder, "dialog_101_log_in.png") && ok;
  ok = Save(PaletteLogIn(), folder, "dialog_101_log_in_palette.png") && ok;
  ok = Save(LargeFontLogIn(), folder, "dialog_101_log_in_large_font.png") && ok;
  CChangePasswordDlg change(GString("alice"), nullptr);
  ok = Save(PasswordDialog(change, CChangePasswordDlg::kNewPassword), folder, "dialog_131_change_password.png") &&
       ok;
  CChoosePasswordDlg choose(GString("/home/alice/alice.epf"), nullptr);
  ok =
      Save(PasswordDialog(choose, CChoosePasswordDlg::kPassword), folder, "dialog_160_choose_password.png") && ok;
  CSettingsDlg settings(GString("/nonexistent/corvask.ini"), 8080, 15, nullptr);
  ok = Save(DialogImage(settings), folder, "dialog_140_settings.png") && ok;
  CServerErrorDlg serverError(GString("HTTP/1.0 500 Internal Server Error\r\n\r\nThe session has ended."),
                              nullptr);
  ok = Save(DialogImage(serverError), folder, "dialog_214_server_error.png") && ok;
  CRegistrationErrorDlg registration(GString("HTTP/1.0 403 Forbidden"),
                                     GString("The authorization code does not match the reference number."),
                                     nullptr);
  ok = Save(DialogImage(registration), folder, "dialog_142_registration_error.png") && ok;
  // Dialogs 161 and 145 are shown from their resources alone.
  ok = Save(DialogImage(161), folder, "dialog_161_diagnostic.png") && ok;
  CSecuritySetupDlg setup(GString("/nonexistent/corvask.ini"), nullptr);
  ok = Save(DialogImage(setup), folder, "dialog_141_security_setup.png") && ok;
  ok = Save(DialogImage(145), folder, "dialog_145_initial_setup.png") && ok;
  ok = Save(BrowserProfileImage(false), folder, "dialog_165_browser_profile.png") && ok;
  ok = Save(BrowserProfileImage(true), folder, "dialog_165_browser_profile_ok.png") && ok;
  ok = Save(SubmitAlertImage(CSubmitAlertDlg::kUnprotectedForm), folder, "dialog_150_security_information.png") &&
       ok;
  ok = Save(SubmitAlertImage(CSubmitAlertDlg::kSignedForm), folder, "dialog_166_submit_signed_form.png") && ok;
  ok = Save(IconStrip(), folder, "icon_frames.png") && ok;
  // The bitmap is saved as LoadBitmap returns it; a null result fails the run.
  ok = Save(ImagePainter::LoadBitmap(203), folder, "splash_203.png") && ok;
  // Returns 0 only when every Save succeeded.
  return ok ? 0 : 1;
}

// Dialogs built from templates: controls by id at their places, data
// exchange and validation that keep the dialog open on the bad field, the
// digits-only edit, the banner's bitmap for the display's colours and the
// application's dialog font.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <optional>
#include <utility>

#include "framework/BannerButton.h"
#include "framework/CNumEdit.h"
#include "framework/Dialog.h"
#include "framework/MessageBoxWindow.h"
#include "framework/ResourceLibrary.h"
#include "platform/MessageBox.h"
#include "tests/framework/QtTestSupport.h"

using framework::BannerButton;
using framework::CNumEdit;
using framework::DataExchange;
using framework::Dialog;
using framework::DialogUnits;
using framework::IDC_STATIC;
using framework::MessageBoxWindow;
using framework::ResourceLibrary;
using platform::IDCANCEL;
using platform::IDOK;

namespace {

// Needs at least 8 characters in the password field 1000 and the same text
// in the confirmation 1012.
class PasswordDialog : public Dialog {
 public:
  // Builds template 160, which holds the password field 1000 and its confirmation 1012 that
  // DoDataExchange reads.
  PasswordDialog() : Dialog(160, nullptr) {}
  // Written only by a successful save on OK. Escape leaves both empty, as
  // EscapeCancelsWithoutValidating checks.
  GString password;
  GString confirmation;

 protected:
  // Steps run in order. The length check on 1000 comes before the comparison, so a short password
  // gives the length message and focus on 1000 even when both fields match.
  void DoDataExchange(DataExchange& exchange) override {
    exchange.Text(1000, password);
    // Accepts 8 to 260 characters. A shorter text marks the exchange failed, shows this message
    // and names 1000 as the bad field.
    exchange.Length(1000, password, 8, 260, "Please enter at least 8 characters in the Password field.");
    exchange.Text(1012, confirmation);
    // Compares only while saving and only if nothing failed before. So each OK shows at most one
    // message, and a mismatch names 1012 so focus lands on the confirmation.
    if (exchange.IsSaving() && !exchange.Failed() && !(password == confirmation)) {
      exchange.Fail(1012, "The passwords you typed did not match.");
    }
  }
};

// Every test needs the Qt application in place before any widget is made.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTestApplication(); }
};

TEST_F(DialogTest, EveryControlByIdAtItsPlaceForTheFontInUse) {
  // Builds the dialog without showing it, so the geometry checked is the one set at creation.
  Dialog dialog(163, nullptr);
  ASSERT_TRUE(dialog.Create());
  // Reads the template straight from the resource library, giving the numbers each created widget
  // is compared against.
  const DialogResource* resource = ResourceLibrary::FindDialog(163);
  // Dialog units are measured from the dialog's own font. A base width above 2 shows the font was
  // measured to a real size.
  const DialogUnits units(dialog.font());
  EXPECT_GT(units.BaseWidth(), 2);
  EXPECT_EQ(dialog.size(), QSize(units.ToPixelsX(resource->cx), units.ToPixelsY(resource->cy)));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Create New Corvask Profile"));
  for (uint32_t i = 0; i < resource->controlCount; ++i) {
    const DialogControl& control = resource->controls[i];
    // Static controls share IDC_STATIC and cannot be looked up by id, so they are skipped.
    if (control.id == IDC_STATIC) continue;
    QWidget* widget = dialog.GetDlgItem(control.id);
    ASSERT_NE(widget, nullptr) << control.id;
    QRect expected = units.ToPixels(control.x, control.y, control.cx, control.cy);
    // A combo box takes its height from its size hint, so only its position and width are held to
    // the template.
    if (control.kind == ControlKind::kComboBox) expected.setHeight(widget->sizeHint().height());
    EXPECT_EQ(widget->geometry(), expected) << control.id;
  }
  EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.GetDlgItem(1000))->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(qobject_cast<QPushButton*>(dialog.GetDlgItem(IDOK))->isDefault());
  // An id the template lacks gives null rather than a failure.
  EXPECT_EQ(dialog.GetDlgItem(4242), nullptr);
}

TEST_F(DialogTest, HiddenControlsStartHidden) {
  Dialog dialog(145, nullptr);
  ASSERT_TRUE(dialog.Create());
  // Shown first because a child only reports visible once its window is shown. 1029 proves the
  // check works for an ordinary control.
  dialog.show();
  EXPECT_FALSE(dialog.GetDlgItem(1032)->isVisible());
  EXPECT_TRUE(dialog.GetDlgItem(1029)->isVisible());
  dialog.hide();
}

TEST_F(DialogTest, ExchangeWithComboListAndCheckBoxes) {
  Dialog settings(140, nullptr);
  ASSERT_TRUE(settings.Create());
  auto* combo = qobject_cast<QComboBox*>(settings.GetDlgItem(1005));
  ASSERT_NE(combo, nullptr);
  combo->addItems({QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("15")});
  // On an editable combo box this sets the edit text, even though "20" is not among the three
  // items added.
  settings.SetDlgItemText(1005, "20");
  EXPECT_STREQ(settings.GetDlgItemText(1005).Text(), "20") << "an editable combo box takes any text";
  // false means loading: variables are copied into the controls.
  DataExchange load(settings.Controls(), false);
  int port = 8080;
  // A load writes the variable into the control as decimal text, so 1006 then reads "8080".
  load.Integer(1006, port, 1, 65535, "Please enter an integer between %s and %s.");
  EXPECT_STREQ(settings.GetDlgItemText(1006).Text(), "8080");

  Dialog browsers(165, nullptr);
  ASSERT_TRUE(browsers.Create());
  auto* list = qobject_cast<QListWidget*>(browsers.GetDlgItem(1073));
  ASSERT_NE(list, nullptr);
  list->addItems({QStringLiteral("default"), QStringLiteral("work")});
  // A list with nothing selected gives empty text.
  EXPECT_TRUE(browsers.GetDlgItemText(1073).IsEmpty());
  // For a list, setting the text selects the matching item. "work" is the second entry.
  browsers.SetDlgItemText(1073, "work");
  EXPECT_STREQ(browsers.GetDlgItemText(1073).Text(), "work");

  Dialog alert(150, nullptr);
  ASSERT_TRUE(alert.Create());
  // Template 150 starts with 1059 checked, which reads as 1.
  EXPECT_EQ(alert.IsDlgButtonChecked(1059), 1);
  int show = 1;
  // true means saving: controls are copied into the variables.
  DataExchange save(alert.Controls(), true);
  alert.CheckDlgButton(1059, 0);
  save.Check(1059, show);
  EXPECT_EQ(show, 0);
}

TEST_F(DialogTest, MissingTemplateGivesMinusOne) {
  Dialog dialog(4242, nullptr);
  // Template 4242 does not exist, so DoModal returns -1 without opening anything, and no modal
  // handler is needed.
  EXPECT_EQ(dialog.DoModal(), -1);
}

TEST_F(DialogTest, ValidationKeepsTheDialogOpenWithFocusOnTheBadField) {
  PasswordDialog dialog;
  std::vector<QString> messages;
  int result = 0;
  // Runs once the password dialog's modal loop is up. The inner handlers below catch the message
  // boxes that each failing OK opens.
  WhenModalOpens([&](QWidget* opened) {
    ASSERT_EQ(opened, &dialog);
    dialog.SetDlgItemText(1000, "short");
    dialog.SetDlgItemText(1012, "short");
    // OK with a short password: the message, then the dialog stays.
    WhenModalOpens([&](QWidget* box) {
      // Reads the label's text through its property, so this works whatever widget class holds the
      // text.
      messages.push_back(box->findChild<QWidget*>(QStringLiteral("text"))->property("text").toString());
      dynamic_cast<MessageBoxWindow*>(box)->GetButton(IDOK)->click();
    });
    // The exchange and its message box run inside this call. The inner handler has closed the box
    // before Command returns, so the checks below see the dialog after the failure.
    dialog.Command(IDOK);
    EXPECT_TRUE(dialog.isVisible());
    // Focus goes to the field the failing step named, here the password field.
    EXPECT_EQ(dialog.focusWidget(), dialog.GetDlgItem(1000));
    // A long password with a different confirmation: focus on the
    // confirmation.
    dialog.SetDlgItemText(1000, "long enough");
    dialog.SetDlgItemText(1012, "different!!");
    WhenModalOpens([&](QWidget* box) {
      messages.push_back(box->findChild<QWidget*>(QStringLiteral("text"))->property("text").toString());
      dynamic_cast<MessageBoxWindow*>(box)->GetButton(IDOK)->click();
    });
    dialog.Command(IDOK);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.focusWidget(), dialog.GetDlgItem(1012));
    dialog.SetDlgItemText(1012, "long enough");
    // Both fields now match and are long enough, so the save succeeds and closes the dialog with
    // IDOK.
    dialog.Command(IDOK);
  });
  // Blocks until the handler's last OK closes the dialog.
  result = dialog.DoModal();
  EXPECT_EQ(result, IDOK);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], QStringLiteral("Please enter at least 8 characters in the Password field."));
  EXPECT_EQ(messages[1], QStringLiteral("The passwords you typed did not match."));
  EXPECT_STREQ(dialog.password.Text(), "long enough");
}

TEST_F(DialogTest, EscapeCancelsWithoutValidating) {
  PasswordDialog dialog;
  // Escape cancels with no exchange, so no message box opens and no inner handler is needed.
  WhenModalOpens([&](QWidget*) { QTest::keyClick(&dialog, Qt::Key_Escape); });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(dialog.password.IsEmpty());
}

TEST_F(DialogTest, NumberEditTakesDigitsOnly) {
  Dialog dialog(140, nullptr);
  ASSERT_TRUE(dialog.Create());
  // Template 140 creates 1006 as a digits-only edit.
  auto* port = dynamic_cast<CNumEdit*>(dialog.GetDlgItem(1006));
  ASSERT_NE(port, nullptr);
  // Every non-digit key is dropped: of "8a0-8 0x" only 8, 0, 8 and 0 are kept.
  QTest::keyClicks(port, "8a0-8 0x");
  EXPECT_EQ(port->text(), QStringLiteral("8080"));
  // Editing keys still work on the digits kept.
  QTest::keyClick(port, Qt::Key_Backspace);
  EXPECT_EQ(port->text(), QStringLiteral("808"));
  port->clear();
  // Inserted text containing a non-digit is refused as a whole rather than filtered, so the
  // cleared field stays empty.
  port->insert(QStringLiteral("12ab"));
  EXPECT_EQ(port->text(), QString());
}

bool PaletteLimited() { return true; }
bool NoPaletteLimit() { return false; }

// Each banner shows its high-colour bitmap on a display without a palette
// limit and its 256-colour partner on one with a palette.
TEST_F(DialogTest, TheBannerShowsTheBitmapForTheDisplaysColours) {
  // Each template paired with the two bitmap ids its banner 1053 shows, one for each kind of
  // display.
  struct Case {
    UINT dialog;
    UINT highColour;
    UINT palette;
  };
  const Case cases[] = {{101, 192, 198}, {145, 192, 198}, {131, 194, 201}, {160, 194, 201},
                        {163, 191, 206}, {164, 191, 206}, {141, 190, 199}, {140, 193, 200}};
  // Runs the whole table twice, first without a palette limit and then with one.
  for (const auto& [probe, limited] : {std::pair{&NoPaletteLimit, false}, std::pair{&PaletteLimited, true}}) {
    // Installs the probe before any dialog of this pass is created. The return value keeps the
    // probe that was in force so it can be put back.
    const BannerButton::PaletteProbe previous = BannerButton::SetPaletteProbe(probe);
    for (const Case& test : cases) {
      Dialog dialog(test.dialog, nullptr);
      ASSERT_TRUE(dialog.Create());
      auto* banner = dynamic_cast<BannerButton*>(dialog.GetDlgItem(1053));
      ASSERT_NE(banner, nullptr) << test.dialog;
      EXPECT_EQ(banner->GetBitmapId(), limited ? test.palette : test.highColour) << test.dialog;
    }
    // Puts back the previous probe, which the final check below relies on.
    BannerButton::SetPaletteProbe(previous);
  }
  // The test screen has more than 8 bits a pixel.
  ASSERT_GT(QGuiApplication::primaryScreen()->depth(), 8);
  Dialog dialog(101, nullptr);
  ASSERT_TRUE(dialog.Create());
  // With the restored probe on this deep screen, dialog 101 shows 192, its high-colour entry in
  // the table.
  EXPECT_EQ(dynamic_cast<BannerButton*>(dialog.GetDlgItem(1053))->GetBitmapId(), 192u);
}

// The application's dialog font, larger than the font the controls were
// placed with, scales every child in proportion; the banner keeps its
// place and size, and the combo box drops a list of at most 100 pixels.
TEST_F(DialogTest, ALargerDialogFontScalesTheChildrenButNotTheBanner) {
  Dialog designed(101, nullptr);
  ASSERT_TRUE(designed.Create());
  QFont larger = designed.font();
  // Doubles the pixel size, so both base units of the dialog grow.
  larger.setPixelSize(QFontInfo(designed.font()).pixelSize() * 2);
  Dialog::SetApplicationFont(larger);
  Dialog scaled(101, nullptr);
  const bool created = scaled.Create();
  // The application font is cleared before the assertion, so a failed Create cannot leave the font
  // set for later tests.
  Dialog::SetApplicationFont(std::nullopt);
  ASSERT_TRUE(created);
  EXPECT_EQ(scaled.font(), larger);
  const DialogUnits before(designed.font());
  const DialogUnits after(larger);
  ASSERT_GT(after.BaseWidth(), before.BaseWidth());
  ASSERT_GT(after.BaseHeight(), before.BaseHeight());
  // Within a pixel of the designed geometry times the ratio of the units.
  auto near = [](int scaledValue, int designedValue, int to, int from) {
    return std::abs(scaledValue * from - designedValue * to) <= from;
  };
  for (UINT id : {1064u, 1002u, 1028u, 1u, 2u}) {
    const QRect was = designed.GetDlgItem(id)->geometry();
    const QRect now = scaled.GetDlgItem(id)->geometry();
    EXPECT_TRUE(near(now.x(), was.x(), after.BaseWidth(), before.BaseWidth())) << id;
    EXPECT_TRUE(near(now.width(), was.width(), after.BaseWidth(), before.BaseWidth())) << id;
    EXPECT_TRUE(near(now.y(), was.y(), after.BaseHeight(), before.BaseHeight())) << id;
    EXPECT_TRUE(near(now.height(), was.height(), after.BaseHeight(), before.BaseHeight())) << id;
  }
  EXPECT_TRUE(near(scaled.width(), designed.width(), after.BaseWidth(), before.BaseWidth()));
  EXPECT_TRUE(near(scaled.height(), designed.height(), after.BaseHeight(), before.BaseHeight()));
  // The banner 1053 keeps its exact geometry rather than scaling.
  EXPECT_EQ(scaled.GetDlgItem(1053)->geometry(), designed.GetDlgItem(1053)->geometry());
  auto* combo = qobject_cast<QComboBox*>(scaled.GetDlgItem(1026));
  ASSERT_NE(combo, nullptr);
  // The combo box height still comes from its size hint, while its width scales like the other
  // controls.
  EXPECT_EQ(combo->height(), combo->sizeHint().height());
  EXPECT_TRUE(near(combo->width(), designed.GetDlgItem(1026)->width(), after.BaseWidth(), before.BaseWidth()));
  // The drop-down list's container is capped at 100 pixels high.
  EXPECT_EQ(combo->view()->parentWidget()->maximumHeight(), 100);
}

}  // namespace

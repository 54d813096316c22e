// Dialogs built from templates: controls by id at their places, data
// exchange and validation that keep the dialog open on the bad field, and
// the digits-only edit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "framework/CNumEdit.h"
#include "framework/Dialog.h"
#include "framework/MessageBoxWindow.h"
#include "framework/ResourceLibrary.h"
#include "platform/MessageBox.h"
#include "tests/framework/QtTestSupport.h"

namespace {

// Needs at least 8 characters in the password field 1000 and the same text
// in the confirmation 1012.
class PasswordDialog : public Dialog {
 public:
  PasswordDialog() : Dialog(160, nullptr) {}
  GString password;
  GString confirmation;

 protected:
  void DoDataExchange(DataExchange& exchange) override {
    exchange.Text(1000, password);
    exchange.Length(1000, password, 8, 260, "Please enter at least 8 characters in the Password field.");
    exchange.Text(1012, confirmation);
    if (exchange.IsSaving() && !exchange.Failed() && !(password == confirmation)) {
      exchange.Fail(1012, "The passwords you typed did not match.");
    }
  }
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTestApplication(); }
};

TEST_F(DialogTest, EveryControlByIdAtItsPlaceForTheFontInUse) {
  Dialog dialog(163, nullptr);
  ASSERT_TRUE(dialog.Create());
  const DialogResource* resource = ResourceLibrary::FindDialog(163);
  const DialogUnits units(dialog.font());
  EXPECT_GT(units.BaseWidth(), 2);
  EXPECT_EQ(dialog.size(), QSize(units.ToPixelsX(resource->cx), units.ToPixelsY(resource->cy)));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Create New Corvask Profile"));
  for (uint32_t i = 0; i < resource->controlCount; ++i) {
    const DialogControl& control = resource->controls[i];
    if (control.id == IDC_STATIC) continue;
    QWidget* widget = dialog.GetDlgItem(control.id);
    ASSERT_NE(widget, nullptr) << control.id;
    QRect expected = units.ToPixels(control.x, control.y, control.cx, control.cy);
    if (control.kind == ControlKind::kComboBox) expected.setHeight(widget->sizeHint().height());
    EXPECT_EQ(widget->geometry(), expected) << control.id;
  }
  EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.GetDlgItem(1000))->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(qobject_cast<QPushButton*>(dialog.GetDlgItem(IDOK))->isDefault());
  EXPECT_EQ(dialog.GetDlgItem(4242), nullptr);
}

TEST_F(DialogTest, HiddenControlsStartHidden) {
  Dialog dialog(145, nullptr);
  ASSERT_TRUE(dialog.Create());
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
  settings.SetDlgItemText(1005, "20");
  EXPECT_STREQ(settings.GetDlgItemText(1005).Text(), "20") << "an editable combo box takes any text";
  DataExchange load(settings.Controls(), false);
  int port = 8080;
  load.Integer(1006, port, 1, 65535, "Please enter an integer between %s and %s.");
  EXPECT_STREQ(settings.GetDlgItemText(1006).Text(), "8080");

  Dialog browsers(165, nullptr);
  ASSERT_TRUE(browsers.Create());
  auto* list = qobject_cast<QListWidget*>(browsers.GetDlgItem(1073));
  ASSERT_NE(list, nullptr);
  list->addItems({QStringLiteral("default"), QStringLiteral("work")});
  EXPECT_TRUE(browsers.GetDlgItemText(1073).IsEmpty());
  browsers.SetDlgItemText(1073, "work");
  EXPECT_STREQ(browsers.GetDlgItemText(1073).Text(), "work");

  Dialog alert(150, nullptr);
  ASSERT_TRUE(alert.Create());
  EXPECT_EQ(alert.IsDlgButtonChecked(1059), 1);
  int show = 1;
  DataExchange save(alert.Controls(), true);
  alert.CheckDlgButton(1059, 0);
  save.Check(1059, show);
  EXPECT_EQ(show, 0);
}

TEST_F(DialogTest, MissingTemplateGivesMinusOne) {
  Dialog dialog(4242, nullptr);
  EXPECT_EQ(dialog.DoModal(), -1);
}

TEST_F(DialogTest, ValidationKeepsTheDialogOpenWithFocusOnTheBadField) {
  PasswordDialog dialog;
  std::vector<QString> messages;
  int result = 0;
  WhenModalOpens([&](QWidget* opened) {
    ASSERT_EQ(opened, &dialog);
    dialog.SetDlgItemText(1000, "short");
    dialog.SetDlgItemText(1012, "short");
    // OK with a short password: the message, then the dialog stays.
    WhenModalOpens([&](QWidget* box) {
      messages.push_back(box->findChild<QWidget*>(QStringLiteral("text"))->property("text").toString());
      dynamic_cast<MessageBoxWindow*>(box)->GetButton(IDOK)->click();
    });
    dialog.Command(IDOK);
    EXPECT_TRUE(dialog.isVisible());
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
    dialog.Command(IDOK);
  });
  result = dialog.DoModal();
  EXPECT_EQ(result, IDOK);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], QStringLiteral("Please enter at least 8 characters in the Password field."));
  EXPECT_EQ(messages[1], QStringLiteral("The passwords you typed did not match."));
  EXPECT_STREQ(dialog.password.Text(), "long enough");
}

TEST_F(DialogTest, EscapeCancelsWithoutValidating) {
  PasswordDialog dialog;
  WhenModalOpens([&](QWidget*) { QTest::keyClick(&dialog, Qt::Key_Escape); });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(dialog.password.IsEmpty());
}

TEST_F(DialogTest, NumberEditTakesDigitsOnly) {
  Dialog dialog(140, nullptr);
  ASSERT_TRUE(dialog.Create());
  auto* port = dynamic_cast<CNumEdit*>(dialog.GetDlgItem(1006));
  ASSERT_NE(port, nullptr);
  QTest::keyClicks(port, "8a0-8 0x");
  EXPECT_EQ(port->text(), QStringLiteral("8080"));
  QTest::keyClick(port, Qt::Key_Backspace);
  EXPECT_EQ(port->text(), QStringLiteral("808"));
  port->clear();
  port->insert(QStringLiteral("12ab"));
  EXPECT_EQ(port->text(), QString());
}

}  // namespace

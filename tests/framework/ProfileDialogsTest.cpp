// The profile and password dialogs as a person uses them: the log-in list
// and the LastProfile keys it writes back, the validated edits, the field
// checks of the password dialogs in their order, the description line that
// follows the focus, and the wiping of passwords.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CChangePasswordDlg.h"
#include "app/CChoosePasswordDlg.h"
#include "app/CCreateProfileDlg.h"
#include "app/CDiagnosticDlg.h"
#include "app/CFilenameEdit.h"
#include "app/CLoginDialog.h"
#include "app/CSecuritySetupDlg.h"
#include "app/CVelgradeValidatedEdit.h"
#include "framework/MessageBoxWindow.h"
#include "platform/Profile.h"
#include "platform/ResourceStrings.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/framework/QtTestSupport.h"

using app::CChangePasswordDlg;
using app::CChoosePasswordDlg;
using app::CCreateProfileDlg;
using app::CDiagnosticDlg;
using app::CDialogWithPrompt;
using app::CFilenameEdit;
using app::CLoginDialog;
using app::CSecuritySetupDlg;
using app::CVelgradeValidatedEdit;
using framework::MessageBoxWindow;
using platform::GetPrivateProfileStringA;
using platform::IDCANCEL;
using platform::IDNO;
using platform::IDOK;
using platform::IDYES;
using platform::LoadResourceText;
using platform::WritePrivateProfileStringA;

namespace {

// Each dialog is driven through WhenModalOpens callbacks that run once DoModal has shown the
// window. So every test first queues its steps, then calls DoModal, and checks afterwards the
// values the callback recorded. A message box or file chooser raised by a dialog is answered by
// queuing another callback before the command that opens it, so nested modals chain in the order
// they appear. Profile keys are read and written with the private-profile functions in the section
// named by kSection, and LoadText supplies the expected resource strings. A zero observer hook
// lets the last tests see each buffer the dialogs wipe as they are destroyed.
constexpr char kSection[] = "Corvask Settings";

// Returns the resource text for id, or an empty string when LoadResourceText fails, so a missing
// resource turns an expected message into "" rather than stopping the test.
std::string LoadText(UINT id) {
  GString text;
  return LoadResourceText(text, id) ? std::string(text.Text()) : std::string();
}

// Presses OK on the next message box after recording its text into shown.
void AnswerNextBox(std::string& shown) {
  // The callback is only queued here and fires on the next modal window, so callers register it
  // before the command that raises the box; shown is captured by reference and must outlive that
  // box.
  WhenModalOpens([&shown](QWidget* modal) {
    auto* box = dynamic_cast<MessageBoxWindow*>(modal);
    // Any modal that is not a message box is ignored and left open.
    if (box == nullptr) return;
    // The text label is found by object name; if it is missing, shown keeps its previous value but
    // the box is still confirmed with OK.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("text"))) shown = label->text().toStdString();
    box->GetButton(IDOK)->click();
  });
}

std::string KeyValue(const std::string& file, const char* key) {
  char value[512] = {0};
  GetPrivateProfileStringA(kSection, key, "<none>", value, sizeof value, file.c_str());
  return value;
}

// Five profiles stored in the LastProfile keys; dave's file was deleted.
class LoginListTest : public ::testing::Test {
 protected:
  // Writes four profile files and a config whose five LastProfile keys name, in key order, alice,
  // erin, bob, dave and carol; dave has no file, so the dialog has a listed path it must drop.
  void SetUp() override {
    EnsureTestApplication();
    for (const char* name : {"alice", "bob", "carol", "erin"})
      folder_.Write(std::string(name) + ".epf", "profile");
    folder_.Write("corvask.ini", "[Corvask Settings]\nLastProfile=" + Path("alice") +
                                     "\nLastProfile1=" + Path("erin") + "\nLastProfile2=" + Path("bob") +
                                     "\nLastProfile3=" + Path("dave") + "\nLastProfile4=" + Path("carol") + "\n");
  }
  // Paths are joined by plain concatenation, which relies on folder_.Path() ending with a
  // separator, as the Browse and diagnostic tests also assume.
  std::string Path(const char* name) const { return folder_.Path() + name + ".epf"; }
  std::string Config() const { return folder_.Path() + "corvask.ini"; }

  // Holds the profile files and corvask.ini that every test of this fixture reads.
  enginetest::TempFolder folder_;
};

TEST_F(LoginListTest, ListsTheExistingProfilesSortedWithThePlainKeySelected) {
  // The dialog is built before the callback is queued; the callback only runs once DoModal shows
  // it.
  CLoginDialog dialog(GString(Config().c_str()), nullptr);
  QStringList listed;
  int selected = -1;
  bool okEnabledEmpty = true;
  bool okEnabledTyped = false;
  WhenModalOpens([&](QWidget*) {
    listed = dialog.GetListedPaths();
    selected = qobject_cast<QComboBox*>(dialog.GetDlgItem(CLoginDialog::kProfileList))->currentIndex();
    okEnabledEmpty = dialog.GetDlgItem(IDOK)->isEnabled();
    // One typed character is expected to enable OK, while the empty password leaves it disabled.
    QTest::keyClicks(dialog.GetDlgItem(CLoginDialog::kPassword), "x");
    okEnabledTyped = dialog.GetDlgItem(IDOK)->isEnabled();
    dialog.Command(IDCANCEL);
  });
  // Read after construction but before DoModal, so the comparison covers anything written while
  // the dialog runs or on Cancel.
  const std::string before = folder_.Read("corvask.ini");
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  // The expected order is alphabetical by path, not the key order alice, erin, bob, carol, and
  // dave is absent because its file does not exist.
  EXPECT_EQ(listed, (QStringList{QString::fromStdString(Path("alice")), QString::fromStdString(Path("bob")),
                                 QString::fromStdString(Path("carol")), QString::fromStdString(Path("erin"))}));
  EXPECT_EQ(selected, 0) << "the plain key is read last";
  EXPECT_FALSE(okEnabledEmpty);
  EXPECT_TRUE(okEnabledTyped);
  EXPECT_EQ(folder_.Read("corvask.ini"), before) << "cancel writes nothing";
}

TEST_F(LoginListTest, OkMovesTheChosenEntryToLastProfile) {
  struct Case {
    int choice;
    std::vector<std::string> keys;  // LastProfile, LastProfile1 .. LastProfile4
  };
  // Worked rows: the sorted list is alice, bob, carol, erin, and the chosen entry swaps places
  // with its first entry; choosing carol (index 2) gives carol, bob, alice, erin in LastProfile to
  // LastProfile3, and LastProfile4 is removed because only four files remain.
  const Case cases[] = {
      {0, {"alice", "bob", "carol", "erin", ""}},
      {2, {"carol", "bob", "alice", "erin", ""}},
      {3, {"erin", "bob", "carol", "alice", ""}},
  };
  for (const Case& test : cases) {
    // SetUp is rerun by hand so each case starts from the original five keys, which the previous
    // case's dialog has rewritten.
    SetUp();
    CLoginDialog dialog(GString(Config().c_str()), nullptr);
    WhenModalOpens([&](QWidget*) {
      qobject_cast<QComboBox*>(dialog.GetDlgItem(CLoginDialog::kProfileList))->setCurrentIndex(test.choice);
      // OK with an empty password keeps the dialog open, so one is filled in before OK is sent.
      dialog.SetDlgItemText(CLoginDialog::kPassword, "secret");
      dialog.Command(IDOK);
    });
    ASSERT_EQ(dialog.DoModal(), IDOK);
    // The profile the dialog hands back is the path now stored under the plain key.
    EXPECT_EQ(std::string(dialog.GetProfile().Text()), Path(test.keys[0].c_str()));
    const char* names[] = {"LastProfile", "LastProfile1", "LastProfile2", "LastProfile3", "LastProfile4"};
    for (int i = 0; i < 5; ++i) {
      const std::string expected = test.keys[i].empty() ? "<none>" : Path(test.keys[i].c_str());
      EXPECT_EQ(KeyValue(Config(), names[i]), expected) << "choice " << test.choice << " key " << names[i];
    }
  }
}

// "Browse..." offers .epf files, starting in DefaultProfileLocation; the
// chosen file joins the list, selected, and the focus returns to the
// password.
TEST_F(LoginListTest, BrowseAddsTheChosenProfile) {
  enginetest::TempFolder elsewhere;
  elsewhere.Write("zed.epf", "profile");
  // Written before the dialog is built, so the key is in the file whenever the dialog reads it.
  WritePrivateProfileStringA(kSection, "DefaultProfileLocation", elsewhere.Path().c_str(), Config().c_str());
  CLoginDialog dialog(GString(Config().c_str()), nullptr);
  QString title;
  QString startFolder;
  QStringList filters;
  QString selected;
  QWidget* focus = nullptr;
  WhenModalOpens([&](QWidget*) {
    // The inner callback is queued before kBrowse so that it catches the file chooser the command
    // opens, while the outer callback is still running.
    WhenModalOpens([&](QWidget* modal) {
      auto* chooser = qobject_cast<QFileDialog*>(modal);
      // Only a QFileDialog is handled; any other modal is left untouched.
      if (chooser == nullptr) return;
      title = chooser->windowTitle();
      startFolder = chooser->directory().absolutePath();
      filters = chooser->nameFilters();
      chooser->selectFile(QString::fromStdString(elsewhere.Path() + "zed.epf"));
      static_cast<QDialog*>(chooser)->accept();
    });
    dialog.Command(CLoginDialog::kBrowse);
    auto* list = qobject_cast<QComboBox*>(dialog.GetDlgItem(CLoginDialog::kProfileList));
    // The item data, not its shown text, is what is compared with the full path of the chosen
    // file.
    selected = list->currentData().toString();
    focus = dialog.focusWidget();
    dialog.Command(IDCANCEL);
  });
  dialog.DoModal();
  EXPECT_EQ(title.toStdString(), "Select your Velgrade profile");
  // directory() returns no trailing separator, so one is added to match TempFolder's path.
  EXPECT_EQ(startFolder.toStdString() + "/", elsewhere.Path());
  EXPECT_EQ(filters, QStringList{QStringLiteral("Security Profiles (*.epf)")});
  EXPECT_EQ(selected.toStdString(), elsewhere.Path() + "zed.epf");
  EXPECT_EQ(focus, dialog.GetDlgItem(CLoginDialog::kPassword));
}

TEST_F(LoginListTest, OkWithoutAPasswordOrProfileKeepsTheDialogOpen) {
  // The config is replaced by an empty section, so the list has no profile to select.
  folder_.Write("corvask.ini", "[Corvask Settings]\n");
  CLoginDialog dialog(GString(Config().c_str()), nullptr);
  QWidget* focusWithoutPassword = nullptr;
  QWidget* focusWithoutProfile = nullptr;
  WhenModalOpens([&](QWidget*) {
    // This first OK lacks both password and profile; the focus is expected on the password, so the
    // password is checked before the profile.
    dialog.Command(IDOK);
    focusWithoutPassword = dialog.focusWidget();
    dialog.SetDlgItemText(CLoginDialog::kPassword, "secret");
    dialog.Command(IDOK);
    focusWithoutProfile = dialog.focusWidget();
    dialog.Command(IDCANCEL);
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(focusWithoutPassword, dialog.GetDlgItem(CLoginDialog::kPassword));
  EXPECT_EQ(focusWithoutProfile, dialog.GetDlgItem(CLoginDialog::kProfileList));
}

TEST_F(LoginListTest, TheDescriptionFollowsTheFocus) {
  CLoginDialog dialog(GString(Config().c_str()), nullptr);
  std::vector<std::string> shown;
  WhenModalOpens([&](QWidget*) {
    // The window is activated and waited for so that the focus moves made by GotoDlgCtrl are real
    // focus changes the description can follow.
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 1000));
    // The first reading is taken with the focus where the dialog put it on opening.
    shown.push_back(dialog.GetDlgItemText(CLoginDialog::kDescription).Text());
    dialog.GotoDlgCtrl(CLoginDialog::kProfileList);
    shown.push_back(dialog.GetDlgItemText(CLoginDialog::kDescription).Text());
    dialog.GotoDlgCtrl(CLoginDialog::kBrowse);
    shown.push_back(dialog.GetDlgItemText(CLoginDialog::kDescription).Text());
    dialog.GotoDlgCtrl(IDCANCEL);
    shown.push_back(dialog.GetDlgItemText(CLoginDialog::kDescription).Text());
    dialog.Command(IDCANCEL);
  });
  dialog.DoModal();
  // Each expected line is a resource string; for the Cancel button, IDCANCEL's own value is used
  // as the resource number.
  EXPECT_EQ(shown,
            (std::vector<std::string>{LoadText(1002), LoadText(1026), LoadText(1028), LoadText(IDCANCEL)}));
}

// A token library named in corvask.ini makes the dialog look for a token
// right after it opens. Our session library finds none: the user is asked
// to insert one, OK looks again, Cancel goes on without a token and leaves
// the list as it was. Without such a key nobody is asked.
TEST_F(LoginListTest, ANamedTokenLibraryLooksForATokenRightAfterOpening) {
  // The empty key is the control case, in which no library line is added and no prompt is
  // expected.
  const char* const keys[] = {"", "CryptokiLibraryNT", "CryptokiLibrary95", "CryptokiLibrary16"};
  const std::string config = folder_.Read("corvask.ini");
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    // Each case starts from the fixture's original config plus at most one library line, so keys
    // do not pile up across iterations.
    folder_.Write("corvask.ini",
                  config + (*key != '\0' ? std::string(key) + "=/opt/token/libcryptoki.so\n" : ""));
    CLoginDialog dialog(GString(Config().c_str()), nullptr);
    // Token support is expected exactly when one of the library keys is present.
    EXPECT_EQ(dialog.HasTokenSupport(), *key != '\0');
    std::vector<std::string> boxes;
    // Held in a std::function so the lambda can queue itself again: the first box is answered with
    // OK, which makes the dialog look again and raise a second box, and that one gets Cancel.
    std::function<void(QWidget*)> answer = [&](QWidget* modal) {
      auto* box = dynamic_cast<MessageBoxWindow*>(modal);
      if (box == nullptr) return;
      boxes.push_back(box->findChild<QLabel*>(QStringLiteral("text"))->text().toStdString());
      // again is true only for the first box, so only one more callback is ever queued; a third
      // box would find none.
      const bool again = boxes.size() == 1;
      if (again) WhenModalOpens(answer);
      box->GetButton(again ? IDOK : IDCANCEL)->click();
    };
    QStringList listed;
    bool open = false;
    WhenModalOpens([&](QWidget*) {
      WhenModalOpens(answer);
      // The token search starts right after opening, so the loop runs for a while to let both
      // boxes appear and be answered before the list is read.
      RunLoopFor(300);
      listed = dialog.GetListedPaths();
      open = dialog.isVisible();
      dialog.Command(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // With a key, the same prompt is expected twice, first on opening and again after OK; without
    // a key no box appears at all.
    const std::vector<std::string> expected =
        *key != '\0' ? std::vector<std::string>(2, LoadText(2133)) : std::vector<std::string>();
    EXPECT_EQ(boxes, expected);
    EXPECT_TRUE(open);
    EXPECT_EQ(listed.size(), 4);
  }
}

// Characters typed one by one into an edit with a rule, and what stays.
TEST(ValidatedEdit, RefusesWhatTheFieldDoesNotTake) {
  EnsureTestApplication();
  struct Case {
    UINT dialog;
    UINT control;
    bool allowHash;
    const char* typed;
    const char* kept;
  };
  // Worked row: typing "a7-9#" into the digits-only field keeps 7 and 9, so three keys are refused
  // and inputRejected fires three times.
  const Case cases[] = {
      {141, 1008, false, "a7-9#", "79"},  // card number: digits only
      {141, 1007, true, "1x2#3", "123"},  // temporary password: "#" is punctuation
      {141, 1009, false, "ab#1", "ab1"},  // customer field: anything but "#"
      {163, 1069, false, "12#a", "12a"},  // reference number
      {163, 1069, true, "12#a", "12#a"},
  };
  for (const Case& test : cases) {
    QLineEdit edit;
    // Attach picks the rule from the dialog and control numbers together with allowHash.
    CVelgradeValidatedEdit::Attach(&edit, test.dialog, test.control, test.allowHash);
    int refused = 0;
    QObject::connect(&edit, &QLineEdit::inputRejected, [&refused] { ++refused; });
    QTest::keyClicks(&edit, test.typed);
    EXPECT_EQ(edit.text().toStdString(), test.kept) << test.dialog << "/" << test.control;
    // The refusal count must equal the number of characters dropped, so each refused key raises
    // inputRejected exactly once.
    EXPECT_EQ(refused, static_cast<int>(std::strlen(test.typed) - std::strlen(test.kept)));
    edit.clear();
    // insert feeds the whole string at once, as a paste does: in rows where typing dropped
    // something, "1#a" must be refused as a whole and the edit stays empty; in the last row, where
    // nothing typed was dropped, it must stay.
    edit.insert(QStringLiteral("1#a"));
    EXPECT_EQ(edit.text().isEmpty(), std::string(test.kept) != test.typed) << "pasted text follows the rule";
  }
}

TEST(FilenameEdit, RefusesTheCharactersAFileNameCannotHold) {
  EnsureTestApplication();
  QLineEdit edit;
  CFilenameEdit::Attach(&edit);
  // Every punctuation mark in the typed string, the dot and comma included, is expected to be
  // dropped, while letters, digits and the space stay.
  QTest::keyClicks(&edit, "al\"\\/:;.,?*<>[]=+|ice 2");
  EXPECT_EQ(edit.text().toStdString(), "alice 2");
}

// OK with the three passwords of a row: the first check that fails names
// its message and the field that gets the focus; a row that passes closes
// the dialog.
TEST(ChangePasswordDialog, ChecksInOrder) {
  EnsureTestApplication();
  struct Case {
    const char* current;
    const char* fresh;
    const char* confirmation;
    std::string message;
    UINT focus;  // 0: the dialog closes with OK
  };
  // Rule failures show their own message, a blank line and then a shared rules text, so this
  // suffix is added to those expected messages.
  const std::string rules = "\n\n" + LoadText(132);
  // Rows follow the check order: the first row's confirmation also mismatches, but only the
  // current-password length is reported. The third row differs from the current password only in
  // case, and the fourth contains the name the dialog was built with.
  const Case cases[] = {
      {"Short1", "Abcdefg1", "Abcdefg2", "Please enter at least 8 characters in the Current Password field.",
       1002},
      {"Oldpass12", "abc", "abc", LoadText(122) + rules, 1000},
      {"Oldpass12", "oldPASS12", "oldPASS12", LoadText(129) + rules, 1000},
      {"Oldpass12", "Alice2024x", "Alice2024x", LoadText(127) + rules, 1000},
      {"Oldpass12", "Newpass12", "Newpass13", LoadText(108), 1012},
      {"Oldpass12", "Newpass12", "Newpass12", "", 0},
  };
  for (const Case& test : cases) {
    CChangePasswordDlg dialog(GString("alice"), nullptr);
    std::string shown;
    QWidget* focus = nullptr;
    bool open = false;
    WhenModalOpens([&](QWidget*) {
      dialog.SetDlgItemText(CChangePasswordDlg::kOldPassword, test.current);
      dialog.SetDlgItemText(CChangePasswordDlg::kNewPassword, test.fresh);
      dialog.SetDlgItemText(CChangePasswordDlg::kConfirmation, test.confirmation);
      // The answering callback is queued only for rows that expect a box; a passing row opens
      // none, and shown stays empty.
      if (test.focus != 0) AnswerNextBox(shown);
      dialog.Command(IDOK);
      open = dialog.isVisible();
      focus = dialog.focusWidget();
      // A passing row has already closed the dialog, so Cancel is sent only while it is still
      // visible.
      if (open) dialog.Command(IDCANCEL);
    });
    const int result = dialog.DoModal();
    EXPECT_EQ(shown, test.message) << test.fresh;
    if (test.focus == 0) {
      EXPECT_EQ(result, IDOK);
      // After OK the getters return the current and new passwords exactly as they were set.
      EXPECT_STREQ(dialog.GetOldPassword().Text(), test.current);
      EXPECT_STREQ(dialog.GetNewPassword().Text(), test.fresh);
    } else {
      EXPECT_EQ(result, IDCANCEL);
      EXPECT_TRUE(open);
      EXPECT_EQ(focus, dialog.GetDlgItem(test.focus)) << test.fresh;
    }
  }
}

TEST(ChoosePasswordDialog, ChecksLengthThenConfirmationThenTheRule) {
  EnsureTestApplication();
  struct Case {
    const char* password;
    const char* confirmation;
    std::string message;
    UINT focus;
  };
  // The first row also has a mismatched confirmation but only the length message appears, so
  // length is checked first; the third row's all-lower-case password passes length and
  // confirmation and is refused by the rule.
  const Case cases[] = {
      {"Ab1", "Zz9", "Please enter at least 8 characters in the Password field.", 1000},
      {"abcdefgh", "abcdefgX", LoadText(108), 1012},
      {"abcdefgh", "abcdefgh", LoadText(125) + "\n\n" + LoadText(132), 1000},
      {"Abcdefg1", "Abcdefg1", "", 0},
  };
  for (const Case& test : cases) {
    // The dialog is built with a profile path rather than a user name.
    CChoosePasswordDlg dialog(GString("/home/alice/alice.epf"), nullptr);
    std::string shown;
    QWidget* focus = nullptr;
    WhenModalOpens([&](QWidget*) {
      dialog.SetDlgItemText(CChoosePasswordDlg::kPassword, test.password);
      dialog.SetDlgItemText(CChoosePasswordDlg::kConfirmation, test.confirmation);
      if (test.focus != 0) AnswerNextBox(shown);
      dialog.Command(IDOK);
      focus = dialog.focusWidget();
      if (dialog.isVisible()) dialog.Command(IDCANCEL);
    });
    const int result = dialog.DoModal();
    EXPECT_EQ(shown, test.message) << test.password;
    EXPECT_EQ(result, test.focus == 0 ? IDOK : IDCANCEL) << test.password;
    if (test.focus != 0) {
      EXPECT_EQ(focus, dialog.GetDlgItem(test.focus)) << test.password;
    } else {
      EXPECT_STREQ(dialog.GetPassword().Text(), test.password);
    }
  }
}

// The create dialog's fields in their order; each row breaks one rule with
// the fields before it valid.
TEST(CreateProfileDialog, ChecksInOrder) {
  EnsureTestApplication();
  enginetest::TempFolder folder;
  struct Case {
    const char* reference;
    const char* name;
    const char* password;
    const char* confirmation;
    const char* code;
    std::string message;
    UINT focus;
  };
  // Each row breaks one field, in order: a seven-digit reference, an empty name, a four-character
  // password, a mismatched confirmation, a password without a capital, a thirteen-character code,
  // and finally a row that is all valid.
  const Case cases[] = {
      {"1234567", "bob", "Abcdefg1", "Abcdefg1", "ABCDEFGHIJKLMN", LoadText(160), 1069},
      {"12345678", "", "Abcdefg1", "Abcdefg1", "ABCDEFGHIJKLMN",
       "Please enter between 1 and 260 characters in the Username field.", 1021},
      {"12345678", "bob", "Abc1", "Abc1", "ABCDEFGHIJKLMN",
       "Please enter at least 8 characters in the Password field.", 1000},
      {"12345678", "bob", "Abcdefg1", "Abcdefg2", "ABCDEFGHIJKLMN", LoadText(108), 1012},
      {"12345678", "bob", "abcdefg1", "abcdefg1", "ABCDEFGHIJKLMN", LoadText(125) + "\n\n" + LoadText(132), 1000},
      {"12345678", "bob", "Abcdefg1", "Abcdefg1", "ABCDEFGHIJKLM", LoadText(161), 1070},
      {"12345678", "bob", "Abcdefg1", "Abcdefg1", "ABCDEFGHIJKLMN", "", 0},
  };
  for (const Case& test : cases) {
    // kWithCodes is the mode whose checks include the reference and authorization fields tested in
    // these rows.
    CCreateProfileDlg dialog(CCreateProfileDlg::kWithCodes, false, GString(""), nullptr);
    std::string shown;
    QWidget* focus = nullptr;
    WhenModalOpens([&](QWidget*) {
      dialog.SetDlgItemText(CCreateProfileDlg::kReference, test.reference);
      dialog.SetDlgItemText(CCreateProfileDlg::kName, test.name);
      // The location is a folder that exists, so every row gets past the location check, which
      // comes last.
      dialog.SetDlgItemText(CCreateProfileDlg::kLocation, folder.Path().c_str());
      dialog.SetDlgItemText(CCreateProfileDlg::kPassword, test.password);
      dialog.SetDlgItemText(CCreateProfileDlg::kConfirmation, test.confirmation);
      dialog.SetDlgItemText(CCreateProfileDlg::kAuthorization, test.code);
      if (test.focus != 0) AnswerNextBox(shown);
      dialog.Command(IDOK);
      focus = dialog.focusWidget();
      if (dialog.isVisible()) dialog.Command(IDCANCEL);
    });
    const int result = dialog.DoModal();
    EXPECT_EQ(shown, test.message) << test.reference << " " << test.name << " " << test.code;
    if (test.focus != 0) {
      EXPECT_EQ(focus, dialog.GetDlgItem(test.focus)) << test.message;
    } else {
      EXPECT_EQ(result, IDOK);
      // The profile path is the location joined with the name and the .epf extension.
      EXPECT_EQ(std::string(dialog.GetProfilePath().Text()), folder.Path() + "bob.epf");
      EXPECT_FALSE(dialog.IsOnToken()) << "no token is present";
      EXPECT_TRUE(dialog.GetDlgItem(CCreateProfileDlg::kToken)->isHidden());
    }
  }
}

// A missing location is offered for creation: No keeps the dialog open,
// Yes makes the folder; an empty location is refused first.
TEST(CreateProfileDialog, LocationIsCheckedLast) {
  EnsureTestApplication();
  enginetest::TempFolder folder;
  // Two levels below the temporary folder; the Yes row expects the dialog to close with a profile
  // inside it, so both levels must be made.
  const std::string missing = folder.Path() + "new/profiles";
  struct Case {
    std::string location;
    int answer;
    std::string message;
    bool closes;
  };
  // Worked rows: a location of two spaces counts as empty and gets a plain message. No leaves the
  // dialog open. The last row asks for a folder under an existing file, so Yes is given but
  // creating it fails and a second box appears.
  const Case cases[] = {
      {"  ", IDOK, LoadText(2150), false},
      {missing, IDNO, "The profile location " + missing + " doesn't exist. Do you want to create it?", false},
      {missing, IDYES, "The profile location " + missing + " doesn't exist. Do you want to create it?", true},
      {folder.Path() + "bob.epf/x", IDYES, LoadText(2149), false},
  };
  // Makes bob.epf a file so that the last row's folder cannot be created beneath it.
  folder.Write("bob.epf", "a file where a folder is asked for");
  for (const Case& test : cases) {
    // kWithoutCodes has no reference or authorization field, so only name, location and passwords
    // are filled.
    CCreateProfileDlg dialog(CCreateProfileDlg::kWithoutCodes, true, GString(""), nullptr);
    std::vector<std::string> shown;
    std::string title;
    WhenModalOpens([&](QWidget*) {
      title = dialog.windowTitle().toStdString();
      dialog.SetDlgItemText(CCreateProfileDlg::kName, "bob");
      dialog.SetDlgItemText(CCreateProfileDlg::kLocation, test.location.c_str());
      dialog.SetDlgItemText(CCreateProfileDlg::kPassword, "Abcdefg1");
      dialog.SetDlgItemText(CCreateProfileDlg::kConfirmation, "Abcdefg1");
      std::function<void(QWidget*)> answer = [&](QWidget* modal) {
        auto* box = dynamic_cast<MessageBoxWindow*>(modal);
        if (box == nullptr) return;
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("text")))
          shown.push_back(label->text().toStdString());
        // A box that only has OK has no IDNO or IDYES button, so the click falls back to OK.
        QPushButton* button = box->GetButton(test.answer);
        if (button == nullptr) button = box->GetButton(IDOK);
        // Only the failing Yes row expects a second box, the error after the creation attempt, so
        // only that row queues the answer again.
        if (test.answer == IDYES && !test.closes) WhenModalOpens(answer);
        button->click();
      };
      WhenModalOpens(answer);
      dialog.Command(IDOK);
      if (dialog.isVisible()) dialog.Command(IDCANCEL);
    });
    const int result = dialog.DoModal();
    EXPECT_EQ(title, "Recover Corvask Profile");
    ASSERT_FALSE(shown.empty()) << test.location;
    // Only the last box is compared; for the failing Yes row that is the error, not the question
    // before it.
    EXPECT_EQ(shown.back(), test.message) << test.location;
    EXPECT_EQ(result, test.closes ? IDOK : IDCANCEL) << test.location;
    if (test.closes) {
      EXPECT_EQ(std::string(dialog.GetProfilePath().Text()), missing + "/bob.epf");
    }
  }
}

// The card holder's dialog: the field checks in order, with the content
// checks switched off by validateCardnumber=0 and the lengths still in
// force.
TEST(SecuritySetupDialog, ChecksInOrderAndValidateCardnumberKeepsTheLengths) {
  EnsureTestApplication();
  struct Case {
    const char* config;
    const char* temporary;
    const char* card;
    const char* name;
    const char* password;
    const char* confirmation;
    std::string message;
    UINT focus;
  };
  // The third row shows that validateCardnumber=0 still demands 16 digits, and the last row, which
  // sets it, passes with the other fields valid.
  const Case cases[] = {
      {"", "1234567", "1234567812345678", "bob", "Abcdefg1", "Abcdefg1",
       "Please enter exactly 8 digits in the Temporary Password field.", 1007},
      {"", "12345678", "123456781234567", "bob", "Abcdefg1", "Abcdefg1",
       "Please enter exactly 16 digits in the Card Number field.", 1008},
      {"validateCardnumber=0\n", "12345678", "123", "bob", "Abcdefg1", "Abcdefg1",
       "Please enter exactly 16 digits in the Card Number field.", 1008},
      {"", "12345678", "1234567812345678", "", "Abcdefg1", "Abcdefg1",
       "Please enter between 1 and 260 characters in the Username field.", 1021},
      {"", "12345678", "1234567812345678", "bob", "Abcdefg1", "Abcdefg", LoadText(108), 1012},
      {"", "12345678", "1234567812345678", "bob", "ABCDEFG1", "ABCDEFG1", LoadText(124) + "\n\n" + LoadText(132),
       1000},
      {"validateCardnumber=0\n", "12345678", "1234567812345678", "bob", "Abcdefg1", "Abcdefg1", "", 0},
  };
  for (const Case& test : cases) {
    enginetest::TempFolder folder;
    // A fresh folder and config for each row, so validateCardnumber applies only to the rows that
    // contain it.
    folder.Write("corvask.ini", std::string("[Velgrade]\n") + test.config);
    CSecuritySetupDlg dialog(GString((folder.Path() + "corvask.ini").c_str()), nullptr);
    std::string shown;
    QWidget* focus = nullptr;
    bool fieldsHidden = false;
    WhenModalOpens([&](QWidget*) {
      // Both extra fields are expected hidden in every row, whatever the config holds.
      fieldsHidden = dialog.GetDlgItem(CSecuritySetupDlg::kField2)->isHidden() &&
                     dialog.GetDlgItem(CSecuritySetupDlg::kField3)->isHidden();
      // The first three fields are typed key by key so their validators filter them as a user's
      // keys would; the password fields are set directly.
      QTest::keyClicks(dialog.GetDlgItem(CSecuritySetupDlg::kTemporaryPassword), test.temporary);
      QTest::keyClicks(dialog.GetDlgItem(CSecuritySetupDlg::kCardNumber), test.card);
      QTest::keyClicks(dialog.GetDlgItem(CSecuritySetupDlg::kName), test.name);
      dialog.SetDlgItemText(CSecuritySetupDlg::kPassword, test.password);
      dialog.SetDlgItemText(CSecuritySetupDlg::kConfirmation, test.confirmation);
      if (test.focus != 0) AnswerNextBox(shown);
      dialog.Command(IDOK);
      focus = dialog.focusWidget();
      if (dialog.isVisible()) dialog.Command(IDCANCEL);
    });
    const int result = dialog.DoModal();
    EXPECT_TRUE(fieldsHidden);
    EXPECT_EQ(shown, test.message) << test.temporary << " " << test.card << " " << test.name;
    if (test.focus != 0) {
      EXPECT_EQ(focus, dialog.GetDlgItem(test.focus)) << test.message;
    } else {
      EXPECT_EQ(result, IDOK);
      EXPECT_STREQ(dialog.GetCardNumber().Text(), test.card);
      EXPECT_STREQ(dialog.GetTemporaryPassword().Text(), test.temporary);
      EXPECT_FALSE(dialog.IsOnToken());
    }
  }
}

// Sets PATH for the life of the object.
class PathForTest {
 public:
  // An unset PATH is saved as an empty string, so the destructor then sets PATH to empty instead
  // of removing it.
  explicit PathForTest(const std::string& path) : saved_(getenv("PATH") != nullptr ? getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~PathForTest() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// Opening empties dbgStr.log; Generate Log writes the lines once; Trace
// Route appends to the same file what the tracer found on PATH printed, or
// a line saying none is installed.
TEST(DiagnosticDialog, GenerateLogThenTraceRouteAppend) {
  EnsureTestApplication();
  struct Case {
    bool withTracer;
    std::string traced;
  };
  const Case cases[] = {
      {true, "fake route to 127.0.0.1\n\n\n"},
      {false, "Trace Route: neither traceroute nor tracepath is installed on this computer.\n\n\n"},
  };
  for (const Case& test : cases) {
    enginetest::TempFolder folder;
    enginetest::TempFolder tools;
    if (test.withTracer) {
      // The script echoes its second argument, so the appended output shows the target that the
      // dialog passed to the tracer.
      tools.Write("tracepath", "#!/bin/sh\necho \"fake route to $2\"\n");
      chmod((tools.Path() + "tracepath").c_str(), 0755);
    }
    // PATH is narrowed to the tools folder alone, so in the row without the script neither tracer
    // can be found; the old PATH comes back when path leaves scope at the end of each iteration.
    PathForTest path(tools.Path());
    // An older log is written first so that the reading taken at open shows the dialog emptied it.
    folder.Write("dbgStr.log", "an older log\n");
    const std::deque<GString> lines{GString("Velgrade: @2026-12-13 05:00.01 second\n"),
                                    GString("Velgrade: @2026-12-13 05:00.00 first\n")};
    std::string folderPath = folder.Path();
    // Path() ends with a separator, and the dialog is handed the folder without it; the expected
    // message puts it back before dbgStr.log.
    folderPath.pop_back();
    CDiagnosticDlg dialog(
        lines, GString(folderPath.c_str()), [] { return GString("127.0.0.1"); }, nullptr);
    std::string atOpen;
    std::string afterLog;
    std::string shown;
    bool generateEnabled = true;
    bool traceEnabled = true;
    WhenModalOpens([&](QWidget*) {
      atOpen = folder.Read("dbgStr.log");
      // Only one box is answered here, the success report that Generate Log shows.
      AnswerNextBox(shown);
      dialog.Command(CDiagnosticDlg::kGenerateLog);
      afterLog = folder.Read("dbgStr.log");
      generateEnabled = dialog.GetDlgItem(CDiagnosticDlg::kGenerateLog)->isEnabled();
      dialog.Command(CDiagnosticDlg::kTraceRoute);
      traceEnabled = dialog.GetDlgItem(CDiagnosticDlg::kTraceRoute)->isEnabled();
      dialog.Command(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(atOpen, "");
    // The lines are written in deque order, followed by a blank line.
    EXPECT_EQ(afterLog, std::string(lines[0].Text()) + lines[1].Text() + "\n\n");
    EXPECT_EQ(shown, "Successfully generated the log file: \n " + folder.Path() + "dbgStr.log");
    // Each button is expected to be disabled after its one use, so each action runs once per
    // dialog.
    EXPECT_FALSE(generateEnabled);
    EXPECT_FALSE(traceEnabled);
    EXPECT_EQ(folder.Read("dbgStr.log"), afterLog + test.traced) << "appended to the same file";
  }
}

TEST(DiagnosticDialog, ALogFileThatCannotBeOpenedClosesTheDialog) {
  EnsureTestApplication();
  const std::deque<GString> lines;
  CDiagnosticDlg dialog(
      lines, GString("/nonexistent/folder"), [] { return GString(); }, nullptr);
  std::string shown;
  // Queued before DoModal because the error box is the first modal to open.
  AnswerNextBox(shown);
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(shown, "Cannot open log file.");
}

TEST(DialogWithPrompt, ZeroTextLeavesZeroBytesBehind) {
  GString secret("Secret123");
  // The pointer is taken before the wipe so that the same memory can be checked afterwards.
  const char* buffer = secret.Text();
  CDialogWithPrompt::ZeroText(secret);
  EXPECT_TRUE(secret.IsEmpty());
  EXPECT_EQ(secret.Text(), buffer) << "the buffer stays with the string until it is freed";
  // Nine is the length of "Secret123", so every byte that held the text must now be zero.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(buffer[i], '\0') << i;
}

// A buffer ZeroText handed to the observer, read while its string still
// owned it.
struct Wiped {
  const char* buffer;
  size_t length;
  // True when every byte of the range was zero at the moment the observer was called; a
  // zero-length call counts as zero.
  bool zero;
};
// Filled by NoteWipe and cleared just before each dialog is destroyed, so only that dialog's wipes
// are counted.
std::vector<Wiped> g_wiped;

// Checks the bytes at once, while the buffer is still owned by its string, and records the address
// and length for matching later.
void NoteWipe(const char* buffer, size_t length) {
  bool zero = true;
  for (size_t i = 0; i < length; ++i) zero = zero && buffer[i] == '\0';
  g_wiped.push_back({buffer, length, zero});
}

// Types fields into dialog, accepts it, then lets it go: each buffer that
// held() names (the copies the dialog hands out) and every other secret it
// kept (secrets in all, the confirmations among them) is zero by then.
template <class D>
void ExpectSecretsWipedWhenGone(std::unique_ptr<D> dialog,
                                const std::vector<std::pair<UINT, const char*>>& fields,
                                const std::function<std::vector<const GString*>(const D&)>& held,
                                size_t secrets) {
  // Fields are set and OK is sent from within the modal loop; the DoModal assertion below requires
  // the dialog to accept them.
  WhenModalOpens([&](QWidget*) {
    for (const auto& [control, text] : fields) dialog->SetDlgItemText(control, text);
    dialog->Command(IDOK);
  });
  ASSERT_EQ(dialog->DoModal(), IDOK);
  std::vector<std::pair<const char*, size_t>> copies;
  // Address and size are recorded while the dialog still owns the strings; after reset they are
  // only compared, never read.
  for (const GString* copy : held(*dialog)) copies.emplace_back(copy->Text(), copy->Size());
  g_wiped.clear();
  // The observer is installed only around the reset, so only wipes done while the dialog is
  // destroyed are counted.
  const CDialogWithPrompt::ZeroObserver previous = CDialogWithPrompt::SetZeroObserver(NoteWipe);
  dialog.reset();
  // The previous observer is restored so later code sees the hook as it was.
  CDialogWithPrompt::SetZeroObserver(previous);
  size_t nonEmpty = 0;
  for (const Wiped& wiped : g_wiped) {
    EXPECT_TRUE(wiped.zero);
    // Empty strings may be wiped as well but hold no text, so only non-empty wipes are counted
    // against secrets.
    if (wiped.length != 0) ++nonEmpty;
  }
  EXPECT_EQ(nonEmpty, secrets);
  for (const auto& [buffer, length] : copies) {
    ASSERT_NE(length, 0u);
    bool found = false;
    // A copy is matched by both address and length, so a wipe of another buffer that held the same
    // text does not count.
    for (const Wiped& wiped : g_wiped) found = found || (wiped.buffer == buffer && wiped.length == length);
    EXPECT_TRUE(found) << "a password copy was freed without being wiped";
  }
}

// Each dialog gets just the fields it needs for OK to close it. The last argument counts every
// secret it holds, for example three for change password: old, new and the confirmation.
TEST_F(LoginListTest, EveryPasswordDialogWipesItsSecretsWhenItGoes) {
  enginetest::TempFolder location;
  SCOPED_TRACE("log in (101)");
  // One secret, the password; this dialog has no confirmation field.
  ExpectSecretsWipedWhenGone<CLoginDialog>(
      std::make_unique<CLoginDialog>(GString(Config().c_str()), nullptr),
      {{CLoginDialog::kPassword, "Secret-101"}},
      [](const CLoginDialog& d) { return std::vector<const GString*>{&d.GetPassword()}; }, 1);
  SCOPED_TRACE("change password (131)");
  ExpectSecretsWipedWhenGone<CChangePasswordDlg>(
      std::make_unique<CChangePasswordDlg>(GString("alice"), nullptr),
      {{CChangePasswordDlg::kOldPassword, "Oldpass12"},
       {CChangePasswordDlg::kNewPassword, "Newpass12"},
       {CChangePasswordDlg::kConfirmation, "Newpass12"}},
      [](const CChangePasswordDlg& d) {
        return std::vector<const GString*>{&d.GetOldPassword(), &d.GetNewPassword()};
      },
      3);
  SCOPED_TRACE("choose password (160)");
  ExpectSecretsWipedWhenGone<CChoosePasswordDlg>(
      std::make_unique<CChoosePasswordDlg>(GString("/home/alice/alice.epf"), nullptr),
      {{CChoosePasswordDlg::kPassword, "Abcdefg1"}, {CChoosePasswordDlg::kConfirmation, "Abcdefg1"}},
      [](const CChoosePasswordDlg& d) { return std::vector<const GString*>{&d.GetPassword()}; }, 2);
  SCOPED_TRACE("create profile (163)");
  // Three secrets: the authorization code, the password and its confirmation; the reference, name
  // and location are not counted.
  ExpectSecretsWipedWhenGone<CCreateProfileDlg>(
      std::make_unique<CCreateProfileDlg>(CCreateProfileDlg::kWithCodes, false, GString(""), nullptr),
      {{CCreateProfileDlg::kReference, "12345678"},
       {CCreateProfileDlg::kName, "bob"},
       {CCreateProfileDlg::kLocation, location.Path().c_str()},
       {CCreateProfileDlg::kPassword, "Abcdefg1"},
       {CCreateProfileDlg::kConfirmation, "Abcdefg1"},
       {CCreateProfileDlg::kAuthorization, "ABCDEFGHIJKLMN"}},
      [](const CCreateProfileDlg& d) {
        return std::vector<const GString*>{&d.GetAuthorizationCode(), &d.GetPassword()};
      },
      3);
}

}  // namespace

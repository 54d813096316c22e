/*
 * Builds the log-in dialog's profile combo. Each item's text is a title, and its item data is a
 * full path or a token profile name; AddProfile, ListTokenProfiles, GetListedPaths and
 * RememberList all work on that data. OnInitDialog fills the combo from corvask.ini and defers
 * CheckToken to the event loop. OnOK stores the chosen data and the typed password, then rewrites
 * the remembered keys around the selection. password_ is zeroed before each replacement and on
 * destruction.
 */
#include "app/CLoginDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <unistd.h>

#include "common/MessageIds.h"
#include "credentials/SignOnManager.h"
#include "engine/ProfileLong.h"
#include "framework/Application.h"
#include "platform/DebugOutput.h"
#include "platform/Profile.h"

using common::kMsgInsertToken;
using common::kMsgNoProfileOnToken;
using common::kMsgProfileFileFilter;
using common::kMsgSelectProfileTitle;
using credentials::SignOnManager;
using engine::GetProfileStringLongText;
using engine::WriteProfileStringLong;
using framework::Application;
using platform::IDOK;
using platform::MB_OKCANCEL;
using platform::OutputDebugStringA;
using platform::WritePrivateProfileStringA;

namespace app {

namespace {

constexpr char kCorvaskSection[] = "Corvask Settings";
// Number of remembered keys, LastProfile and LastProfile1 to LastProfile4, which RememberList
// writes on each OK.
constexpr int kRemembered = 5;

// The wait cursor while the token is queried.
class WaitCursor {
 public:
  // Push and pop of the override cursor are tied to scope, so every early return inside that scope
  // restores the cursor.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

GString ToGString(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // Passing the byte count keeps the whole UTF-8 text, whatever bytes it holds.
  return GString(bytes.constData(), bytes.size());
}

// The key of list entry `digit` (0: plain LastProfile).
GString KeyOf(int digit) {
  GString key("LastProfile");
  // Appends a single character, so only digits 0 to 9 give a digit suffix; KeyOf(3) is
  // "LastProfile3".
  if (digit != 0) key += static_cast<char>('0' + digit);
  return key;
}

// A profile file that may be used: an existing file, not a folder and not
// read-only.
bool IsUsableProfile(const QString& path) {
  const QFileInfo info(path);
  // access with W_OK tests whether this process may write the file, using the path in local
  // file-name encoding.
  return info.exists() && info.isFile() && access(QFile::encodeName(path).constData(), W_OK) == 0;
}

// "Security Profiles (*.epf)|*.epf||" as a file dialog's filter.
QString ToNameFilter(const GString& filter) {
  const QString text = QString::fromUtf8(filter.Text());
  // Only the descriptive first part is kept, because QFileDialog takes its pattern from inside the
  // parentheses. An empty filter text gives an empty name filter.
  const QStringList parts = text.split(QLatin1Char('|'), Qt::SkipEmptyParts);
  return parts.isEmpty() ? QString() : parts.first();
}

}  // namespace

CLoginDialog::CLoginDialog(const GString& configFile, QWidget* parent)
    : CDialogWithPrompt(kTemplate, kDescription, parent),
      configFile_(configFile),
      tokenSupport_(SignOnManager::IsTokenConfigured(configFile)) {}

CLoginDialog::~CLoginDialog() {
  // Both the stored copy and the edit's text are cleared.
  ZeroText(password_);
  ClearControl(kPassword);
}

bool CLoginDialog::OnInitDialog() {
  CDialogWithPrompt::OnInitDialog();
  // AddProfile sorts each entry by title and selects it, so the read order only matters for
  // selection: the plain key, read last, ends up selected if it is usable. A path listed twice is
  // selected again rather than added twice.
  for (int digit : {4, 3, 2, 1, 0}) {
    GString path = GetProfileStringLongText(configFile_.Text(), kCorvaskSection, KeyOf(digit).Text(), "");
    if (!path.IsEmpty()) AddProfile(QString::fromUtf8(path.Text()));
  }
  if (auto* password = qobject_cast<QLineEdit*>(GetDlgItem(kPassword))) {
    QObject::connect(password, &QLineEdit::textChanged, this, [this] { EnableOk(); });
  }
  EnableOk();
  GotoDlgCtrl(kPassword);
  // Deferred with a zero timeout, so the token query and its message boxes start only after
  // OnInitDialog returns and the event loop runs.
  if (tokenSupport_) QTimer::singleShot(0, this, [this] { CheckToken(); });
  return true;
}

void CLoginDialog::CheckToken() {
  // The token state is read again after each OK in the message box. A failed query ends the loop
  // without a message. The profile count is read only when the token is present. A present token
  // with zero profiles asks with kMsgNoProfileOnToken; a removed token asks with kMsgInsertToken.
  for (;;) {
    int removed = 1;
    int count = 0;
    {
      // The wait cursor goes out of scope before any message box, so the normal cursor shows while
      // the user answers.
      WaitCursor wait;
      if (!SignOnManager::IsTokenRemoved(removed)) return;
      if (removed == 0 && !SignOnManager::GetNumTokenProfiles(count)) return;
    }
    if (removed == 0 && count > 0) {
      ListTokenProfiles(count);
      return;
    }
    if (!AskForToken(removed != 0 ? kMsgInsertToken : kMsgNoProfileOnToken)) return;
  }
}

bool CLoginDialog::AskForToken(UINT text) {
  return Application::Get().MessageBox(LoadText(text).Text(), MB_OKCANCEL) == IDOK;
}

void CLoginDialog::ListTokenProfiles(int count) {
  auto* list = qobject_cast<QComboBox*>(GetDlgItem(kProfileList));
  if (list == nullptr) return;
  // Walks backwards so removals do not shift items not yet visited. Entries whose data does not
  // end in ".epf" (any case) are dropped.
  for (int i = list->count() - 1; i >= 0; --i) {
    if (!list->itemData(i).toString().endsWith(QStringLiteral(".epf"), Qt::CaseInsensitive)) list->removeItem(i);
  }
  for (int i = 0; i < count; ++i) {
    GString name;
    // Names that cannot be read are skipped. Each name is both the text and the data. The
    // selection moves on each pass, so the last readable name ends selected, and a repeated name
    // only reselects its entry.
    if (!SignOnManager::GetTokenProfileName(i, name)) continue;
    const QString text = QString::fromUtf8(name.Text());
    int index = list->findData(text);
    if (index < 0) {
      list->addItem(text, text);
      index = list->count() - 1;
    }
    list->setCurrentIndex(index);
  }
}

QStringList CLoginDialog::GetListedPaths() const {
  QStringList paths;
  if (auto* list = qobject_cast<QComboBox*>(GetDlgItem(kProfileList))) {
    for (int i = 0; i < list->count(); ++i) paths << list->itemData(i).toString();
  }
  return paths;
}

void CLoginDialog::AddProfile(const QString& path) {
  auto* list = qobject_cast<QComboBox*>(GetDlgItem(kProfileList));
  // A missing, folder or non-writable path is ignored without a message.
  if (list == nullptr || !IsUsableProfile(path)) return;
  int index = list->findData(path);
  if (index < 0) {
    const QString title = QFileInfo(path).completeBaseName();
    index = 0;
    while (index < list->count() && list->itemText(index).compare(title, Qt::CaseInsensitive) <= 0) ++index;
    list->insertItem(index, title, path);
  }
  list->setCurrentIndex(index);
}

void CLoginDialog::EnableOk() {
  if (QWidget* ok = GetDlgItem(IDOK)) ok->setEnabled(!GetDlgItemText(kPassword).IsEmpty());
}

bool CLoginDialog::OnCommand(UINT id) {
  if (id != kBrowse) return CDialogWithPrompt::OnCommand(id);
  Browse();
  return true;
}

void CLoginDialog::Browse() {
  QFileDialog chooser(this, QString::fromUtf8(LoadText(kMsgSelectProfileTitle).Text()));
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setNameFilter(ToNameFilter(LoadText(kMsgProfileFileFilter)));
  chooser.setDefaultSuffix(QStringLiteral("epf"));
  const GString start =
      GetProfileStringLongText(configFile_.Text(), kCorvaskSection, "DefaultProfileLocation", "");
  // The configured folder is used only when it is writable; otherwise QFileDialog picks its own
  // start folder.
  if (IsWritableFolder(start)) chooser.setDirectory(QString::fromUtf8(start.Text()));
  if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty()) {
    AddProfile(chooser.selectedFiles().first());
  }
  // Focus returns to the password field whether or not a file was chosen.
  GotoDlgCtrl(kPassword);
}

void CLoginDialog::OnOK() {
  auto* list = qobject_cast<QComboBox*>(GetDlgItem(kProfileList));
  ZeroText(password_);
  password_ = GetDlgItemText(kPassword);
  if (password_.IsEmpty()) {
    GotoDlgCtrl(kPassword);
    return;
  }
  // A current index of -1 means the combo is empty or has nothing selected.
  if (list == nullptr || list->currentIndex() < 0) {
    GotoDlgCtrl(kProfileList);
    return;
  }
  profile_ = ToGString(list->currentData().toString());
  // The list is written only on a completed OK, before the dialog ends.
  RememberList(list->currentIndex());
  EndDialog(IDOK);
}

void CLoginDialog::RememberList(int selection) {
  const QStringList paths = GetListedPaths();
  for (int i = 0; i < kRemembered; ++i) {
    // The selected entry goes to LastProfile, and entry 0 takes the selected entry's number;
    // others keep theirs. With selection 2 and paths [A,B,C]: A goes to LastProfile2, B to
    // LastProfile1, C to LastProfile, and LastProfile3 and LastProfile4 get null.
    const GString key = KeyOf(i == selection ? 0 : i == 0 ? selection : i);
    const GString value = i < paths.size() ? ToGString(paths[i]) : GString();
    // Positions past the end of the list pass null, not an empty string.
    const char* written = i < paths.size() ? value.Text() : nullptr;
    // The long-value writer also drops a continued old value; it does not
    // create a missing file, which the plain writer does. A list that cannot
    // be remembered does not stop the log-in.
    if (!WriteProfileStringLong(configFile_.Text(), kCorvaskSection, key.Text(), written) &&
        !WritePrivateProfileStringA(kCorvaskSection, key.Text(), written, configFile_.Text())) {
      // A failed write is only logged, and the log-in goes on.
      OutputDebugStringA("Velgrade: the list of profiles could not be written to corvask.ini\n");
    }
  }
}

}  // namespace app

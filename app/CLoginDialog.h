#pragma once

#include <QStringList>

#include "app/CDialogWithPrompt.h"
#include "common/GString.h"

namespace app {

// The log-in dialog (template 101).
//
// The profile list holds the profiles last used: the keys LastProfile4 to
// LastProfile1 and then LastProfile of section "Corvask Settings", each
// whose file still exists as a writable file, sorted by file title with the
// plain key's profile selected. "Browse..." adds an .epf file. OK is enabled
// while a password is typed; OK with a profile chosen writes the list back
// so that the chosen profile becomes LastProfile and the profile that was
// there takes the chosen entry's number, then closes. Cancel writes
// nothing. The password is overwritten with zero bytes when the dialog is
// destroyed.
//
// Token support is on when corvask.ini names a token library
// (CryptokiLibraryNT, CryptokiLibrary95 or CryptokiLibrary16 of section
// "Corvask Settings", read once the session library accepts the file when
// the dialog is made). Then the dialog looks for a token once, right after
// it opens: without a token, or without a profile on it, it asks the user
// to insert one (OK looks again, Cancel goes on without a token); with
// profiles on the token, they replace the entries that are not .epf files
// and the last one is chosen.
class CLoginDialog : public CDialogWithPrompt {
 public:
  static constexpr UINT kTemplate = 101;
  static constexpr UINT kProfileList = 1026;
  static constexpr UINT kBrowse = 1028;
  static constexpr UINT kPassword = 1002;
  static constexpr UINT kDescription = 1064;

  // configFile: the corvask.ini whose LastProfile keys fill the list.
  CLoginDialog(const GString& configFile, QWidget* parent);
  ~CLoginDialog() override;

  bool HasTokenSupport() const { return tokenSupport_; }
  const GString& GetProfile() const { return profile_; }
  const GString& GetPassword() const { return password_; }
  // The full paths of the list's entries in their order.
  QStringList GetListedPaths() const;

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id) override;
  // Needs a password and a chosen profile; the focus goes to what is
  // missing.
  void OnOK() override;

 private:
  // Adds path when its file is usable (or selects it when listed).
  void AddProfile(const QString& path);
  void Browse();
  void EnableOk();
  // The one look for a token after opening.
  void CheckToken();
  // Asks the user with string `text` to insert a token; true to look again.
  bool AskForToken(UINT text);
  // Lists the count profiles of the token in place of the non-.epf entries.
  void ListTokenProfiles(int count);
  // Writes the list back to the LastProfile keys around the selection.
  void RememberList(int selection);

  GString configFile_;
  bool tokenSupport_;
  GString profile_;
  GString password_;
};

}  // namespace app

#pragma once

#include "common/GString.h"
#include "framework/Dialog.h"

// The log-in dialog (template 101): the profile list holds the profiles
// last used, "Browse..." adds another, and OK needs a profile and a
// password. The password is overwritten when the dialog is destroyed.
class CLoginDialog : public Dialog {
 public:
  // configFile: the corvask.ini whose LastProfile keys fill the list.
  CLoginDialog(const GString& configFile, QWidget* parent);
  ~CLoginDialog() override;

  const GString& GetProfile() const { return profile_; }
  const GString& GetPassword() const { return password_; }

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id) override;
  // Needs a password and a chosen profile; the focus goes to what is
  // missing.
  void OnOK() override;

 private:
  void AddProfile(const GString& path);

  GString configFile_;
  GString profile_;
  GString password_;
};

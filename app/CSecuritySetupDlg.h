#pragma once

#include "app/CDialogWithPrompt.h"
#include "common/GString.h"

namespace app {

// The card holder's enrollment dialog "Security Profile Setup" (template
// 141) of the financial edition.
//
// The temporary password, card number and customer fields take only what
// the validation library lets through ("#" only in the temporary
// password). OK checks, in this order: the temporary password's length
// (default exactly 8, text 140) and content; the card number's length
// (default exactly 16, text 150) and content; customer fields #2 and #3
// (their lengths come from the library only) and content; the user name,
// 1 to 260 characters (text 151); the password, at least 8 (text 162); the
// confirmation; the password rule for "<program>/<user name>". The key
// validateCardnumber = 0 of section "Velgrade" skips the content checks of
// the card number and customer fields, never their lengths. The secrets
// are overwritten with zero bytes when the dialog is destroyed.
class CSecuritySetupDlg : public CDialogWithPrompt {
 public:
  static constexpr UINT kTemplate = 141;
  static constexpr UINT kTemporaryPassword = 1007;
  static constexpr UINT kCardNumber = 1008;
  static constexpr UINT kField2 = 1009;
  static constexpr UINT kField3 = 1010;
  static constexpr UINT kName = 1021;
  static constexpr UINT kPassword = 1000;
  static constexpr UINT kConfirmation = 1012;
  static constexpr UINT kToken = 1098;

  // configFile: the corvask.ini holding validateCardnumber.
  CSecuritySetupDlg(const GString& configFile, QWidget* parent);
  ~CSecuritySetupDlg() override;

  const GString& GetTemporaryPassword() const { return temporaryPassword_; }
  const GString& GetCardNumber() const { return cardNumber_; }
  const GString& GetField2() const { return field2_; }
  const GString& GetField3() const { return field3_; }
  const GString& GetName() const { return name_; }
  const GString& GetPassword() const { return password_; }
  bool IsOnToken() const { return onToken_; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(framework::DataExchange& exchange) override;
  void OnOK() override;

 private:
  void ZeroSecrets();
  // The length and (unless skipped) content checks of one card field.
  void CheckCardField(framework::DataExchange& exchange, UINT control, const GString& text, int length,
                      UINT message, bool checkContent);

  GString configFile_;
  GString temporaryPassword_;
  GString cardNumber_;
  GString field2_;
  GString field3_;
  GString name_;
  GString password_;
  GString confirmation_;
  bool onToken_ = false;
};

}  // namespace app

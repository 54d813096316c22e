#pragma once

#include "app/CDialogWithPrompt.h"
#include "common/GString.h"

namespace app {

// The dialog that creates or recovers a profile: template 163 with the
// reference number and authorization code, 164 without them (the command
// line gave them).
//
// OK checks, in this order: the reference number has 8 characters (text
// 160) and passes the field's content rule; the user name has 1 to 260
// characters (text 151); the password has at least 8 (text 162); the
// confirmation equals it; the password passes the rule for location/name;
// the authorization code has 14 characters (text 161). Then the location:
// empty is refused (text 2150); a folder that does not exist or cannot be
// written is offered for creation (question 2148); a folder that cannot be
// made is refused (text 2149). The passwords and the code are overwritten
// with zero bytes when the dialog is destroyed.
class CCreateProfileDlg : public CDialogWithPrompt {
 public:
  static constexpr UINT kWithCodes = 163;
  static constexpr UINT kWithoutCodes = 164;
  static constexpr UINT kReference = 1069;
  static constexpr UINT kAuthorization = 1070;
  static constexpr UINT kName = 1021;
  static constexpr UINT kLocation = 1022;
  static constexpr UINT kBrowse = 1071;
  static constexpr UINT kPassword = 1000;
  static constexpr UINT kConfirmation = 1012;
  static constexpr UINT kToken = 1098;

  // templateId: kWithCodes or kWithoutCodes; configFile: the corvask.ini
  // whose DefaultProfileLocation is offered.
  CCreateProfileDlg(UINT templateId, bool recover, const GString& configFile, QWidget* parent);
  ~CCreateProfileDlg() override;

  const GString& GetReferenceNumber() const { return reference_; }
  const GString& GetAuthorizationCode() const { return authorization_; }
  const GString& GetName() const { return name_; }
  const GString& GetLocation() const { return location_; }
  const GString& GetPassword() const { return password_; }
  bool IsOnToken() const { return onToken_; }
  // location/name.epf, or .tkn on a token.
  GString GetProfilePath() const;

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id) override;
  void DoDataExchange(framework::DataExchange& exchange) override;
  void OnOK() override;

 private:
  void ShowTokenBox();
  void Browse();
  // The location check after the fields; false keeps the dialog open.
  bool CheckLocation();
  void ZeroSecrets();

  bool recover_;
  GString configFile_;
  GString reference_;
  GString authorization_;
  GString name_;
  GString location_;
  GString password_;
  GString confirmation_;
  bool onToken_ = false;
};

}  // namespace app

#pragma once

#include "app/CDialogWithPrompt.h"
#include "common/GString.h"

namespace app {

// The settings dialog (template 140): the inactivity time-out in minutes
// and the local port.
//
// The time-out list runs from string-table entry 2115 to entry 2116 (each
// kept within 5..30, both 5 and 30 when the first exceeds the second) and
// opens with the key timeout of section "Velgrade" selected when it is
// listed. OK refuses a time-out outside entries 2115..2116 (5 and 30 at
// most) with message 2112 and a port outside entries 2117..2118 (1 and
// 65535 at most) with message 2113; both boxes carry the information icon.
// The dialog writes nothing: the command that opens it saves the values.
class CSettingsDlg : public CDialogWithPrompt {
 public:
  static constexpr UINT kTemplate = 140;
  static constexpr UINT kTimeoutList = 1005;
  static constexpr UINT kPort = 1006;
  static constexpr UINT kTimeoutLabel = 1072;

  // configFile: the corvask.ini whose timeout key is shown; port and
  // timeoutMinutes: the engine's current values.
  CSettingsDlg(const GString& configFile, int port, int timeoutMinutes, QWidget* parent);

  int GetPort() const { return port_; }
  int GetTimeoutMinutes() const { return timeoutMinutes_; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(framework::DataExchange& exchange) override;

 private:
  void FillTimeoutList();

  GString configFile_;
  int port_;
  int timeoutMinutes_;
};

}  // namespace app

#include "app/CSettingsDlg.h"

#include <QComboBox>
#include <algorithm>
#include <cstdlib>

#include "framework/DataExchange.h"
#include "platform/Profile.h"

using framework::DataExchange;
using platform::GetPrivateProfileIntA;
using platform::MB_ICONINFORMATION;

namespace app {

namespace {

constexpr UINT kDescription = 1015;
constexpr UINT kTimeoutLow = 2115;
constexpr UINT kTimeoutHigh = 2116;
constexpr UINT kPortLow = 2117;
constexpr UINT kPortHigh = 2118;
constexpr UINT kTimeoutRefused = 2112;
constexpr UINT kPortRefused = 2113;
constexpr UINT kTimeoutLabelText = 2139;
constexpr int kShortestTimeout = 5;
constexpr int kLongestTimeout = 30;
constexpr int kDefaultTimeout = 15;
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

int LoadNumber(UINT id) { return std::atoi(CDialogWithPrompt::LoadText(id).Text()); }

bool IsTimeout(int minutes) { return minutes >= kShortestTimeout && minutes <= kLongestTimeout; }

}  // namespace

CSettingsDlg::CSettingsDlg(const GString& configFile, int port, int timeoutMinutes, QWidget* parent)
    : CDialogWithPrompt(kTemplate, kDescription, parent),
      configFile_(configFile),
      port_(port),
      timeoutMinutes_(timeoutMinutes) {}

bool CSettingsDlg::OnInitDialog() {
  CDialogWithPrompt::OnInitDialog();
  FillTimeoutList();
  GotoDlgCtrl(kTimeoutList);
  return true;
}

void CSettingsDlg::FillTimeoutList() {
  int low = LoadNumber(kTimeoutLow);
  int high = LoadNumber(kTimeoutHigh);
  if (!IsTimeout(low)) low = kShortestTimeout;
  if (!IsTimeout(high)) high = kLongestTimeout;
  if (low > high) {
    low = kShortestTimeout;
    high = kLongestTimeout;
  }
  auto* list = qobject_cast<QComboBox*>(GetDlgItem(kTimeoutList));
  if (list == nullptr) return;
  for (int minutes = low; minutes <= high; ++minutes) list->addItem(QString::number(minutes));
  int current =
      static_cast<int>(GetPrivateProfileIntA("Velgrade", "timeout", kDefaultTimeout, configFile_.Text()));
  if (!IsTimeout(current)) current = kDefaultTimeout;
  list->setCurrentIndex(list->findText(QString::number(current), Qt::MatchStartsWith));
  GString label;
  label.Format(LoadText(kTimeoutLabelText).Text(), low, high);
  SetDlgItemText(kTimeoutLabel, label.Text());
}

void CSettingsDlg::DoDataExchange(DataExchange& exchange) {
  if (exchange.IsSaving()) {
    const int low = std::max(LoadNumber(kTimeoutLow), kShortestTimeout);
    const int high = std::min(LoadNumber(kTimeoutHigh), kLongestTimeout);
    exchange.Integer(kTimeoutList, timeoutMinutes_, low, high, LoadText(kTimeoutRefused).Text(),
                     MB_ICONINFORMATION);
  }
  const int lowPort = std::max(LoadNumber(kPortLow), kLowestPort);
  const int highPort = std::min(LoadNumber(kPortHigh), kHighestPort);
  exchange.Integer(kPort, port_, lowPort, highPort, LoadText(kPortRefused).Text(), MB_ICONINFORMATION);
}

}  // namespace app

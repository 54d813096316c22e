/*
 * Edits the inactivity time-out and the local port. FillTimeoutList builds the time-out choices
 * from two string-table numbers, falling back to 5 and 30 when either is out of range or they are
 * reversed, selects the configured value and writes the range into the label. DoDataExchange
 * checks the time-out only when saving and the port in both directions, each against string-table
 * bounds clamped to fixed limits. The chosen values stay in members for the caller to read.
 */
#include "app/CSettingsDlg.h"

#include <QComboBox>
#include <algorithm>
#include <cstdlib>

#include "common/MessageIds.h"
#include "framework/DataExchange.h"
#include "platform/Profile.h"

using common::kMsgPortHighest;
using common::kMsgPortLowest;
using common::kMsgPortOutOfRange;
using common::kMsgTimeoutHighest;
using common::kMsgTimeoutLabel;
using common::kMsgTimeoutLowest;
using common::kMsgTimeoutOutOfRange;
using framework::DataExchange;
using platform::GetPrivateProfileIntA;
using platform::MB_ICONINFORMATION;

namespace app {

namespace {

constexpr UINT kDescription = 1015;
constexpr int kShortestTimeout = 5;
constexpr int kLongestTimeout = 30;
constexpr int kDefaultTimeout = 15;
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

// atoi yields 0 for a missing or non-numeric entry, which then fails every range check.
int LoadNumber(UINT id) { return std::atoi(CDialogWithPrompt::LoadText(id).Text()); }

// Both ends inclusive: 5 and 30 pass, 4 and 31 do not.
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
  int low = LoadNumber(kMsgTimeoutLowest);
  int high = LoadNumber(kMsgTimeoutHighest);
  if (!IsTimeout(low)) low = kShortestTimeout;
  if (!IsTimeout(high)) high = kLongestTimeout;
  // Entries "20" and "10" would give an empty list, so both fall back to 5..30.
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
  // When the value is not in the list, findText returns -1 and nothing is selected.
  list->setCurrentIndex(list->findText(QString::number(current), Qt::MatchStartsWith));
  GString label;
  label.Format(LoadText(kMsgTimeoutLabel).Text(), low, high);
  SetDlgItemText(kTimeoutLabel, label.Text());
}

void CSettingsDlg::DoDataExchange(DataExchange& exchange) {
  if (exchange.IsSaving()) {
    // Entry 2115 is raised to at least 5 and entry 2116 lowered to at most 30; the message box
    // carries the information icon.
    const int low = std::max(LoadNumber(kMsgTimeoutLowest), kShortestTimeout);
    const int high = std::min(LoadNumber(kMsgTimeoutHighest), kLongestTimeout);
    exchange.Integer(kTimeoutList, timeoutMinutes_, low, high, LoadText(kMsgTimeoutOutOfRange).Text(),
                     MB_ICONINFORMATION);
  }
  // The port bounds are clamped the same way to 1..65535 and checked also when loading.
  const int lowPort = std::max(LoadNumber(kMsgPortLowest), kLowestPort);
  const int highPort = std::min(LoadNumber(kMsgPortHighest), kHighestPort);
  exchange.Integer(kPort, port_, lowPort, highPort, LoadText(kMsgPortOutOfRange).Text(), MB_ICONINFORMATION);
}

}  // namespace app

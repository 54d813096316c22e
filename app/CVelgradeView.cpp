#include "app/CVelgradeView.h"

#include <QLabel>
#include <QPlainTextEdit>

#include "app/CLoginDialog.h"
#include "credentials/SignOnManager.h"
#include "framework/Application.h"
#include "framework/Dialog.h"
#include "framework/ImagePainter.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "secure/ProxyInfo.h"
#include "secure/SecurityContextTable.h"

namespace {

constexpr UINT kIconControl = 1060;
constexpr UINT kStatusControl = 1002;
constexpr UINT kFirstFrame = 153;
constexpr int kFrames = 12;
constexpr int kSpinTicksAfterTraffic = 20;
constexpr UINT kLogIn = 32779;
constexpr UINT kLogOut = 32774;
constexpr UINT kErrorFromServer = 214;
constexpr UINT kInsecureFormAlert = 150;
constexpr UINT kSignedFormAlert = 166;

CVelgradeView* ViewOf(void* context) { return static_cast<CVelgradeView*>(context); }

void ShowEngineMessage(const char* text, void*, int kind) {
  const UINT icon = kind == kMessageInformation ? MB_ICONINFORMATION
                    : kind == kMessageWarning   ? MB_ICONEXCLAMATION
                                                : MB_ICONSTOP;
  Application::Get().MessageBox(text, MB_OK | icon);
}

void WriteLogLine(const char* line, void*) { OutputDebugStringA(line); }

bool PromptLogin(GString& profile, GString& password, void* context) {
  Velgrade* engine = ViewOf(context)->GetEngine();
  Application::BusyScope busy;
  CLoginDialog dialog(engine != nullptr ? engine->GetConfigFile() : GString(), ViewOf(context));
  if (dialog.DoModal() != IDOK) return false;
  profile = dialog.GetProfile();
  password = dialog.GetPassword();
  return true;
}

// The alert for a form sent without protection (150) or signed (166);
// true for Continue.
bool ConfirmSubmit(void* context, int signedForm) {
  Application::BusyScope busy;
  Dialog alert(signedForm ? kSignedFormAlert : kInsecureFormAlert, ViewOf(context));
  return alert.DoModal() == IDOK;
}

void ShowServerError(const GString& text, void* context) {
  Application::BusyScope busy;
  Dialog dialog(kErrorFromServer, ViewOf(context));
  if (!dialog.Create()) return;
  dialog.SetDlgItemText(1034, text.Text());
  dialog.DoModal();
}

}  // namespace

CVelgradeView::CVelgradeView(const GString& configFolder, const GString& chainProxyUrl, bool debug)
    : CNSFlexFormView(102),
      configFolder_(configFolder),
      chainProxyUrl_(chainProxyUrl),
      debug_(debug),
      watch_([this] { Messages().DeliverTimerNow(kPollTimer); }) {
  AddControl(kStatusControl, HorizontalFlex::Stretch(), VerticalFlex::Stretch());
}

CVelgradeView::~CVelgradeView() { Close(); }

EngineCallbacks CVelgradeView::MakeCallbacks(bool debug) {
  EngineCallbacks callbacks;
  callbacks.message = ShowEngineMessage;
  callbacks.log = debug ? WriteLogLine : nullptr;
  callbacks.loginPrompt = PromptLogin;
  callbacks.confirmSubmit = ConfirmSubmit;
  callbacks.serverError = ShowServerError;
  return callbacks;
}

void CVelgradeView::Close() {
  Messages().KillTimer(kPollTimer);
  watch_.Disarm();
  engine_.reset();
}

LRESULT CVelgradeView::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kStartupMessage) StartEngine();
  return 0;
}

void CVelgradeView::StartEngine() {
  engine_ = std::make_unique<Velgrade>(configFolder_.Text(), MakeCallbacks(debug_), this);
  engine_->SetTransactionFactory(ProxyInfo::GetFactory());
  SecurityContextTable::Install(*engine_);
  SignOnManager::Install(*engine_);
  if (!engine_->Start()) {
    engine_.reset();
    window()->close();
    return;
  }
  if (!chainProxyUrl_.IsEmpty()) engine_->FetchChainProxyFrom(chainProxyUrl_.Text());
  ShowStatus();
  Messages().SetTimer(kPollTimer, kPollPeriodMs);
  WatchEngineSockets();
}

void CVelgradeView::OnTimer(UINT id) {
  if (id != kPollTimer || engine_ == nullptr || busy_ != 0) return;
  ++busy_;
  const bool running = engine_->Poll(0, &stop_);
  --busy_;
  if (!running) {
    watch_.Disarm();
    window()->close();
    return;
  }
  ShowStatus();
  TurnIcon();
  WatchEngineSockets();
}

void CVelgradeView::WatchEngineSockets() {
  winsock::FdSet read;
  winsock::FdSet write;
  winsock::FdSet except;
  engine_->GetPollSockets(read, write, except);
  watch_.Watch(read, write, except);
}

void CVelgradeView::ShowStatus() {
  const int state = engine_->HasCredential() ? 1 : 0;
  if (state == shownLoginState_) return;
  shownLoginState_ = state;
  GString text = Velgrade::LoadMessage(105);
  GString name;
  if (state == 1 && SignOnManager::GetSignOnInfo(*engine_, name, 0)) text = Velgrade::LoadMessage(130, name.Text());
  SetDlgItemText(kStatusControl, text.Text());
}

void CVelgradeView::TurnIcon() {
  int secure = 0;
  int plain = 0;
  engine_->CountConnections(secure, plain);
  if (secure > plain) {
    spin_ = 1;
  } else if (spin_ == 0) {
    return;
  } else if (++spin_ > kSpinTicksAfterTraffic && iconFrame_ == 0) {
    spin_ = 0;
    return;
  }
  iconFrame_ = (iconFrame_ + 1) % kFrames;
  if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIconControl))) {
    icon->setPixmap(ImagePainter::LoadIcon(kFirstFrame + iconFrame_).pixmap(icon->size()));
  }
}

bool CVelgradeView::OnCommand(UINT id) {
  if (engine_ == nullptr) return false;
  if (id == kLogIn) {
    Application::BusyScope busy;
    engine_->EnsureSignedOn();
    return true;
  }
  if (id == kLogOut) {
    Application::BusyScope busy;
    engine_->SignOff(0, nullptr);
    return true;
  }
  return false;
}

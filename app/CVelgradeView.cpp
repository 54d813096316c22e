/*
 * Runs the main form around the engine. On the start-up message it puts the browser settings back,
 * creates the browser supervisor and then the engine, handles a command-line enrollment or the
 * first-run choice, and starts the poll timer; the socket watch can also fire that timer at once.
 * Each tick watches the browser, polls the engine with the busy counter raised, rebuilds the
 * log-in sentence when needed and turns the icon. Commands open their modal dialogs under a busy
 * scope. The engine calls back into static handlers, which receive the view as their context
 * pointer.
 */
#include "app/CVelgradeView.h"

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <strings.h>

#include "app/CAboutDlg.h"
#include "app/CChangePasswordDlg.h"
#include "app/CChoosePasswordDlg.h"
#include "app/CCreateProfileDlg.h"
#include "app/CDiagnosticDlg.h"
#include "app/CInitialSetupDlg.h"
#include "app/CLoginDialog.h"
#include "app/CMainFrame.h"
#include "app/CRegistrationErrorDlg.h"
#include "app/CSecuritySetupDlg.h"
#include "app/CServerErrorDlg.h"
#include "app/CSettingsDlg.h"
#include "app/CVelgradeApp.h"
#include "app/ConsoleEnrollment.h"
#include "app/ConsoleFrontEnd.h"
#include "app/LogRing.h"
#include "browser/CrashRecovery.h"
#include "common/MessageIds.h"
#include "common/ScopedCount.h"
#include "credentials/CardText.h"
#include "credentials/EnrollmentManager.h"
#include "credentials/SignOnManager.h"
#include "engine/ProfileLong.h"
#include "framework/Application.h"
#include "framework/Dialog.h"
#include "framework/ImagePainter.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"
#include "secure/ProxyInfo.h"
#include "secure/SecurityContextTable.h"

namespace winsock = platform::winsock;
using browser::BrowserStartOptions;
using browser::BrowserSupervisor;
using browser::RecoverBrowserSettingsAtStart;
using common::kMsgCannotDeleteFile;
using common::kMsgIconsRotate;
using common::kMsgLoggedIn;
using common::kMsgLoggedOut;
using common::kMsgLoggingIn;
using common::kMsgNotLoggedIn;
using common::kMsgPasswordChanged;
using common::kMsgProfileAlreadyExists;
using common::kMsgProfileCreationInProgress;
using common::kMsgRegistrationCompleted;
using common::kMsgRegistrationFailed;
using common::kMsgSettingsUpdated;
using common::kMsgSingleLoginChangePassword;
using common::kMsgSingleLoginLogOut;
using common::kMsgSingleLoginStatus;
using common::ScopedCount;
using credentials::CardText;
using credentials::EnrollmentManager;
using credentials::SignOnManager;
using engine::EngineCallbacks;
using engine::GetProfileStringLongText;
using engine::kMessageInformation;
using engine::kMessageWarning;
using engine::Velgrade;
using framework::Application;
using framework::LPARAM;
using framework::LRESULT;
using framework::WPARAM;
using platform::GetProgramFolder;
using platform::IDCANCEL;
using platform::IDOK;
using platform::IDYES;
using platform::MB_ICONEXCLAMATION;
using platform::MB_ICONINFORMATION;
using platform::MB_ICONQUESTION;
using platform::MB_ICONSTOP;
using platform::MB_OK;
using platform::MB_YESNO;
using platform::OutputDebugStringA;
using platform::WritePrivateProfileStringA;
using secure::ProxyInfo;
using secure::SecurityContextTable;

namespace app {

namespace {

constexpr int kFrames = CVelgradeApp::kIconFrames;
// At the 50 ms poll period, 20 ticks keep the icon turning for about one second after secure
// traffic stops.
constexpr int kSpinTicksAfterTraffic = 20;
constexpr UINT kLogIn = 32779;
constexpr UINT kLogOut = 32774;
constexpr UINT kChangePassword = 32776;
constexpr UINT kAddUser = 32804;
constexpr UINT kRecoverUser = 32801;
constexpr UINT kSettings = 32775;
constexpr UINT kAbout = 57664;
constexpr char kSection[] = "Velgrade";
constexpr char kCorvaskSection[] = "Corvask Settings";

// The context handed to the engine in CreateEngine is this view, so every static callback casts it
// back here.
CVelgradeView* ViewOf(void* context) { return static_cast<CVelgradeView*>(context); }

GString Text(UINT id) { return Velgrade::LoadMessage(id); }

}  // namespace

CVelgradeView::CVelgradeView(const GString& configFolder, const GString& chainProxyUrl, bool debug)
    : CNSFlexFormView(102),
      configFolder_(configFolder),
      chainProxyUrl_(chainProxyUrl),
      debug_(debug),
      watch_([this] { Messages().DeliverTimerNow(kPollTimer); }) {
  AddControl(kStatusControl, HorizontalFlex::Stretch(), VerticalFlex::Stretch());
}

CVelgradeView::~CVelgradeView() {
  // Close deletes the engine first, so the supervisor ends the program only after the engine is
  // gone.
  Close();
  if (supervisor_ != nullptr) supervisor_->EndOfProgram();
}

EngineCallbacks CVelgradeView::MakeCallbacks() const {
  EngineCallbacks callbacks;
  callbacks.message = OnEngineMessage;
  callbacks.log = OnEngineLog;
  callbacks.loginPrompt = OnLoginPrompt;
  callbacks.request = OnRequest;
  callbacks.confirmSubmit = OnConfirmSubmit;
  callbacks.choosePassword = OnChoosePassword;
  callbacks.serverError = OnServerError;
  return callbacks;
}

void CVelgradeView::Close() {
  // Both tick sources are stopped before the engine is deleted: the timer, and the socket watch
  // that fires it early.
  Messages().KillTimer(kPollTimer);
  watch_.Disarm();
  engine_.reset();
}

bool CVelgradeView::IsBrowserRunning() const { return supervisor_ != nullptr && supervisor_->IsBrowserRunning(); }

void CVelgradeView::CreateSupervisor() {
  BrowserStartOptions options;
  if (CVelgradeApp* app = CVelgradeApp::Get()) {
    options.noSpawn = app->IsNoSpawn() ? 1 : 0;
    options.browserGiven = app->IsBrowserGiven() ? 1 : 0;
    options.browser = app->GetBrowser();
  }
  supervisor_ = std::make_unique<BrowserSupervisor>(browserHost_, options);
}

void CVelgradeView::StartBrowser() {
  if (engine_ == nullptr || supervisor_ == nullptr) return;
  supervisor_->SetInitialUrl(initialUrl_);
  supervisor_->StartBrowser(*engine_);
}

bool CVelgradeView::OnConfirmSubmit(void* context, int signedForm) {
  return BrowserSupervisor::ConfirmSubmitCallback(ViewOf(context)->supervisor_.get(), signedForm);
}

// Only the message id and wParam are used. A command goes through the main frame when the view
// sits in one; otherwise the view handles it itself.
LRESULT CVelgradeView::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message == kStartupMessage) OnStartup();
  if (message == kCommandMessage) {
    const UINT command = static_cast<UINT>(wParam);
    if (auto* frame = dynamic_cast<CMainFrame*>(window())) {
      frame->Command(command);
    } else {
      OnCommand(command);
    }
  }
  return 0;
}

void CVelgradeView::OnStartup() {
  // The supervisor must exist before the engine is started, because StartBrowser needs both of
  // them.
  RecoverBrowserSettingsAtStart();
  CreateSupervisor();
  // When the engine fails to start, CreateEngine has already asked the frame to close, and no
  // timer is set.
  if (!CreateEngine()) return;
  SetStatus(Text(kMsgNotLoggedIn));
  const bool enrolling = RunRequestedEnrollment();
  // An initial URL from the command line wins; the config file's initialBrowserURL is read only
  // when none was given.
  if (initialUrl_.IsEmpty()) {
    initialUrl_ = GetProfileStringLongText(engine_->GetConfigFile().Text(), kSection, "initialBrowserURL", "");
  }
  // A command-line create or recover suppresses both the automatic log-in and the first-run offer.
  if (!enrolling) {
    CVelgradeApp* app = CVelgradeApp::Get();
    const bool noSpawn = app != nullptr && app->IsNoSpawn();
    // The first-run dialog appears only when the config file names no last profile and the app
    // reports its config beside the program.
    if (FindLastProfile(engine_->GetConfigFile().Text()).IsEmpty() && app != nullptr &&
        app->IsConfigBesideProgram()) {
      OfferFirstRun();
      // Cancelling the first-run dialog deletes the engine; returning here keeps the timer and the
      // socket watch from touching it.
      if (engine_ == nullptr) return;
    } else if (noSpawn) {
      StartBrowser();
    } else {
      // The log-in is posted rather than called, so it runs after start-up returns and still
      // passes the enable checks in OnCommand.
      Messages().PostMessage(kCommandMessage, kLogIn);
    }
  }
  Messages().SetTimer(kPollTimer, kPollPeriodMs);
  WatchEngineSockets();
}

bool CVelgradeView::CreateEngine() {
  // The view is passed as the callbacks' context.
  engine_ = std::make_unique<Velgrade>(configFolder_.Text(), MakeCallbacks(), this);
  engine_->SetTransactionFactory(ProxyInfo::GetFactory());
  SecurityContextTable::Install(*engine_);
  SignOnManager::Install(*engine_);
  if (!engine_->Start()) {
    // A failed start leaves engine_ null, which every later tick and command checks for.
    engine_.reset();
    PostFrameClose();
    return false;
  }
  if (!chainProxyUrl_.IsEmpty()) engine_->FetchChainProxyFrom(chainProxyUrl_.Text());
  if (CMainFrame* frame = dynamic_cast<CMainFrame*>(window())) frame->UpdateIcon(false);
  return true;
}

bool CVelgradeView::RunRequestedEnrollment() {
  CVelgradeApp* app = CVelgradeApp::Get();
  // An empty command line means no enrollment was requested.
  if (app == nullptr || app->GetCommandLine().Text().IsEmpty()) return false;
  CommandLine::StartRequest request;
  app->GetCommandLine().ReadStartRequest(request);
  // The URL is taken before the operation is checked, so it applies even when no enrollment
  // follows.
  if (!request.initialBrowserUrl.IsEmpty()) initialUrl_ = request.initialBrowserUrl;
  const bool create = strcasecmp(request.operation.Text(), "create") == 0;
  const bool recover = strcasecmp(request.operation.Text(), "recover") == 0;
  // Returns true for create or recover even when a code is missing; the user then only sees no
  // enrollment, and the automatic log-in stays suppressed.
  if (app->IsFinancial() || (!create && !recover)) return false;
  if (!request.referenceNumber.IsEmpty() && !request.authorizationCode.IsEmpty()) {
    Enroll(create ? 1 : 0, request.referenceNumber, request.authorizationCode);
  }
  // The codes are wiped, not just dropped, once the enrollment has been handed on.
  request.Wipe();
  return true;
}

void CVelgradeView::OfferFirstRun() {
  CVelgradeApp* app = CVelgradeApp::Get();
  int chosen;
  {
    // The busy scope ends with the dialog, before any command is posted.
    Application::BusyScope busy;
    CInitialSetupDlg dialog(this);
    chosen = dialog.DoModal();
  }
  // A negative result from DoModal is treated the same as Cancel.
  if (chosen == IDCANCEL || chosen < 0) {
    PostFrameClose();
    engine_.reset();
    return;
  }
  if (app != nullptr && app->IsNoSpawn()) StartBrowser();
  // Any other dialog result maps to 0, and then no command is posted.
  const UINT command = chosen == static_cast<int>(CInitialSetupDlg::kCreate)    ? kAddUser
                       : chosen == static_cast<int>(CInitialSetupDlg::kRecover) ? kRecoverUser
                       : chosen == static_cast<int>(CInitialSetupDlg::kLogIn)   ? kLogIn
                                                                                : 0;
  if (command != 0) Messages().PostMessage(kCommandMessage, command);
}

GString CVelgradeView::FindLastProfile(const char* configFile) {
  for (const char* key : {"LastProfile", "LastProfile1", "LastProfile2", "LastProfile3", "LastProfile4"}) {
    GString path = GetProfileStringLongText(configFile, kCorvaskSection, key, "");
    // Values made only of blanks count as empty, so the search moves on to the next key.
    path.Trim();
    if (!path.IsEmpty()) return path;
  }
  return GString();
}

void CVelgradeView::PostFrameClose() {
  // The close is queued, so it runs after the current handler returns. Nothing happens when the
  // view is its own top-level window.
  if (QWidget* frame = window(); frame != nullptr && frame != this) {
    QMetaObject::invokeMethod(frame, "close", Qt::QueuedConnection);
  }
}

void CVelgradeView::OnTimer(UINT id) {
  if (id != kPollTimer) return;
  // The cursor is updated even on ticks that skip engine work, so it follows the busy state while
  // a dialog is open.
  ShowBusyCursor();
  // A modal dialog opened from inside the engine runs a nested event loop that can deliver this
  // timer again; the busy counter stops that tick from re-entering Poll.
  if (engine_ == nullptr || busy_ != 0) return;
  supervisor_->WatchBrowser();
  bool running = false;
  {
    ScopedCount busy(busy_);
    // Poll may set stop_ through the pointer, which decides the slower timer below.
    running = engine_->Poll(0, &stop_);
  }
  // A stopped engine ends the socket watch and closes the frame. With stop_ set the timer keeps
  // running, but at 2000 ms.
  if (!running) {
    watch_.Disarm();
    PostFrameClose();
    if (stop_ != 0) Messages().SetTimer(kPollTimer, kStoppedPeriodMs);
    return;
  }
  // In single-login mode the browser start is attempted on every tick.
  if (engine_->IsSingleLogin()) StartBrowser();
  UpdateStatus();
  TurnIcon();
  // The socket set is taken afresh after each poll, since the engine's sockets change from tick to
  // tick.
  WatchEngineSockets();
}

void CVelgradeView::ShowBusyCursor() {
  QWidget* frame = window();
  const Qt::CursorShape shape = IsBusy() ? Qt::BusyCursor : Qt::ArrowCursor;
  if (frame != nullptr && frame->cursor().shape() != shape) frame->setCursor(shape);
}

void CVelgradeView::WatchEngineSockets() {
  winsock::FdSet read;
  winsock::FdSet write;
  winsock::FdSet except;
  engine_->GetPollSockets(read, write, except);
  watch_.Watch(read, write, except);
}

void CVelgradeView::ShowStatusNow(const GString& text) {
  SetStatus(text);
  repaint();
}

void CVelgradeView::SetStatus(const GString& text) {
  statusText_ = text;
  SetDlgItemText(kStatusControl, statusText_.Text());
  GrowToShow(qobject_cast<QLabel*>(GetDlgItem(kStatusControl)));
}

void CVelgradeView::GrowToShow(QLabel* label) {
  if (label == nullptr || label->width() <= 0) return;
  // heightForWidth gives the height the wrapped text needs at the current width. The window grows
  // by exactly the shortfall, and never shrinks.
  const int missing = label->heightForWidth(label->width()) - label->height();
  if (missing <= 0) return;
  QWidget* frame = label->window();
  frame->setFixedHeight(frame->height() + missing);
}

void CVelgradeView::UpdateStatus() {
  const int state = engine_->HasCredential() ? 1 : 0;
  // shownLoginState_ holds 0 or 1 once a sentence has been built; kRebuildStatus matches neither,
  // so setting it forces one rebuild.
  if (state == shownLoginState_) return;
  const bool single = engine_->IsSingleLogin() != 0;
  GString name;
  // The browser is started only when sign-on info exists. everLoggedIn_ then lets a later log-off
  // say "logged out" rather than "not logged in".
  if (SignOnManager::GetSignOnInfo(*engine_, name, 0)) {
    StartBrowser();
    SetStatus(single ? Text(kMsgSingleLoginStatus)
                     : ConsoleFrontEnd::LoadWithInserts(kMsgLoggedIn, name, GString()) + Text(kMsgIconsRotate));
    everLoggedIn_ = true;
  } else {
    SetStatus(single ? Text(kMsgSingleLoginStatus) : Text(everLoggedIn_ ? kMsgLoggedOut : kMsgNotLoggedIn));
  }
  shownLoginState_ = state;
}

void CVelgradeView::TurnIcon() {
  int secure = 0;
  int plain = 0;
  engine_->CountConnections(secure, plain);
  CVelgradeApp* app = CVelgradeApp::Get();
  const int frame = app != nullptr ? app->GetIconFrame() : 0;
  // Secure connections outnumbering plain ones restart the count at 1 and turn one frame.
  if (secure > plain) {
    spin_ = 1;
  } else if (spin_ == 0) {
    return;
  } else if (++spin_ > kSpinTicksAfterTraffic && frame == 0) {
    spin_ = 0;
    ShowIconFrame(0, false);
    return;
  }
  // The modulo wraps the last frame back to frame 0.
  ShowIconFrame((frame + 1) % kFrames, true);
}

void CVelgradeView::ShowIconFrame(int frame, bool turning) {
  CVelgradeApp* app = CVelgradeApp::Get();
  if (app == nullptr) return;
  app->SetIconFrame(frame);
  if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIconControl))) {
    // The icon is scaled to the label's current size.
    icon->setPixmap(app->GetIcon(frame).pixmap(icon->size()));
  }
  if (CMainFrame* main = dynamic_cast<CMainFrame*>(window())) main->UpdateIcon(turning);
}

bool CVelgradeView::IsKnownCommand(UINT id) const {
  switch (id) {
    case kLogIn:
    case kLogOut:
    case kChangePassword:
    case kAddUser:
    case kRecoverUser:
    case kSettings:
    case kAbout:
      return true;
    default:
      return false;
  }
}

bool CVelgradeView::IsCommandEnabled(UINT id) const {
  switch (id) {
    case kLogIn:
    case kAddUser:
    case kRecoverUser:
      // Log-in and the two enrollment commands are refused while an enrollment runs or the busy
      // counter is raised.
      return engine_ != nullptr && !engine_->HasCredential() && !IsBusy();
    case kLogOut:
    case kChangePassword:
      // Log-out and password change check only the busy counter, so they stay enabled during an
      // enrollment.
      return engine_ != nullptr && engine_->HasCredential() && busy_ == 0;
    default:
      return true;
  }
}

bool CVelgradeView::OnCommand(UINT id) {
  // Returning false lets the caller treat the id as someone else's; a known but disabled command
  // is swallowed with true.
  if (!IsKnownCommand(id)) return false;
  if (!IsCommandEnabled(id)) return true;
  switch (id) {
    case kLogIn:
      LogIn();
      break;
    case kLogOut:
      LogOut();
      break;
    case kChangePassword:
      ChangePassword();
      break;
    case kAddUser:
      Enroll(1, GString(), GString());
      break;
    case kRecoverUser:
      Enroll(0, GString(), GString());
      break;
    case kSettings:
      ChangeSettings();
      break;
    case kAbout:
      ShowAbout();
      break;
    default:
      break;
  }
  return true;
}

void CVelgradeView::LogIn() {
  if (CVelgradeApp* app = CVelgradeApp::Get()) app->HideSplash();
  // The busy counter stays raised through EnsureSignedOn, which may open the log-in prompt, so
  // ticks skip engine work meanwhile.
  ScopedCount busy(busy_);
  engine_->EnsureSignedOn();
}

void CVelgradeView::LogOut() {
  if (engine_->IsSingleLogin()) {
    Application::Get().MessageBox(Text(kMsgSingleLoginLogOut).Text(), MB_OK | MB_ICONSTOP);
    return;
  }
  ScopedCount busy(busy_);
  engine_->SignOff(0, nullptr);
}

void CVelgradeView::ChangePassword() {
  GString name;
  if (!SignOnManager::GetSignOnInfo(*engine_, name, 0)) return;
  if (engine_->IsSingleLogin()) {
    Application::Get().MessageBox(Text(kMsgSingleLoginChangePassword).Text(), MB_OK | MB_ICONSTOP);
    return;
  }
  Application::BusyScope busy;
  CChangePasswordDlg dialog(name, this);
  if (dialog.DoModal() != IDOK) return;
  if (SignOnManager::ChangePassword(*engine_, dialog.GetOldPassword().Text(), dialog.GetNewPassword().Text())) {
    Application::Get().MessageBox(Text(kMsgPasswordChanged).Text(), MB_OK | MB_ICONINFORMATION);
  }
}

void CVelgradeView::ChangeSettings() {
  const int oldPort = engine_ != nullptr ? engine_->GetListenPort() : 0;
  // The engine keeps the time-out in seconds and the dialog shows minutes: 1800 s shows as 30 and
  // is written back as 30 × 60.
  const int timeout = engine_ != nullptr ? engine_->GetInactivityTimeout() / 60 : 0;
  const GString configFile = engine_ != nullptr ? engine_->GetConfigFile() : GString();
  Application::BusyScope busy;
  CSettingsDlg dialog(configFile, oldPort, timeout, this);
  if (dialog.DoModal() != IDOK) return;
  GString port;
  GString minutes;
  port.Format("%d", dialog.GetPort());
  minutes.Format("%d", dialog.GetTimeoutMinutes());
  // A failed write is only logged to the debug output; the engine's time-out is still changed
  // below.
  if (!WritePrivateProfileStringA(kSection, "port", port.Text(), configFile.Text()) ||
      !WritePrivateProfileStringA(kSection, "timeout", minutes.Text(), configFile.Text())) {
    OutputDebugStringA("Velgrade: the settings could not be written to corvask.ini\n");
  }
  // The message appears only when the port differs from the old one.
  if (dialog.GetPort() != oldPort) {
    Application::Get().MessageBox(Text(kMsgSettingsUpdated).Text(), MB_OK | MB_ICONINFORMATION);
  }
  if (engine_ != nullptr) engine_->SetInactivityTimeout(dialog.GetTimeoutMinutes() * 60);
}

void CVelgradeView::Enroll(int newProfile, const GString& referenceNumber, const GString& authorizationCode) {
  if (engine_ == nullptr) return;
  // The financial edition takes its own enrollment path.
  if (CVelgradeApp* app = CVelgradeApp::Get(); app != nullptr && app->IsFinancial()) {
    EnrollCardHolder(newProfile);
    return;
  }
  // Codes from the command line count only when both are present; otherwise the dialog asks for
  // them.
  const bool fromCommandLine = !referenceNumber.IsEmpty() && !authorizationCode.IsEmpty();
  Application::BusyScope busy;
  CCreateProfileDlg dialog(fromCommandLine ? CCreateProfileDlg::kWithoutCodes : CCreateProfileDlg::kWithCodes,
                           newProfile == 0, engine_->GetConfigFile(), this);
  GString path;
  do {
    if (dialog.DoModal() != IDOK) return;
    path = dialog.GetProfilePath();
  } while (newProfile != 0 && !MayReplaceProfile(path, dialog.GetName(), dialog.GetLocation()));
  const GString& reference = fromCommandLine ? referenceNumber : dialog.GetReferenceNumber();
  const GString& code = fromCommandLine ? authorizationCode : dialog.GetAuthorizationCode();
  // The flag is set before CreateUser, so a completion reported during the call still leaves it
  // cleared. A refused start clears it here.
  enrollmentRunning_ = true;
  if (!EnrollmentManager::CreateUser(*engine_, reference.Text(), code.Text(), dialog.GetPassword().Text(),
                                     path.Text(), newProfile, this, OnEnrollmentDone)) {
    enrollmentRunning_ = false;
  }
}

void CVelgradeView::EnrollCardHolder(int newProfile) {
  const GString configFile = engine_->GetConfigFile();
  // The folder runs up to and including the last '/': "/home/u/cfg/corvask.ini" gives
  // "/home/u/cfg/". With no '/', ReverseFind yields -1 and the folder is empty.
  GString folder = configFile.Left(configFile.ReverseFind('/') + 1);
  Application::BusyScope busy;
  CSecuritySetupDlg dialog(configFile, this);
  GString path;
  do {
    if (dialog.DoModal() != IDOK) return;
    // The extension follows where the profile is kept: ".tkn" on a token, ".epf" otherwise.
    path = folder + dialog.GetName() + (dialog.IsOnToken() ? ".tkn" : ".epf");
  } while (newProfile != 0 && !MayReplaceProfile(path, dialog.GetName(), folder));
  GString cardText = CardText::Compose(dialog.GetCardNumber(), dialog.GetField2(), dialog.GetField3());
  const bool sent =
      engine_ != nullptr && EnrollmentManager::SendRegistration(*engine_, dialog.GetTemporaryPassword().Text(),
                                                                cardText.Text(), dialog.GetPassword().Text(),
                                                                path.Text(), newProfile, OnEnrollmentDone, this);
  // The card text is zeroed whether or not the registration was sent.
  CDialogWithPrompt::ZeroText(cardText);
  if (!sent) {
    Application::Get().MessageBox(Text(kMsgRegistrationFailed).Text(), MB_OK | MB_ICONSTOP);
    return;
  }
  enrollmentRunning_ = true;
  SetStatus(Text(kMsgProfileCreationInProgress));
}

bool CVelgradeView::MayReplaceProfile(const GString& path, const GString& name, const GString& location) {
  // When no file exists at the path there is nothing to replace.
  if (access(path.Text(), F_OK) != 0) return true;
  const GString question = ConsoleFrontEnd::LoadWithInserts(kMsgProfileAlreadyExists, name, location);
  if (Application::Get().MessageBox(question.Text(), MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
  // Only a successful delete allows the replacement; a failure reports the path and has the dialog
  // shown again.
  if (unlink(path.Text()) == 0) return true;
  const GString failure = ConsoleFrontEnd::LoadWithInserts(kMsgCannotDeleteFile, path, GString());
  Application::Get().MessageBox(failure.Text(), MB_OK | MB_ICONSTOP);
  return false;
}

void CVelgradeView::OnEnrollmentDone(int success, const char* text1, const char* text2, void* context) {
  CVelgradeView* view = ViewOf(context);
  // Cleared first, so the commands become enabled again whatever the outcome.
  view->enrollmentRunning_ = false;
  if (success) {
    Application::Get().MessageBox(Text(kMsgRegistrationCompleted).Text(), MB_OK | MB_ICONINFORMATION);
    if (view->engine_ != nullptr)
      ConsoleEnrollment::RememberProfile(view->engine_->GetConfigFile().Text(), text1);
    view->StartBrowser();
    return;
  }
  Application::BusyScope busy;
  // Null failure texts are shown as empty strings.
  CRegistrationErrorDlg dialog(GString(text1 != nullptr ? text1 : ""), GString(text2 != nullptr ? text2 : ""),
                               view);
  dialog.DoModal();
}

void CVelgradeView::ShowAbout() {
  Application::BusyScope busy;
  CAboutDlg dialog(engine_ != nullptr ? engine_->GetProductVersion() : GString(), this);
  dialog.DoModal();
}

void CVelgradeView::ShowDiagnostics() {
  Application::BusyScope busy;
  CDiagnosticDlg dialog(
      LogRing::Lines(), GetProgramFolder(),
      [this] { return engine_ != nullptr ? engine_->GetOwnAddress() : GString(); }, this);
  dialog.DoModal();
}

void CVelgradeView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Only a left double-click with Ctrl held opens the diagnostics; any other double-click goes to
  // the base class.
  if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier) != 0) {
    ShowDiagnostics();
    return;
  }
  CNSFlexFormView::mouseDoubleClickEvent(event);
}

void CVelgradeView::OnEngineMessage(const char* text, void*, int kind) {
  // Any kind other than information or warning shows the stop icon.
  const UINT icon = kind == kMessageInformation ? MB_ICONINFORMATION
                    : kind == kMessageWarning   ? MB_ICONEXCLAMATION
                                                : MB_ICONSTOP;
  Application::Get().MessageBox(text, MB_OK | icon);
}

void CVelgradeView::OnEngineLog(const char* line, void* context) {
  CVelgradeView* view = ViewOf(context);
  // Lines reach the debug output only in debug mode, but always go into the log ring.
  if (view != nullptr && view->debug_) OutputDebugStringA(line);
  LogRing::Add(line);
}

bool CVelgradeView::OnLoginPrompt(GString& profile, GString& password, void* context) {
  CVelgradeView* view = ViewOf(context);
  // Both outputs are cleared first, so a cancelled prompt leaves them empty. The old password is
  // wiped before it is emptied.
  profile.Empty();
  password.Wipe();
  password.Empty();
  const GString configFile = view->engine_ != nullptr ? view->engine_->GetConfigFile() : GString();
  {
    Application::BusyScope busy;
    CLoginDialog dialog(configFile, view);
    if (dialog.DoModal() != IDOK) return false;
    profile = dialog.GetProfile();
    password = dialog.GetPassword();
  }
  view->SetStatus(Text(kMsgLoggingIn));
  // The status is forced to rebuild on the next tick, and the repaint shows "logging in" now,
  // while the engine still holds the thread.
  view->shownLoginState_ = kRebuildStatus;
  view->repaint();
  return true;
}

void CVelgradeView::OnRequest(const char*, const char*, const BinData&, void* context) {
  // Every request forces the status to be rebuilt on the next tick.
  ViewOf(context)->shownLoginState_ = kRebuildStatus;
}

bool CVelgradeView::OnChoosePassword(const char* prompt, GString& password, void* context) {
  password.Wipe();
  password.Empty();
  Application::BusyScope busy;
  CChoosePasswordDlg dialog(GString(prompt != nullptr ? prompt : ""), ViewOf(context));
  if (dialog.DoModal() != IDOK) return false;
  password = dialog.GetPassword();
  return true;
}

void CVelgradeView::OnServerError(const GString& text, void* context) {
  QWidget* main = Application::Get().GetMainWindow();
  // The main window is disabled for as long as the dialog is open, then enabled again.
  if (main != nullptr) main->setEnabled(false);
  {
    Application::BusyScope busy;
    CServerErrorDlg dialog(text, ViewOf(context));
    dialog.DoModal();
  }
  if (main != nullptr) main->setEnabled(true);
}

}  // namespace app

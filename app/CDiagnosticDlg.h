#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>

#include "common/GString.h"
#include "framework/Dialog.h"

namespace app {

// The diagnostic dialog (template 161): opening it empties dbgStr.log in
// the given folder; "Generate Log" writes the engine's latest log lines to
// it, "Trace Route" appends the route to the engine's own address as
// traceroute or tracepath report it (or a line saying neither is
// installed). Each button works once. A log file that cannot be opened is
// reported (text 2132) and closes the dialog.
class CDiagnosticDlg : public framework::Dialog {
 public:
  static constexpr UINT kTemplate = 161;
  static constexpr UINT kGenerateLog = 1066;
  static constexpr UINT kTraceRoute = 1067;
  static constexpr char kLogName[] = "dbgStr.log";

  using AddressFunction = std::function<GString()>;

  // lines: the log lines to save, newest first (the caller keeps them
  // alive while the dialog is open); folder: where dbgStr.log is written,
  // without a trailing '/'; addressOf: asked for the address whose route is
  // traced when Trace Route is pressed (empty: none).
  CDiagnosticDlg(const std::deque<GString>& lines, const GString& folder, AddressFunction addressOf,
                 QWidget* parent);

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id) override;

 private:
  struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
  };

  GString LogPath() const;
  // Opens the log file with mode; on failure shows text 2132, closes the
  // dialog and returns false.
  bool OpenLog(const char* mode);
  void GenerateLog();
  void TraceRoute();
  // Runs the first installed route tracer with its output appended to the
  // open log; false when none could be started.
  bool RunTracer();

  const std::deque<GString>& lines_;
  GString folder_;
  AddressFunction addressOf_;
  std::unique_ptr<FILE, FileCloser> log_;
};

}  // namespace app

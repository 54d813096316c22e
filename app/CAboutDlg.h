#pragma once

#include "common/GString.h"
#include "framework/Dialog.h"

namespace app {

// The About box (template 100): the product version the engine holds in
// control 1080 and one line per module of the program: the executable
// (1002), velgres (1005), cvsesn32 (1004) and cvfile32 (1006).
class CAboutDlg : public framework::Dialog {
 public:
  // productVersion: the engine's version text (empty without an engine).
  CAboutDlg(const GString& productVersion, QWidget* parent);

  // The line of one module: "name:\t1.2.3.4, date" for a loaded module with
  // a version (the date of its file in the format of string 117),
  // text 113 for a loaded module without one, empty when it is not loaded.
  // path: the module's file; empty when it is not loaded.
  static GString DescribeModule(const GString& name, const GString& path);

 protected:
  bool OnInitDialog() override;

 private:
  GString productVersion_;
};

}  // namespace app

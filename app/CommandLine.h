#pragma once

#include "common/GString.h"

namespace app {

// The program's command line as one text, and the options found in it.
//
// Options are found by searching the text anywhere, letter case included:
// "-v" (or "-V") also inside a longer word, "-nospawn", "-browser=" followed
// by a path in double quotes or angle brackets, and the switches of a
// start request ("-initialbrowserurl=", "-referencenumber=",
// "-authorizationcode=", "-operation="), each taking the text after "=" up
// to white space.
class CommandLine {
 public:
  // The longest values kept; longer values are cut.
  static constexpr int kValueLimit = 1023;
  static constexpr int kOperationLimit = 29;

  // What a command line or a parameter file asks of the start: an
  // enrollment and the page the browser opens first. The codes are secrets:
  // Wipe overwrites them, and the destructor calls it.
  struct StartRequest {
    GString referenceNumber;
    GString authorizationCode;
    GString operation;
    GString initialBrowserUrl;
    ~StartRequest() { Wipe(); }
    void Wipe();
  };

  // text: the raw line; white space at both ends is dropped.
  explicit CommandLine(const GString& text);

  // Arguments 1 to argc-1 joined by single blanks; an argument that is
  // empty or holds white space is put in double quotes, for a switch
  // ("-name=value") its value only.
  static GString Join(int argc, char** argv);

  const GString& Text() const { return text_; }
  bool AsksForVersion() const;
  bool AsksForNoSpawn() const;
  // The path of "-browser=" in double quotes; false (path empty) when the
  // option is missing or its value is neither quoted nor bracketed.
  bool GetBrowser(GString& quotedPath) const;
  // The first word: the text between the first pair of double quotes when
  // the line begins with one, else the text up to white space.
  GString GetFirstWord() const;
  // The text after `name` up to white space, cut to limit; empty when the
  // switch is missing.
  GString GetSwitch(const char* name, int limit) const;
  // The start request: from the parameter file when the first word does not
  // begin with "-" and names a readable file (its section "Velgrade", keys
  // "referencenumber", "authorizationcode", "operation" and
  // "initialbrowserurl"; switches on the line are then ignored), else from
  // the switches. True when a parameter file was read.
  bool ReadStartRequest(StartRequest& request) const;

 private:
  GString text_;
};

}  // namespace app

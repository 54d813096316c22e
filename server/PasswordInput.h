#pragma once

#include <string>

// Reads a password (or other secrets) for the admin tool from a file or from
// standard input, never from the command line. A password is the first line
// (without its line end). Holders wipe what they read with Wipe before it
// goes away.
class PasswordInput {
 public:
  // False with a message in error when the source cannot be read or gives an
  // empty password.
  static bool FromFile(const std::string& path, std::string& password, std::string& error);
  static bool FromStandardInput(std::string& password, std::string& error);

  // The whole text (at most 4096 bytes) of a file or of standard input, for
  // several secrets given one a line. False with a message in error when the
  // source cannot be read.
  static bool AllFromFile(const std::string& path, std::string& text, std::string& error);
  static bool AllFromStandardInput(std::string& text, std::string& error);

  // Overwrites the characters, then empties the string.
  static void Wipe(std::string& password);

 private:
  static bool TakeFirstLine(std::string& text, std::string& password, std::string& error);
};

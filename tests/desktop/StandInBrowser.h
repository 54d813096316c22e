#pragma once

#include <string>

#include "tests/browser/BrowserTestSupport.h"

// Makes the test's Windows folder look like a desktop whose browser is
// Internet Explorer without a proxy, started with command (quoted as a
// Windows command line). Returns the registry file holding its settings.
std::string InstallStandInBrowser(const TestWindowsFolder& folder, const std::string& command);

#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace velgradetest {

// True where every check must run: in CI (CI=true) and under scripts/test.sh,
// which sets VELGRADE_NO_SKIP. A developer's partial run may skip.
inline bool EveryCheckMustRun() {
  const char* ci = std::getenv("CI");
  const char* noSkip = std::getenv("VELGRADE_NO_SKIP");
  return (ci != nullptr && std::strcmp(ci, "true") == 0) || (noSkip != nullptr && *noSkip != '\0');
}

inline ::testing::TestPartResult::Type CannotRunResult() {
  return EveryCheckMustRun() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

inline std::string CannotRunText(const std::string& reason) {
  return EveryCheckMustRun() ? "the check cannot run here: " + reason : reason;
}

}  // namespace velgradetest

// Ends a test whose check cannot run here, giving the reason: a skip, or a
// fatal failure where every check must run.
#define VELGRADE_SKIP_OR_FAIL(reason) \
  return GTEST_MESSAGE_(velgradetest::CannotRunText(reason).c_str(), velgradetest::CannotRunResult())

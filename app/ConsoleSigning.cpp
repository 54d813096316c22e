/*
 * Keeps one process-wide signed-form answer, set from the command line through SetAnswer and read
 * by Confirm on each engine callback. With kAsk, Confirm prints a prompt on standard error and
 * reads the answer line from the context's FILE.
 */
#include "app/ConsoleSigning.h"

#include <atomic>
#include <cstring>
#include <strings.h>

#include "app/ConsoleFrontEnd.h"

namespace app {

namespace {

// Atomic so that SetAnswer and Confirm may run on different threads without a data race. It starts
// as kAsk, so signed forms are prompted for until an answer is set.
std::atomic<ConsoleSigning::Answer> g_answer{ConsoleSigning::Answer::kAsk};

}  // namespace

bool ConsoleSigning::ParseAnswer(const char* value, Answer& answer) {
  if (value == nullptr) return false;
  if (std::strcmp(value, "yes") == 0) {
    answer = Answer::kYes;
  } else if (std::strcmp(value, "no") == 0) {
    answer = Answer::kNo;
  } else if (std::strcmp(value, "ask") == 0) {
    answer = Answer::kAsk;
  } else {
    return false;
  }
  return true;
}

void ConsoleSigning::SetAnswer(Answer answer) { g_answer = answer; }

bool ConsoleSigning::IsYes(const char* line) {
  return line != nullptr && (strcasecmp(line, "y") == 0 || strcasecmp(line, "yes") == 0);
}

bool ConsoleSigning::Confirm(void* context, int signedForm) {
  if (signedForm == 0) return true;
  Answer answer = g_answer;
  // A fixed answer never prompts: kYes submits, and kNo declines without printing the notice
  // below.
  if (answer != Answer::kAsk) return answer == Answer::kYes;
  FILE* input = context != nullptr ? static_cast<FILE*>(context) : stdin;
  std::fputs("velgrade: Submit Signed Form? The form will be signed with your private key. [y/n] ", stderr);
  GString line;
  bool yes = ConsoleFrontEnd::ReadLine(input, line) && IsYes(line.Text());
  if (!yes) std::fputs("velgrade: the signed form was not submitted.\n", stderr);
  return yes;
}

}  // namespace app

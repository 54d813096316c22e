/*
 * Routes message boxes to an installed hook, or prints them to standard error and answers with the
 * box's first button.
 */
#include "platform/MessageBox.h"

#include <cstdio>

namespace platform {

namespace {

MessageBoxHook g_hook = nullptr;
void* g_hookContext = nullptr;

int DefaultButton(UINT type) {
  // The low four bits hold the button set and the icon and other flags above them are ignored, so
  // MB_YESNO | MB_ICONQUESTION gives IDYES.
  switch (type & 0x0F) {
    case MB_YESNOCANCEL:
    case MB_YESNO:
      return IDYES;
    case MB_RETRYCANCEL:
      return IDRETRY;
    default:
      return IDOK;
  }
}

}  // namespace

int MessageBoxA(void* owner, const char* text, const char* caption, UINT type) {
  if (g_hook != nullptr) return g_hook(g_hookContext, owner, text, caption, type);
  std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
  return DefaultButton(type);
}

void SetMessageBoxHook(MessageBoxHook hook, void* context) {
  g_hook = hook;
  g_hookContext = hook != nullptr ? context : nullptr;
}

}  // namespace platform

#include "widgets/clipboard.hpp"

#include <imgui.h>

#include <atomic>
#include <string>

#include "qv/outgoing.hpp"

namespace qv_launcher {
namespace {

using SetText = void (*)(void* user_data, const char* text);
std::atomic<SetText> g_next{nullptr};

void set_outgoing(void* user_data, const char* text) {
  const SetText next = g_next.load();
  if (!next) return;
  // Plain text (a password among it) goes on untouched, with no copy made.
  if (!qv::converts(text)) return next(user_data, text);
  next(user_data, qv::outgoing(text).c_str());
}

}  // namespace

void guard_clipboard(ImGuiIO& io) {
  if (io.SetClipboardTextFn == &set_outgoing || !io.SetClipboardTextFn) return;
  g_next.store(io.SetClipboardTextFn);
  io.SetClipboardTextFn = &set_outgoing;
}

}  // namespace qv_launcher

/*
 * Resolves a saved shortcut against ImGui's input for the current frame: the setting's text is
 * parsed into a chord, the chord's key becomes an SDL scancode, and nothing is cached between
 * calls.
 */
#include "screens/settings_shortcuts.hpp"

#include <SDL_scancode.h>
#include <imgui.h>

#include <algorithm>

#include "qv_stream/hotkeys.hpp"
#include "qv_stream/settings_schema.hpp"

namespace qv_launcher::settings_view {

namespace {

using qv_stream::hotkeys::Key;

// The UI toolkit's key index of a chord key (the window back end indexes keys by SDL
// scancode); none for keys the launcher does not watch.
std::optional<int> key_index(Key key) {
  const auto k = static_cast<int>(key);
  // The offset works only while both enums number these keys consecutively: Digit3 gives
  // SDL_SCANCODE_1 + 2, which is SDL_SCANCODE_3. Zero is separate because SDL numbers it after 9.
  if (key >= Key::Digit1 && key <= Key::Digit9) return SDL_SCANCODE_1 + (k - static_cast<int>(Key::Digit1));
  if (key == Key::Digit0) return SDL_SCANCODE_0;
  if (key >= Key::KeyA && key <= Key::KeyZ) return SDL_SCANCODE_A + (k - static_cast<int>(Key::KeyA));
  if (key >= Key::F1 && key <= Key::F12) return SDL_SCANCODE_F1 + (k - static_cast<int>(Key::F1));
  switch (key) {
    case Key::Tab: return SDL_SCANCODE_TAB;
    case Key::Escape: return SDL_SCANCODE_ESCAPE;
    case Key::Delete: return SDL_SCANCODE_DELETE;
    case Key::Enter: return SDL_SCANCODE_RETURN;
    case Key::Space: return SDL_SCANCODE_SPACE;
    case Key::Backspace: return SDL_SCANCODE_BACKSPACE;
    default: return std::nullopt;
  }
}

}  // namespace

bool launcher_host_hotkey(const qv_stream::settings::Conf& client, std::string_view key) {
  const ImGuiIO& io = ImGui::GetIO();
  // Checked first so that typing a letter into a text field, or holding a button down, can't also
  // trigger a shortcut.
  if (io.WantTextInput || ImGui::IsAnyItemActive()) return false;
  const auto& fields = qv_stream::settings::hotkey_fields::F;
  const auto field = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.key == key; });
  if (field == fields.end()) return false;
  const auto chord = qv_stream::hotkeys::Chord::parse(qv_stream::settings::read(client, *field));
  if (!chord) return false;
  const auto index = key_index(chord->key);
  if (!index || !ImGui::IsKeyPressed(*index, false)) return false;
  // Equality rejects extra modifiers as well as missing ones: a saved Ctrl+A does not fire on
  // Ctrl+Shift+A.
  return io.KeyCtrl == chord->control && io.KeyAlt == chord->option && io.KeyShift == chord->shift &&
         io.KeySuper == chord->command;
}

}  // namespace qv_launcher::settings_view

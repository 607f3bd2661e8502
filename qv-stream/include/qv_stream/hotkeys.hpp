// Hotkey chords as the settings files write them ("Command+Shift+D", "Ctrl+F1",
// "none"): parsed into four modifier flags and one physical key, printed, compared.
// Pure values and functions; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv_stream::hotkeys {

// Physical keys, named by the UI Events "code" values (code_name).
enum class Key : std::uint8_t {
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Tab, Escape, Delete, Enter, Space, Backspace,
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::Backspace) + 1;

// "KeyD", "Digit1", "F1", "Escape", ...
std::string_view code_name(Key key);

struct Chord {
  bool control = false;
  bool option = false;  // alt
  bool shift = false;
  bool command = false;
  Key key = Key::KeyA;

  // A chord, none ("none" in any case, or a blank text), or an English message:
  // "empty component in hotkey", "a hotkey must contain exactly one key",
  // "unsupported hotkey key \"Foo\"", "a hotkey needs a key, not only modifiers".
  static std::expected<std::optional<Chord>, std::string> parse_checked(std::string_view text);
  // parse_checked with a failure read as none.
  static std::optional<Chord> parse(std::string_view text);

  // "Ctrl+Command+Alt+Shift+D" order; parses back to an equal chord.
  std::string to_string() const;
  bool operator==(const Chord&) const = default;
};

}  // namespace qv_stream::hotkeys

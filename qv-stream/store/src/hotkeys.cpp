/*
 * Turns hotkey text such as "ctrl+shift+f5" into a Chord and back into one fixed spelling. Parsing
 * splits at each plus sign, collects modifiers in any order and looks the remaining piece up as a
 * key. Printing goes through the code name table, whose order must follow the Key enumeration.
 */
#include "qv_stream/hotkeys.hpp"

#include <array>

#include "qv/text.hpp"

namespace qv_stream::hotkeys {

namespace {

// Indexed by the numeric value of Key, so a new key needs its name at the same position here.
constexpr std::array<std::string_view, kKeyCount> kCodeNames = {
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
    "KeyA",   "KeyB",   "KeyC",   "KeyD",   "KeyE",   "KeyF",   "KeyG",   "KeyH",   "KeyI",   "KeyJ",
    "KeyK",   "KeyL",   "KeyM",   "KeyN",   "KeyO",   "KeyP",   "KeyQ",   "KeyR",   "KeyS",   "KeyT",
    "KeyU",   "KeyV",   "KeyW",   "KeyX",   "KeyY",   "KeyZ",   "F1",     "F2",     "F3",     "F4",
    "F5",     "F6",     "F7",     "F8",     "F9",     "F10",    "F11",    "F12",    "Tab",    "Escape",
    "Delete", "Enter",  "Space",  "Backspace",
};
// Too few names would leave empty entries at the end, which this catches; it does not check the
// order.
static_assert(kCodeNames.back() == "Backspace", "a code name for each key");

struct Named {
  std::string_view name;  // lower case
  Key key;
};
constexpr Named kNamedKeys[] = {
    {"tab", Key::Tab},       {"esc", Key::Escape},     {"escape", Key::Escape}, {"del", Key::Delete},
    {"delete", Key::Delete}, {"enter", Key::Enter},    {"return", Key::Enter},  {"space", Key::Space},
    {"backspace", Key::Backspace},
};

// Relies on digits, letters and function keys being consecutive in Key: offset(Key::F1, 4) is F5.
Key offset(Key first, int n) { return static_cast<Key>(static_cast<int>(first) + n); }

std::optional<Key> key_named(std::string_view lower) {
  if (lower.size() == 1 && lower[0] >= '0' && lower[0] <= '9') return offset(Key::Digit0, lower[0] - '0');
  if (lower.size() == 1 && lower[0] >= 'a' && lower[0] <= 'z') return offset(Key::KeyA, lower[0] - 'a');
  for (int n = 1; n <= 12; ++n)
    if (lower == "f" + std::to_string(n)) return offset(Key::F1, n - 1);
  for (const Named& k : kNamedKeys)
    if (k.name == lower) return k.key;
  return std::nullopt;
}

}  // namespace

std::string_view code_name(Key key) { return kCodeNames[static_cast<std::size_t>(key)]; }

// Has three outcomes: an error message, an empty optional for blank text or "none", or a chord
// with exactly one key.
std::expected<std::optional<Chord>, std::string> Chord::parse_checked(std::string_view text) {
  const std::string_view trimmed = qv::text::trim(text);
  if (trimmed.empty() || qv::text::iequals_ascii(trimmed, "none")) return std::nullopt;
  Chord chord;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = trimmed.find('+', start);
    // For the last piece plus is npos, and the huge count that results makes substr take the rest.
    const std::string_view piece = qv::text::trim(trimmed.substr(start, plus - start));
    // Catches "Ctrl+" as well as "Ctrl++A".
    if (piece.empty()) return std::unexpected("empty component in hotkey");
    const std::string lower = qv::text::ascii_lower(piece);
    if (lower == "ctrl" || lower == "control") {
      chord.control = true;
    } else if (lower == "alt" || lower == "opt" || lower == "option") {
      chord.option = true;
    } else if (lower == "shift") {
      chord.shift = true;
    } else if (lower == "cmd" || lower == "command" || lower == "meta" || lower == "super" || lower == "win") {
      chord.command = true;
    } else {
      if (have_key) return std::unexpected("a hotkey must contain exactly one key");
      auto key = key_named(lower);
      if (!key)
        return std::unexpected(qv::text::fill("unsupported hotkey key {key}", {{"key", qv::text::debug_quote(piece)}}));
      chord.key = *key;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return std::unexpected("a hotkey needs a key, not only modifiers");
  return chord;
}

// Bad text and "none" both come out as no chord here; use parse_checked to tell them apart.
std::optional<Chord> Chord::parse(std::string_view text) { return parse_checked(text).value_or(std::nullopt); }

std::string Chord::to_string() const {
  std::string out;
  if (control) out += "Ctrl+";
  if (command) out += "Command+";
  if (option) out += "Alt+";
  if (shift) out += "Shift+";
  std::string_view code = code_name(key);
  // "KeyD" prints as "D" and "Digit5" as "5", forms that key_named reads back.
  if (code.starts_with("Key")) code.remove_prefix(3);
  if (code.starts_with("Digit")) code.remove_prefix(5);
  out += code;
  return out;
}

}  // namespace qv_stream::hotkeys

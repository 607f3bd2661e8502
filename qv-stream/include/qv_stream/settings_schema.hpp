// The settings schema: six constant tables (80 fields) that say what the settings
// page draws for each field and how a control's value maps onto the pairs of a
// settings file, with read/write between a Conf and that value, the selector
// contents, and validate_edit, which checks a value against the whole file.
// Constant data and pure functions; thread-safe. Labels and help are English
// source texts, translated when drawn.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_stream/settings.hpp"

namespace qv_stream::settings {

enum class SettingKind : std::uint8_t { Toggle, Choice, Text };

struct ChoiceOption {
  std::string_view value;  // stored value; "" stands for the default where listed
  std::string_view label;
  bool operator==(const ChoiceOption&) const = default;
};

// The check a non-empty text value gets (validate_edit step 3); each has its message.
enum class Rule : std::uint8_t {
  None,
  PositiveNumber,  // fps, mbps, encode-height
  ComputerName,
  HostPort,
  ClientPort,
  WindowSize,
  DisplayIndex,
  IdleMinutes,
  FileRoot,
  Fingerprint,
  AudioVolume,
  DisplayName,
  Deadzone,
  OutputDevice,
};

struct SettingField {
  SettingKind kind = SettingKind::Text;
  bool inverted = false;   // toggle: the key names the negative ("no-..."), present = Off
  bool off_first = false;  // toggle: list Off before On
  std::string_view on_label = "On";
  std::string_view off_label = "Off";
  std::span<const ChoiceOption> options;  // choice
  std::string_view hint;                  // text: example text; for hotkeys the default chord
  std::string_view key;
  std::string_view label;
  std::string_view help;
  bool unavailable = false;  // not available on this platform: every value is refused
  Rule rule = Rule::None;
  std::string_view legacy_key;    // an older spelling removed by every write
  std::string_view off_key;       // toggle stored as Off by this key's presence instead
  std::string_view number_label;  // choice: an unlisted unsigned number shows as this ("{} fps")
  std::span<const std::string_view> unsupported;  // choice: unlisted values shown "Unsupported: {}"
};

namespace host_fields {
extern const std::array<SettingField, 27> F;
}
namespace client_fields {
extern const std::array<SettingField, 23> F;
}
namespace hotkey_fields {
extern const std::array<SettingField, 14> F;
}
namespace account_fields {
extern const std::array<SettingField, 4> F;
}
namespace gamepad_fields {
extern const std::array<SettingField, 5> F;
}
namespace network_fields {
extern const std::array<SettingField, 7> F;
}

// The control's value: a choice's or text's stored value ("" when absent); for a
// toggle "" (On) or "off" (Off).
std::string read(const Conf& conf, const SettingField& field);
// Stores a control's value in `conf` (in memory), with the field's companion keys.
void write(Conf& conf, const SettingField& field, std::string_view value);
// A choice's options in order; a toggle's ("", On label) and ("off", Off label).
std::vector<ChoiceOption> choices(const SettingField& field);
std::string choice_label(const SettingField& field, std::string_view value);
// None when `value` may be stored for the field given the rest of `conf`, else the
// English message shown beside the field.
std::optional<std::string> validate_edit(const Conf& conf, const SettingField& field, std::string_view value);
// The check for Conf::save_changes_checked: validate_edit on the merged Conf, its
// message as an I/O error of kind invalid input.
Check validation_check(const SettingField& field, std::string value);

}  // namespace qv_stream::settings

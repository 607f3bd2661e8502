/*
 * Checks the tables that describe each setting and the functions driven by them: judging an edit,
 * reading and writing a field in a parsed configuration, and naming its choices. Writing a field
 * does not judge the value; that is a separate step, which the last test hooks into a save so that
 * a bad value never reaches the file. Throughout, an empty value stands for the field's default,
 * which is why many cases pass "" and why it is not the same as a missing answer.
 */
#include "qv_stream/settings_schema.hpp"

#include <gtest/gtest.h>

#include "testsupport/temp_dir.hpp"

namespace settings = qv_stream::settings;
using settings::Conf;
using settings::SettingField;

namespace {

// Finds a field by its key in whichever table holds it, so the cases below need to name only the
// key. An unknown key fails the test but still has to return a reference, so the first host field
// is handed back and the test runs on.
const SettingField& field(std::string_view key) {
  for (std::span<const SettingField> table :
       {std::span<const SettingField>(settings::host_fields::F), std::span<const SettingField>(settings::client_fields::F),
        std::span<const SettingField>(settings::hotkey_fields::F), std::span<const SettingField>(settings::account_fields::F),
        std::span<const SettingField>(settings::gamepad_fields::F),
        std::span<const SettingField>(settings::network_fields::F)})
    for (const SettingField& f : table)
      if (f.key == key) return f;
  ADD_FAILURE() << "no field " << key;
  return settings::host_fields::F[0];
}

TEST(SettingsSchema, ValidateEdit) {
  // Uppercase digits are accepted; dropping one character leaves 63, one short of the required
  // length.
  const std::string fp(64, 'A');
  // Numbers are not all read alike. A leading plus passes for ports and displays, yet a leading
  // space fails for the idle timer. The deadzone takes floating-point forms, so "9e1" is 90 and
  // accepted, while "1e999" overflows and is refused. A display of 4294967296 is 2 to the power of
  // 32, one more than 32 bits can hold.
  struct Case {
    // For the window size only a lowercase x separates the two numbers, so "1920X1080" fails on
    // its shape, whereas "1600x900x2" has a separator and fails on its numbers.
    const char* key;
    // The settings already stored, against which an edit may clash. Codec and chroma are checked
    // from both sides, whichever of the two is being edited, and "H264" and "avc" count as H.264
    // too.
    const char* conf;
    // Lengths are measured in bytes for the display name: 63 letters and one two-byte character
    // make 65, one over the limit.
    std::string value;
    const char* message;  // "" when accepted
  } cases[] = {
      {"port", "", "0", "host port must be between 1 and 65535"},
      {"port", "", "65536", "host port must be between 1 and 65535"},
      {"port", "", "1", ""},
      {"port", "", "+65535", ""},
      {"client-port", "", "0", ""},
      {"client-port", "", "65536", "client port must be between 0 and 65535"},
      {"window", "", "1920X1080", "window size must be WIDTHxHEIGHT"},
      {"window", "", "0x1080", "window width and height must be positive numbers"},
      {"window", "", "1600x900x2", "window width and height must be positive numbers"},
      {"window", "", "1600x900", ""},
      {"display", "", "-1", "display must be a non-negative number"},
      {"display", "", "1.5", "display must be a non-negative number"},
      {"local-display", "", "+2", ""},
      {"display", "", "4294967296", "display must be a non-negative number"},
      {"idle-kick-timer", "", "0", ""},
      {"idle-kick-timer", "", " 5", "idle timer must be a non-negative number"},
      {"encode-height", "", "0", "value must be a positive number"},
      {"encode-height", "", "", ""},
      {"gamepad-deadzone", "", "0", ""},
      {"gamepad-deadzone", "", "90", ""},
      {"gamepad-deadzone", "", "9e1", ""},
      {"gamepad-deadzone", "", "90.5", "deadzone must be between 0 and 90 percent"},
      {"gamepad-deadzone", "", "NaN", "deadzone must be between 0 and 90 percent"},
      {"gamepad-deadzone", "", "1e999", "deadzone must be between 0 and 90 percent"},
      {"gamepad-deadzone", "", "ten", "deadzone must be between 0 and 90 percent"},
      {"audio-volume", "", "100", ""},
      {"audio-volume", "", "101", "audio volume must be a whole number from 0 to 100"},
      {"signal-fp", "", fp, ""},
      {"signal-fp", "", fp.substr(1), "fingerprint must be exactly 64 hexadecimal characters"},
      {"file-root", "", "/Users/a/Shared", ""},
      {"file-root", "", "Shared", "file transfer folder must be an absolute path without control characters or edge spaces"},
      {"file-root", "", "/a\tb", "file transfer folder must be an absolute path without control characters or edge spaces"},
      {"name", "", " desk", "computer name must not have leading or trailing spaces"},
      {"name", "", std::string(129, 'n'), "computer name must be 128 characters or fewer"},
      {"name", "", std::string(128, 'n'), ""},
      {"name", "", "desk\x7f", "computer name must not contain control characters"},
      {"display-name", "", std::string(64, 'n'), ""},
      {"display-name", "", std::string(63, 'n') + "\xC3\xA9", "display name must be at most 64 UTF-8 bytes, without edge spaces or control characters"},
      {"audio-output-device", "", std::string(513, 'd'), "output device name must be at most 512 bytes without control characters or edge spaces"},
      {"privacy-mode", "", "", "Privacy Mode is not available on this platform"},
      {"virtual-display-aspect", "", "16:9", "Virtual Display Aspect Ratio is not available on this platform"},
      {"audio-codec", "", "", "unsupported value \"\" for Audio Codec"},
      {"gamepad-type", "", "XBOX", "unsupported value \"XBOX\" for Gamepad Type"},
      {"mbps", "", "25", "unsupported value \"25\" for Initial Bitrate"},
      {"codec", "", "", ""},
      {"codec", "chroma = 420-10", "h264", "H.264 supports 4:2:0 8-bit only; choose HEVC or Automatic for 10-bit or 4:4:4"},
      {"codec", "chroma = 420-10", "hevc", ""},
      {"codec", "chroma = 420", "h264", ""},
      {"chroma", "codec = h264", "420", ""},
      {"chroma", "codec = H264", "422", "H.264 supports 4:2:0 8-bit only; choose HEVC or Automatic for 10-bit or 4:4:4"},
      {"chroma", "codec = avc\nchroma = 420", "420-10", "H.264 supports 4:2:0 8-bit only; choose HEVC or Automatic for 10-bit or 4:4:4"},
      {"hotkey-stats", "", "Ctrl+F1", "hotkey duplicates Accept All"},
      {"hotkey-stats", "hotkey-accept-all = none", "Ctrl+F1", ""},
      {"hotkey-stats", "hotkey-accept-all =", "Ctrl+F1", ""},
      {"hotkey-stats", "hotkey-accept-all = Ctrl+F5\nhotkey-kick-all = ctrl + f1", "Ctrl+F1", "hotkey duplicates Kick All"},
      {"hotkey-stats", "hotkey-accept-all = Ctrl+", "Ctrl+F1", ""},  // an unparsable other field is skipped
      {"hotkey-stats", "hotkey-stats = Ctrl+F9", "Command+Shift+S", ""},
      {"hotkey-ignore", "", "", ""},
      {"hotkey-menu", "", "", ""},
      {"hotkey-menu", "hotkey-disconnect = Command+M", "", "hotkey duplicates Disconnect"},  // its default collides
      {"hotkey-menu", "", "Ctrl+", "empty component in hotkey"},
      {"hotkey-menu", "", "none", ""},
      {"signal", "", " anything goes ", ""},
  };
  for (const auto& c : cases) {
    // A hotkey is compared with the effective chords of the other fields, defaults included. With
    // nothing stored, Ctrl+F1 clashes with Accept All, whose default it is; storing "none" or an
    // empty value there frees it. The comparison is between parsed chords, so a stored "ctrl + f1"
    // still counts as Ctrl+F1.
    const auto got = settings::validate_edit(Conf::parse(c.conf), field(c.key), c.value);
    // No message at all means that the edit is accepted, which the table writes as "".
    EXPECT_EQ(got.value_or(""), c.message) << c.key << " = " << c.value << " with " << c.conf;
  }
}

TEST(SettingsSchema, ReadAndWrite) {
  // A switch is stored as the presence of a key, and its value does not count: "capture =
  // whatever" is on. For fullscreen and capture the key means on; for a key such as no-audio it
  // means off, so writing "off" adds no-audio and writing "" removes it.
  struct Case {
    const char* key;
    const char* before;
    const char* value;  // written; nullptr only reads
    const char* after;
    const char* read;
  } cases[] = {
      {"no-audio", "no-audio =", nullptr, "no-audio =\n", "off"},
      {"no-audio", "", nullptr, "", ""},
      {"capture", "capture = whatever", nullptr, "capture = whatever\n", ""},
      {"fullscreen", "fullscreen =", "off", "", "off"},
      {"fullscreen", "", "", "fullscreen =\n", ""},
      {"no-audio", "", "off", "no-audio =\n", "off"},
      {"no-audio", "no-audio = 1", "", "", ""},
      {"auto-host", "auto-personal-host =\nauto-host =", "off", "automatic-team-host-disabled =\n", "off"},
      {"auto-host", "automatic-team-host-disabled =", "", "auto-host =\n", ""},
      {"auto-host", "auto-host =", nullptr, "auto-host =\n", ""},
      {"no-upnp", "upnp =\nno-upnp =", "", "", ""},
      {"no-upnp", "upnp = 1", "off", "no-upnp =\n", "off"},
      {"mbps", "# keep\nmbps = 40", "", "# keep\n", ""},
      {"mbps", "", "40", "mbps = 40\n", "40"},
      {"window", "window = 1x1\nwindow = 2x2", "1600x900", "window = 1600x900\n", "1600x900"},
  };
  for (const auto& c : cases) {
    Conf conf = Conf::parse(c.before);
    // Some switches span several keys, and a write clears the ones that would contradict it.
    // Turning auto-host off removes both auto-personal-host and auto-host and leaves only
    // automatic-team-host-disabled; turning no-upnp off replaces a stored upnp.
    if (c.value) settings::write(conf, field(c.key), c.value);
    // Comments survive a write, and repeated keys shrink to one: two window lines become a single
    // line with the new size.
    EXPECT_EQ(conf.to_text(), c.after) << c.key << " in " << c.before;
    EXPECT_EQ(settings::read(conf, field(c.key)), c.read) << c.key << " in " << c.before;
  }
}

TEST(SettingsSchema, ChoicesAndLabels) {
  using settings::ChoiceOption;
  // The empty value can stand for either end of a switch: it is Fullscreen here, but in the next
  // check it is On for a key that begins with "no-".
  EXPECT_EQ(settings::choices(field("fullscreen")),
            (std::vector<ChoiceOption>{{"off", "Windowed"}, {"", "Fullscreen"}}));
  EXPECT_EQ(settings::choices(field("no-vsync")), (std::vector<ChoiceOption>{{"", "On"}, {"off", "Off"}}));
  EXPECT_EQ(settings::choices(field("fps")),
            (std::vector<ChoiceOption>{{"", "60 fps"}, {"30", "30 fps"}, {"120", "120 fps"}}));
  // A field with free text offers no list.
  EXPECT_TRUE(settings::choices(field("window")).empty());
  struct Case {
    const char* key;
    const char* value;
    const char* label;
  } cases[] = {
      {"mbps", "25", "25 Mbps"},      {"mbps", "", "12 Mbps"},
      {"fps", "x", "x"},              {"fps", "144", "144 fps"},
      {"block-daisy-chain", "owner", "Unsupported: owner"},
      {"renderer", "dx12", "Unsupported: dx12"},
      {"renderer", "vulkan", "Unsupported: vulkan"},
      {"renderer", "opengl", "opengl"}, {"fullscreen", "off", "Windowed"},
      {"no-audio", "", "On"},         {"window", "800x600", "800x600"},
  };
  // Labels are also given to values outside the list. A bitrate of 25 is refused as an edit but
  // still shown as "25 Mbps", and "x" for fps is shown as it is because it is no number. An empty
  // value shows the default, as in "12 Mbps".
  for (const auto& c : cases) EXPECT_EQ(settings::choice_label(field(c.key), c.value), c.label) << c.key;
}

TEST(SettingsSchema, CheckedSaveRefusesInvalidEdit) {
  testsupport::TempDir t;
  testsupport::write_file(t / "host.conf", "port = 7000\n");
  const Conf baseline = Conf::load(t / "host.conf");
  Conf edited = baseline;
  // This changes only the copy in memory, and without complaint although 65536 is out of range.
  settings::write(edited, field("port"), "65536");
  // The check carries the field and the new value into the save, which calls it before writing;
  // its message comes back as the error of the save.
  auto refused = edited.save_changes_checked(t / "host.conf", baseline, settings::validation_check(field("port"), "65536"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "host port must be between 1 and 65535");
  EXPECT_EQ(refused.error().kind(), qv::IoKind::InvalidInput);
  EXPECT_EQ(testsupport::read_file(t / "host.conf"), "port = 7000\n");
}

}  // namespace

#include "qv_stream/settings_schema.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "qv/text.hpp"
#include "qv_stream/clientconf.hpp"
#include "qv_stream/hotkeys.hpp"

namespace qv_stream::settings {

namespace {

// ---- table builders ----

constexpr SettingField toggle(std::string_view key, std::string_view label, std::string_view help) {
  return SettingField{.kind = SettingKind::Toggle, .key = key, .label = label, .help = help};
}
// The key names the negative: its presence means Off.
constexpr SettingField negative(std::string_view key, std::string_view label, std::string_view help) {
  SettingField f = toggle(key, label, help);
  f.inverted = true;
  return f;
}
constexpr SettingField text(std::string_view key, std::string_view label, std::string_view hint,
                            std::string_view help, Rule rule = Rule::None) {
  return SettingField{.kind = SettingKind::Text, .hint = hint, .key = key, .label = label, .help = help, .rule = rule};
}
constexpr SettingField choice(std::string_view key, std::string_view label, std::span<const ChoiceOption> options,
                              std::string_view help, Rule rule = Rule::None) {
  return SettingField{.kind = SettingKind::Choice, .options = options, .key = key, .label = label, .help = help,
                      .rule = rule};
}
constexpr SettingField unavailable(SettingField f) {
  f.unavailable = true;
  return f;
}

constexpr ChoiceOption kMbps[] = {{"", "12 Mbps"},  {"10", "10 Mbps"}, {"20", "20 Mbps"},
                                  {"40", "40 Mbps"}, {"60", "60 Mbps"}, {"100", "100 Mbps"}};
constexpr ChoiceOption kFps[] = {{"", "60 fps"}, {"30", "30 fps"}, {"120", "120 fps"}};
constexpr ChoiceOption kCodec[] = {{"", "Automatic"}, {"h264", "H.264"}, {"hevc", "H.265 (HEVC)"}};
constexpr ChoiceOption kChroma[] = {
    {"", "Automatic"}, {"420", "4:2:0 8-bit"}, {"420-10", "4:2:0 10-bit (HEVC)"}, {"422", "4:2:2 10-bit"}};
constexpr ChoiceOption kDaisyChain[] = {{"", "Allowed"}, {"never", "Blocked"}};
constexpr ChoiceOption kAspect[] = {{"16:9", "16:9"}, {"16:10", "16:10"}};
constexpr ChoiceOption kRenderer[] = {{"", "Automatic"}, {"metal", "Metal"}};
constexpr ChoiceOption kDecoder[] = {{"", "Automatic"}, {"hardware", "Hardware"}, {"software", "Software"}};
constexpr ChoiceOption kAudioCodec[] = {{"opus", "Compressed (Opus)"}, {"pcm", "Uncompressed (PCM)"}};
constexpr ChoiceOption kGamepadType[] = {{"xbox", "Xbox 360"}, {"ds4", "DualShock 4"}};
constexpr ChoiceOption kCongestion[] = {{"", "Balanced"},
                                        {"sensitive", "Sensitive — back off early"},
                                        {"aggressive", "Aggressive — hold the rate"}};
constexpr ChoiceOption kFec[] = {{"", "Adaptive"}, {"fixed", "Fixed"}, {"off", "Off"}};

// Values other builds of the programs wrote, shown for what they are until changed.
constexpr std::string_view kOtherRenderers[] = {"dx12", "vulkan"};
constexpr std::string_view kOwnerOnly[] = {"owner"};

constexpr SettingField with_number_label(SettingField f, std::string_view tmpl) {
  f.number_label = tmpl;
  return f;
}
constexpr SettingField with_unsupported(SettingField f, std::span<const std::string_view> values) {
  f.unsupported = values;
  return f;
}
constexpr SettingField with_legacy(SettingField f, std::string_view legacy) {
  f.legacy_key = legacy;
  return f;
}

}  // namespace

// ---- the tables ----

namespace host_fields {
constexpr std::array<SettingField, 27> F = {
    toggle("capture", "Screen Capture",
           "Capture this computer's screen on the next host start. Off uses the test source."),
    text("name", "Computer Name", "this machine's name",
         "The name this computer shows to viewers and in the computers list.", Rule::ComputerName),
    toggle("stay-awake", "Stay Awake", "Keep this computer from sleeping while it is hosting."),
    negative("no-hide-wallpaper", "Hide Wallpaper During Sessions",
             "Show a plain background instead of the desktop picture while someone is connected."),
    with_number_label(choice("mbps", "Initial Bitrate", kMbps,
                             "The video bitrate a session starts at before it adapts to the network.",
                             Rule::PositiveNumber),
                      "{} Mbps"),
    with_number_label(choice("fps", "Initial Frame Rate", kFps, "The frame rate a session starts at.",
                             Rule::PositiveNumber),
                      "{} fps"),
    choice("codec", "Video Codec", kCodec,
           "Automatic starts with HEVC 4:2:0 8-bit and adapts to encoder and viewer support. Compatible viewers "
           "can receive ProRes still-image refinement."),
    choice("chroma", "Chroma", kChroma,
           "Automatic adapts to the viewer; set Video Codec to Automatic too for still-image refinement. Fixed "
           "10-bit formats require HEVC. 4:2:2 preserves more colour detail."),
    text("encode-height", "Encode Height", "Source / automatic",
         "Encode the video at this height in pixels. Blank uses the source size or adapts automatically.",
         Rule::PositiveNumber),
    toggle("adaptive-scale", "Adaptive Scaling",
           "Lower the encoded resolution when the network cannot carry the full size."),
    text("display", "Display", "0", "Which screen to capture, counted from 0.", Rule::DisplayIndex),
    negative("no-input", "Remote Input", "Let viewers control this computer's keyboard and mouse."),
    negative("no-clipboard", "Clipboard Sharing", "Share the clipboard between this computer and its viewers."),
    text("file-root", "Owner File Transfer Folder", "Downloads (default)",
         "Ordinary desktop hosting uses your Downloads folder by default. Leave blank for Downloads or enter "
         "another absolute shared-folder path. Only authenticated Team owner control sessions can transfer files; "
         "other participants and legacy connections are denied. Existing files are never replaced. Ordinary "
         "desktop hosting only; restart hosting to apply. The protected unattended service has separate settings.",
         Rule::FileRoot),
    negative("no-audio", "Audio", "Send this computer's sound to viewers."),
    toggle("show-cursor", "Draw Cursor Into Video",
           "Draw the mouse pointer into the video instead of sending it separately."),
    negative("no-prestart-displays", "Prestart Displays",
             "Prepare every display when hosting starts so that switching between them is quick."),
    toggle("lock-desktop", "Lock Desktop", "Lock this computer's screen when the last viewer disconnects."),
    unavailable(toggle("privacy-mode", "Privacy Mode",
                       "Blank this computer's own screen while a viewer is connected.")),
    unavailable(toggle("allow-microphone", "Allow Remote Microphone",
                       "Let a viewer's microphone be heard on this computer.")),
    unavailable(toggle("allow-camera", "Allow Remote Camera", "Let a viewer's camera be used on this computer.")),
    toggle("require-local-approval", "Require Local Approval",
           "For Team hosts, require approval in this computer’s launcher before sharing screen, audio or input. "
           "Requests expire after 60 seconds. Requires an updated viewer and takes effect when the host restarts."),
    toggle("kick-on-owner-disconnect", "Kick All Guests On Owner Disconnect",
           "For Team hosts, disconnect current non-owner viewers when the last authenticated Team owner leaves. "
           "Requires a server supporting owner roles; this setting is unavailable for personal/direct hosts. Takes "
           "effect on host restart."),
    with_unsupported(choice("block-daisy-chain", "Block Daisy-Chaining", kDaisyChain,
                            "Block this launcher from connecting outward while its host is active. A saved "
                            "owner-only value is unsupported and must be changed."),
                     kOwnerOnly),
    text("idle-kick-timer", "Idle Kick Timer", "0",
         "Minutes of no input after which a viewer is disconnected. 0 never disconnects. Watching without touching "
         "anything counts as idle, so somebody reading a long build log is disconnected too.",
         Rule::IdleMinutes),
    unavailable(toggle("virtual-displays", "Virtual Displays",
                       "Create additional virtual displays for viewers who open more screens.")),
    unavailable(choice("virtual-display-aspect", "Virtual Display Aspect Ratio", kAspect,
                       "The shape of the virtual displays this computer creates.")),
};
}  // namespace host_fields

namespace client_fields {
namespace {
constexpr SettingField window_mode() {
  SettingField f = toggle("fullscreen", "Window Mode", "Open sessions in a window or filling the screen.");
  f.on_label = "Fullscreen";
  f.off_label = "Windowed";
  f.off_first = true;
  return f;
}
}  // namespace
constexpr std::array<SettingField, 23> F = {
    window_mode(),
    text("window", "Window Size", "1600x900",
         "The size the session window opens at, as WIDTHxHEIGHT. Blank follows the host's own size.",
         Rule::WindowSize),
    text("local-display", "Open On Display", "0",
         "Which of this machine's screens the session opens on, counted from 0.", Rule::DisplayIndex),
    toggle("auto-open-screens", "Automatically Open Additional Screens",
           "Open a window for each additional screen the host shares."),
    with_unsupported(choice("renderer", "Renderer", kRenderer, "The graphics interface the session window draws with."),
                     kOtherRenderers),
    negative("no-vsync", "VSync",
             "Wait for the display's refresh before showing each frame, which avoids tearing at a small cost in "
             "latency."),
    choice("decoder", "Decoder", kDecoder, "Decode video with the graphics hardware or in software."),
    negative("no-hevc", "H.265 (HEVC)", "Accept H.265 video from hosts that offer it."),
    choice("audio-codec", "Audio Codec", kAudioCodec,
           "How the host's sound is sent: compressed to save bandwidth, or uncompressed for fidelity."),
    text("audio-output-device", "Audio Output Device", "System Default",
         "Exact local output device name. Empty uses the system default at the next audio start.",
         Rule::OutputDevice),
    text("audio-volume", "Audio Volume", "100",
         "Viewer playback volume from 0 to 100. Empty uses 100. Applies at the next audio start.", Rule::AudioVolume),
    negative("no-audio", "Allow Remote Audio", "Play the host's sound on this computer."),
    negative("no-clipboard", "Allow Clipboard Sharing", "Share the clipboard between this computer and the host."),
    negative("no-input", "Allow Keyboard and Mouse", "Send this computer's keyboard and mouse to the host."),
    negative("no-overlay", "Status Bar", "Show the status bar with connection details over the session."),
    negative("no-overlay-warnings", "Status Bar Warnings", "Show warnings about the connection in the status bar."),
    toggle("immersive", "Immersive Mode", "Pass system shortcuts to the host while the session window is in front."),
    toggle("swap-cmd-ctrl", "Swap Command and Ctrl",
           "Exchange the Command and Ctrl keys when sending them to the host."),
    toggle("hid-compat", "HID Compatibility Options",
           "Send input in the most widely supported form, for host applications that miss keys or clicks."),
    toggle("enhanced-pen", "Enhanced Pen", "Send pressure and tilt from a pen or tablet."),
    toggle("mic-passthrough", "Microphone Passthrough", "Send this computer's microphone to the host."),
    unavailable(toggle("camera-passthrough", "Camera Passthrough", "Send this computer's camera to the host.")),
    toggle("log-input", "Log Input",
           "Write the input events sent to the host to the viewer's log, for troubleshooting."),
};
}  // namespace client_fields

namespace hotkey_fields {
constexpr std::array<SettingField, 14> F = {
    text("hotkey-disconnect", "Disconnect", "Command+Alt+D", "End the session."),
    text("hotkey-menu", "Toggle Status Bar", "Command+M", "Show or hide the status bar."),
    text("hotkey-switch-display", "Switch Display", "Command+Shift+D", "Show the host's next display."),
    text("hotkey-add-screen", "Add Screen", "Command+Shift+N", "Open another of the host's displays in a new window."),
    text("hotkey-window-mode", "Window Mode", "Command+Shift+F", "Switch between a window and full screen."),
    text("hotkey-immersive", "Immersive Mode", "Command+Shift+I", "Turn immersive mode on or off."),
    text("hotkey-detach-mouse", "Release Input", "Command+Alt+M", "Give keyboard and mouse back to this computer."),
    text("hotkey-relative-mouse", "Game Mouse", "Command+Shift+R", "Lock the pointer to the session window for games."),
    text("hotkey-send-cad", "Send Ctrl+Alt+Del", "Ctrl+Alt+Backspace", "Send Ctrl+Alt+Del to the host."),
    text("hotkey-clipboard-sync", "Sync Clipboard", "Command+Shift+V", "Send this computer's clipboard to the host now."),
    text("hotkey-stats", "Show Statistics", "Command+Shift+S", "Show or hide the session statistics."),
    text("hotkey-ignore", "Ignore Hotkey", "none",
         "A shortcut to keep for this machine rather than passing it to the host — a push-to-talk key, for instance."),
    text("hotkey-accept-all", "Accept All", "Ctrl+F1",
         "Approve the currently waiting, authorized Team connections on this computer. Works while the launcher is "
         "focused and no text field is being edited."),
    text("hotkey-kick-all", "Kick All", "Ctrl+F3",
         "Disconnect all current viewers from this computer’s running host. Works while the launcher is focused and "
         "no text field is being edited."),
};
}  // namespace hotkey_fields

namespace account_fields {
namespace {
// Stored by its Off key; "auto-host" itself is written for On but never read.
constexpr SettingField auto_host() {
  SettingField f = toggle(
      "auto-host", "Host Automatically",
      "Start hosting for the saved Personal or Team account when this launcher opens. To host after desktop login, "
      "also turn on Open at Login. Signing out stops Personal hosting and a pending automatic start; an existing "
      "managed Team host keeps running until you choose Stop or quit the launcher. Requires valid saved "
      "credentials. A sole verified Team can register this computer automatically. With multiple Teams, use the "
      "Team registration control to choose one.");
  f.off_key = "automatic-team-host-disabled";
  f.legacy_key = "auto-personal-host";
  return f;
}
}  // namespace
constexpr std::array<SettingField, 4> F = {
    text("display-name", "Display Name", "this machine's name",
         "The name viewers and hosts see for this computer in your account.", Rule::DisplayName),
    toggle("auto-start", "Open at Login",
           "Start Quorvel when you log in. Windows and Linux run in the system tray when available. Enable Host "
           "Automatically to also share this computer."),
    auto_host(),
    negative("no-trust-prompt", "Ask Before Trusting",
             "Show the certificate and ask, the first time a host is dialled by address. Off saves whatever answers, "
             "so a machine that has taken that address is trusted without a word."),
};
}  // namespace account_fields

namespace gamepad_fields {
constexpr std::array<SettingField, 5> F = {
    negative("no-gamepad", "Gamepad Support", "Send connected game controllers to the host."),
    choice("gamepad-type", "Gamepad Type", kGamepadType, "The kind of controller the host sees."),
    toggle("gamepad-rumble", "Vibration", "Pass the host's vibration back to the controller."),
    text("gamepad-deadzone", "Stick Deadzone", "10",
         "How far a stick must move before it counts, as a percentage. Worn sticks need more.", Rule::Deadzone),
    negative("no-gamepad-hotplug", "Hot Plug", "Pick up controllers connected during a session."),
};
}  // namespace gamepad_fields

namespace network_fields {
constexpr std::array<SettingField, 7> F = {
    text("signal", "Directory Address", "10.10.11.47:7500",
         "Where hosts register and viewers look them up: a WSS or HTTPS URL, or a self-hosted host:port address. "
         "Blank removes the saved directory; explicit direct connections still work."),
    text("signal-fp", "Directory Fingerprint", "64 hex characters",
         "Pin the certificate of a self-hosted directory. Leave blank for a WSS directory, whose certificate is "
         "checked by the system trust store.",
         Rule::Fingerprint),
    text("port", "Host Port", "7000", "The port the host listens on.", Rule::HostPort),
    text("client-port", "Client Port", "chosen by the system",
         "The local port the viewer sends from. Blank lets the system choose, which is what you want unless a "
         "firewall says otherwise.",
         Rule::ClientPort),
    with_legacy(negative("no-upnp", "UPnP", "Ask the router to open the host port automatically."), "upnp"),
    choice("congestion", "Congestion Algorithm", kCongestion, "How the stream reacts when the network fills up."),
    choice("fec", "Forward Error Correction", kFec,
           "Parity shards sent alongside the video so a lost packet need not cost a frame. Adaptive follows the "
           "measured loss; fixed holds 5%; off means a lost packet costs a frame."),
};
}  // namespace network_fields

static_assert(host_fields::F.size() + client_fields::F.size() + hotkey_fields::F.size() + account_fields::F.size() +
                      gamepad_fields::F.size() + network_fields::F.size() ==
                  80,
              "the schema has 80 fields");

namespace {

// ---- validation ----

constexpr std::string_view kH264Message = "H.264 supports 4:2:0 8-bit only; choose HEVC or Automatic for 10-bit or 4:4:4";
// Chroma names of every format other than 4:2:0 8-bit.
constexpr std::string_view kNot420Chroma[] = {"422",    "444",    "p010",     "422v",     "444v",      "42010",
                                              "44410",  "444-8",  "420-10",   "444-10",   "yuv422",    "yuv444",
                                              "yuv42010", "yuv44410", "yuv420-10", "yuv444-10"};

std::string fill(std::string_view tmpl, std::string_view value) {
  std::string out(tmpl);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

bool has_edge_space(std::string_view v) { return qv::text::trim(v).size() != v.size(); }

// A 32-bit float as the text reads (optional sign, exponent forms, inf and nan).
std::optional<float> parse_float(std::string_view v) {
  if (v.starts_with('+')) {
    v.remove_prefix(1);
    if (v.starts_with('-') || v.starts_with('+')) return std::nullopt;
  }
  float out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (v.empty() || p != v.data() + v.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
    return std::nullopt;
  // from_chars leaves the value alone out of range; strtof rounds to infinity or zero.
  if (ec == std::errc::result_out_of_range) return std::strtof(std::string(v).c_str(), nullptr);
  return out;
}

std::optional<std::string> check_rule(Rule rule, std::string_view v) {
  using qv::text::parse_unsigned;
  constexpr auto kU32 = 0xFFFFFFFFull;
  switch (rule) {
    case Rule::None:
      return std::nullopt;
    case Rule::PositiveNumber:
      if (auto n = parse_unsigned(v, kU32); n && *n > 0) return std::nullopt;
      return "value must be a positive number";
    case Rule::ComputerName:
      if (has_edge_space(v)) return "computer name must not have leading or trailing spaces";
      if (qv::text::char_count(v) > 128) return "computer name must be 128 characters or fewer";
      if (qv::text::has_control(v)) return "computer name must not contain control characters";
      return std::nullopt;
    case Rule::HostPort:
      if (auto n = parse_unsigned(v, 65535); n && *n >= 1) return std::nullopt;
      return "host port must be between 1 and 65535";
    case Rule::ClientPort:
      if (parse_unsigned(v, 65535)) return std::nullopt;
      return "client port must be between 0 and 65535";
    case Rule::WindowSize: {
      const std::size_t x = v.find('x');
      if (x == std::string_view::npos) return "window size must be WIDTHxHEIGHT";
      auto w = parse_unsigned(v.substr(0, x), kU32);
      auto h = parse_unsigned(v.substr(x + 1), kU32);
      if (w && h && *w > 0 && *h > 0) return std::nullopt;
      return "window width and height must be positive numbers";
    }
    case Rule::DisplayIndex:
      if (parse_unsigned(v, kU32)) return std::nullopt;
      return "display must be a non-negative number";
    case Rule::IdleMinutes:
      if (parse_unsigned(v, kU32)) return std::nullopt;
      return "idle timer must be a non-negative number";
    case Rule::FileRoot:
      if (!has_edge_space(v) && !qv::text::has_control(v) && v.starts_with('/')) return std::nullopt;
      return "file transfer folder must be an absolute path without control characters or edge spaces";
    case Rule::Fingerprint:
      if (clientconf::valid_fingerprint(v)) return std::nullopt;
      return "fingerprint must be exactly 64 hexadecimal characters";
    case Rule::AudioVolume:
      if (auto n = parse_unsigned(v, 255); n && *n <= 100) return std::nullopt;
      return "audio volume must be a whole number from 0 to 100";
    case Rule::DisplayName:
      if (!has_edge_space(v) && v.size() <= 64 && !qv::text::has_control(v)) return std::nullopt;
      return "display name must be at most 64 UTF-8 bytes, without edge spaces or control characters";
    case Rule::Deadzone:
      if (auto f = parse_float(v); f && !std::isnan(*f) && *f >= 0.0f && *f <= 90.0f) return std::nullopt;
      return "deadzone must be between 0 and 90 percent";
    case Rule::OutputDevice:
      if (v.size() <= 512 && !has_edge_space(v) && !qv::text::has_control(v)) return std::nullopt;
      return "output device name must be at most 512 bytes without control characters or edge spaces";
  }
  return std::nullopt;
}

bool is_hotkey(const SettingField& f) { return f.key.starts_with("hotkey-"); }

// A hotkey field's chord as the file now stands: its pair's value, else its default.
std::optional<hotkeys::Chord> stored_chord(const Conf& conf, const SettingField& f) {
  const std::optional<std::string> v = conf.get(f.key);
  return hotkeys::Chord::parse(v ? std::string_view(*v) : f.hint);
}

std::optional<std::string> check_hotkey(const Conf& conf, const SettingField& field, std::string_view value) {
  auto chord = hotkeys::Chord::parse_checked(value.empty() ? field.hint : value);
  if (!chord) return chord.error();
  if (!*chord) return std::nullopt;
  for (const SettingField& other : hotkey_fields::F) {
    if (other.key == field.key || other.unavailable) continue;
    if (stored_chord(conf, other) == **chord) return fill("hotkey duplicates {}", other.label);
  }
  return std::nullopt;
}

std::optional<std::string> check_codec_chroma(const Conf& conf, const SettingField& field, std::string_view value) {
  std::string codec, chroma;
  if (field.key == "codec") {
    codec = qv::text::ascii_lower(value);
    chroma = qv::text::ascii_lower(conf.get("chroma").value_or(""));
  } else if (field.key == "chroma") {
    chroma = qv::text::ascii_lower(value);
    codec = qv::text::ascii_lower(conf.get("codec").value_or(""));
  } else {
    return std::nullopt;
  }
  if ((codec == "h264" || codec == "avc") &&
      std::find(std::begin(kNot420Chroma), std::end(kNot420Chroma), chroma) != std::end(kNot420Chroma))
    return std::string(kH264Message);
  return std::nullopt;
}

const ChoiceOption* listed(const SettingField& field, std::string_view value) {
  for (const ChoiceOption& o : field.options)
    if (o.value == value) return &o;
  return nullptr;
}

}  // namespace

// ---- public functions ----

std::string read(const Conf& conf, const SettingField& field) {
  if (!field.off_key.empty()) return conf.has(field.off_key) ? "off" : "";
  if (field.kind != SettingKind::Toggle) return conf.get(field.key).value_or("");
  const bool on = conf.has(field.key) != field.inverted;
  return on ? "" : "off";
}

void write(Conf& conf, const SettingField& field, std::string_view value) {
  if (!field.legacy_key.empty()) conf.remove(field.legacy_key);
  if (!field.off_key.empty()) {
    if (value.empty()) {
      conf.remove(field.off_key);
      conf.set(field.key, "");
    } else {
      conf.set(field.off_key, "");
      conf.remove(field.key);
    }
    return;
  }
  if (field.kind != SettingKind::Toggle) {
    value.empty() ? conf.remove(field.key) : conf.set(field.key, value);
    return;
  }
  // Present means On for a plain toggle and Off for a negative one; any non-empty value is Off.
  if (value.empty() != field.inverted) {
    conf.set(field.key, "");
  } else {
    conf.remove(field.key);
  }
}

std::vector<ChoiceOption> choices(const SettingField& field) {
  switch (field.kind) {
    case SettingKind::Choice:
      return {field.options.begin(), field.options.end()};
    case SettingKind::Toggle:
      if (field.off_first) return {{"off", field.off_label}, {"", field.on_label}};
      return {{"", field.on_label}, {"off", field.off_label}};
    case SettingKind::Text:
      break;
  }
  return {};
}

std::string choice_label(const SettingField& field, std::string_view value) {
  switch (field.kind) {
    case SettingKind::Toggle:
      return std::string(value.empty() ? field.on_label : field.off_label);
    case SettingKind::Choice:
      if (const ChoiceOption* o = listed(field, value)) return std::string(o->label);
      if (!field.number_label.empty() && qv::text::parse_unsigned(value, 0xFFFFFFFFull))
        return fill(field.number_label, value);
      if (std::find(field.unsupported.begin(), field.unsupported.end(), value) != field.unsupported.end())
        return fill("Unsupported: {}", value);
      break;
    case SettingKind::Text:
      break;
  }
  return std::string(value);
}

std::optional<std::string> validate_edit(const Conf& conf, const SettingField& field, std::string_view value) {
  if (field.unavailable) return fill("{} is not available on this platform", field.label);
  if (field.kind == SettingKind::Choice && !listed(field, value))
    return "unsupported value " + qv::text::debug_quote(value) + " for " + std::string(field.label);
  if (!value.empty())
    if (auto message = check_rule(field.rule, value)) return message;
  if (is_hotkey(field))
    if (auto message = check_hotkey(conf, field, value)) return message;
  return check_codec_chroma(conf, field, value);
}

Check validation_check(const SettingField& field, std::string value) {
  return [field, value = std::move(value)](const Conf& merged) -> qv::Status {
    if (auto message = validate_edit(merged, field, value)) return qv::fail_io(qv::IoKind::InvalidInput, *message);
    return {};
  };
}

}  // namespace qv_stream::settings

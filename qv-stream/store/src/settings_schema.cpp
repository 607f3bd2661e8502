/*
 * Describes settings as constant rows, grouped in tables, and supplies the generic code that works
 * on a row. read and write translate between a row's edited value and the pairs of a Conf, choices
 * and choice_label give what to display, and validate_edit judges a new value against the row and
 * the other settings. For a switch the edited value is empty for On and "off" for Off, however the
 * file stores it. validation_check wraps validate_edit so that it can run again on the merged
 * settings just before they are saved.
 */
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
  // The presence of the pair is what counts, not its value: "stay-awake =" and "stay-awake = no"
  // both read as On.
  return SettingField{.kind = SettingKind::Toggle, .key = key, .label = label, .help = help};
}
// The key names the negative: its presence means Off.
constexpr SettingField negative(std::string_view key, std::string_view label, std::string_view help) {
  SettingField f = toggle(key, label, help);
  // read and write flip the meaning of presence on this flag, so callers still see On as an empty
  // value: a file containing no-audio reads as "off".
  f.inverted = true;
  return f;
}
constexpr SettingField text(std::string_view key, std::string_view label, std::string_view hint,
                            std::string_view help, Rule rule = Rule::None) {
  // For hotkey rows the hint is more than wording: stored_chord and check_hotkey parse it as the
  // default chord.
  return SettingField{.kind = SettingKind::Text, .hint = hint, .key = key, .label = label, .help = help, .rule = rule};
}
constexpr SettingField choice(std::string_view key, std::string_view label, std::span<const ChoiceOption> options,
                              std::string_view help, Rule rule = Rule::None) {
  // The row keeps a span, not a copy, so the option array has to outlive it. The constant arrays
  // below do, having static storage.
  return SettingField{.kind = SettingKind::Choice, .options = options, .key = key, .label = label, .help = help,
                      .rule = rule};
}
constexpr SettingField unavailable(SettingField f) {
  // validate_edit refuses edits to such a row and check_hotkey skips it when looking for
  // duplicates. read and write ignore the mark, so a value already in the file is still reported.
  f.unavailable = true;
  return f;
}

// The empty value means the default and is stored by leaving the pair out, so its label names the
// figure that default stands for.
constexpr ChoiceOption kMbps[] = {{"", "12 Mbps"},  {"10", "10 Mbps"}, {"20", "20 Mbps"},
                                  {"40", "40 Mbps"}, {"60", "60 Mbps"}, {"100", "100 Mbps"}};
constexpr ChoiceOption kFps[] = {{"", "60 fps"}, {"30", "30 fps"}, {"120", "120 fps"}};
constexpr ChoiceOption kCodec[] = {{"", "Automatic"}, {"h264", "H.264"}, {"hevc", "H.265 (HEVC)"}};
// 420-10 and 422 are also listed in kNot420Chroma, so check_codec_chroma refuses them while the
// codec is H.264.
constexpr ChoiceOption kChroma[] = {
    {"", "Automatic"}, {"420", "4:2:0 8-bit"}, {"420-10", "4:2:0 10-bit (HEVC)"}, {"422", "4:2:2 10-bit"}};
constexpr ChoiceOption kDaisyChain[] = {{"", "Allowed"}, {"never", "Blocked"}};
constexpr ChoiceOption kAspect[] = {{"16:9", "16:9"}, {"16:10", "16:10"}};
constexpr ChoiceOption kRenderer[] = {{"", "Automatic"}, {"metal", "Metal"}};
constexpr ChoiceOption kDecoder[] = {{"", "Automatic"}, {"hardware", "Hardware"}, {"software", "Software"}};
// There is no empty entry, so validate_edit refuses an empty value for this row, and either choice
// is stored as an explicit pair.
constexpr ChoiceOption kAudioCodec[] = {{"opus", "Compressed (Opus)"}, {"pcm", "Uncompressed (PCM)"}};
constexpr ChoiceOption kGamepadType[] = {{"xbox", "Xbox 360"}, {"ds4", "DualShock 4"}};
constexpr ChoiceOption kCongestion[] = {{"", "Balanced"},
                                        {"sensitive", "Sensitive — back off early"},
                                        {"aggressive", "Aggressive — hold the rate"}};
constexpr ChoiceOption kFec[] = {{"", "Adaptive"}, {"fixed", "Fixed"}, {"off", "Off"}};

// Values other builds of the programs wrote, shown for what they are until changed.
constexpr std::string_view kOtherRenderers[] = {"dx12", "vulkan"};
// Not offered as an option: choice_label shows a stored value as "Unsupported: owner", and
// validate_edit refuses it as a new value, so an edit has to pick one of the listed options.
constexpr std::string_view kOwnerOnly[] = {"owner"};

constexpr SettingField with_number_label(SettingField f, std::string_view tmpl) {
  // Gives a label to numbers that no option lists: with "{} Mbps", a stored value of 35 is shown
  // as "35 Mbps".
  f.number_label = tmpl;
  return f;
}
constexpr SettingField with_unsupported(SettingField f, std::span<const std::string_view> values) {
  // Affects the label alone. The values stay out of options, so they can be displayed but not
  // chosen.
  f.unsupported = values;
  return f;
}
constexpr SettingField with_legacy(SettingField f, std::string_view legacy) {
  // write removes this key whenever it stores the row, in either direction. read does not consult
  // it, so the old key alone has no effect on the value shown.
  f.legacy_key = legacy;
  return f;
}

}  // namespace

// ---- the tables ----

namespace host_fields {
// The capture and name keys are also written by hostconf::save_personal_start, and
// hostconf::as_args turns pairs of host.conf into options of the same name. Renaming a key here
// therefore affects saved files and the host's command line too. The declared size must match the
// number of rows: extra rows do not compile, but missing ones would leave blank rows at the end.
constexpr std::array<SettingField, 27> F = {
    toggle("capture", "Screen Capture",
           "Capture this computer's screen on the next host start. Off uses the test source."),
    text("name", "Computer Name", "this machine's name",
         "The name shown for this computer. Leave blank to use its system name.", Rule::ComputerName),
    toggle("stay-awake", "Stay Awake",
           "Keep the machine from sleeping while hosting, so it stays reachable — and its screen from blanking, "
           "which would stop the capture without stopping the connection. Nothing is changed permanently: the hold "
           "ends when hosting does."),
    negative("no-hide-wallpaper", "Hide Wallpaper During Sessions",
             "Replace the desktop picture with a neutral gray layer while a viewer is connected, reducing bandwidth "
             "without changing the saved wallpaper. The layer disappears when the session ends."),
    with_number_label(choice("mbps", "Initial Bitrate", kMbps,
                             "The ordinary host's starting bitrate. Viewer quality requests and runtime link "
                             "measurements may adjust it during a connection.",
                             Rule::PositiveNumber),
                      "{} Mbps"),
    with_number_label(choice("fps", "Initial Frame Rate", kFps,
                             "The ordinary host's starting capture and encoding rate. Adjust supported video quality "
                             "settings from the viewer during a connection.",
                             Rule::PositiveNumber),
                      "{} fps"),
    choice("codec", "Video Codec", kCodec,
           "Automatic starts with HEVC 4:2:0 8-bit and adapts to encoder and viewer support. Compatible viewers can "
           "receive ProRes still-image refinement."),
    choice("chroma", "Chroma", kChroma,
           "Automatic adapts to the viewer; set Video Codec to Automatic too for still-image refinement. Fixed "
           "10-bit formats require HEVC. 4:2:2 preserves more colour detail."),
    text("encode-height", "Encode Height", "Source / automatic",
         "Initial encode height for ordinary hosts. Leave blank for source height / automatic sizing; viewer and "
         "host limits may reduce it. This does not change the remote display mode.",
         Rule::PositiveNumber),
    toggle("adaptive-scale", "Adaptive Scaling",
           "Drop the encoded resolution when the link cannot carry the full one, rather than dropping frames."),
    text("display", "Display", "0", "Which screen to capture, counted from 0.", Rule::DisplayIndex),
    negative("no-input", "Remote Input", "Let a connected viewer drive this machine's keyboard and mouse."),
    negative("no-clipboard", "Clipboard Sharing", "Share this machine's clipboard with the viewer."),
    text("file-root", "Owner File Transfer Folder", "Downloads (default)",
         "Ordinary desktop hosting uses your Downloads folder by default. Leave blank for Downloads or enter another "
         "absolute shared-folder path. Only authenticated Team owner control sessions can transfer files; other "
         "participants and legacy connections are denied. Existing files are never replaced. Ordinary desktop "
         "hosting only; restart hosting to apply. The protected unattended service has separate settings.",
         Rule::FileRoot),
    negative("no-audio", "Audio", "Send this machine's audio to the viewer."),
    toggle("show-cursor", "Draw Cursor Into Video",
           "Burn the cursor into the stream instead of drawing it on the viewer, where it moves without waiting for "
           "a frame."),
    negative("no-prestart-displays", "Prestart Displays",
             "Prepare a bounded set of display captures for faster switching. Additional Wayland displays may still "
             "require portal permission."),
    toggle("lock-desktop", "Lock Desktop", "Lock this machine's screen when the last viewer leaves."),
    unavailable(toggle("privacy-mode", "Privacy Mode",
                       "Blank the physical displays while a viewer is connected, so the work is not visible in the "
                       "room.")),
    unavailable(toggle("allow-microphone", "Allow Remote Microphone",
                       "Create a temporary Linux PipeWire microphone for one controlling viewer. Off by default; the "
                       "viewer must also enable microphone sharing. Takes effect after host restart. Disconnect the "
                       "viewer to revoke immediately.")),
    unavailable(toggle("allow-camera", "Allow Remote Camera",
                       "On Windows, create a temporary 640×480 virtual camera for one controlling viewer when camera "
                       "sharing is enabled at both ends. Off by default; takes effect after host restart and needs "
                       "the signed virtual-camera component installed.")),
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
                       "Create one view-only session display through a Linux Wayland portal that supports virtual "
                       "monitors. Requires Screen Capture, No Input and portal consent; unavailable on X11 and "
                       "unsupported compositors.")),
    unavailable(choice("virtual-display-aspect", "Virtual Display Aspect Ratio", kAspect,
                       "The shape those virtual displays are created in.")),
};
}  // namespace host_fields

namespace client_fields {
namespace {
// Stored like other plain toggles, with "fullscreen" present for full screen. Only the
// presentation differs: off_first makes choices list Windowed before Fullscreen, and the two
// labels replace the usual ones.
constexpr SettingField window_mode() {
  SettingField f = toggle("fullscreen", "Window Mode", "Open the session full screen, or in a window.");
  f.on_label = "Fullscreen";
  f.off_label = "Windowed";
  f.off_first = true;
  return f;
}
}  // namespace
// The keys no-audio, no-input and no-clipboard also occur in the host table, where they govern the
// other end of the connection. A key alone therefore does not identify a row; use the row from
// this table together with the Conf that holds the viewer's settings.
constexpr std::array<SettingField, 23> F = {
    window_mode(),
    text("window", "Window Size", "1600x900",
         "The size the session window opens at, as WIDTHxHEIGHT. Blank follows the host's own size.",
         Rule::WindowSize),
    text("local-display", "Open On Display", "0",
         "Which of this machine's screens the session opens on, counted from 0.", Rule::DisplayIndex),
    toggle("auto-open-screens", "Automatically Open Additional Screens",
           "Open a window for every screen the host has, not just its main one."),
    with_unsupported(choice("renderer", "Renderer", kRenderer,
                            "Choose a graphics backend. Automatic uses the platform default; an unavailable backend "
                            "falls back automatically."),
                     kOtherRenderers),
    negative("no-vsync", "VSync",
             "Synchronizes presentation with the display for stable motion."),
    choice("decoder", "Decoder", kDecoder,
           "Automatic allows software decoding when needed. Hardware requires hardware acceleration and may use a "
           "different video format. Software uses CPU decoding. Still-image refinement uses its own decode path."),
    negative("no-hevc", "H.265 (HEVC)",
             "Ask the host for HEVC, falling back to H.264 when either end cannot manage it. Off announces H.264 "
             "only."),
    choice("audio-codec", "Audio Codec", kAudioCodec,
           "Opus is compressed and cheap on bandwidth; uncompressed costs bandwidth and spends nothing on quality."),
    text("audio-output-device", "Audio Output Device", "System Default",
         "Exact local output device name. Empty uses the system default at the next audio start.",
         Rule::OutputDevice),
    text("audio-volume", "Audio Volume", "100",
         "Viewer playback volume from 0 to 100. Empty uses 100. Applies at the next audio start.", Rule::AudioVolume),
    negative("no-audio", "Allow Remote Audio",
             "Allow the host's audio on new connections. If off when connecting, turn this on and reconnect to "
             "enable remote audio."),
    negative("no-clipboard", "Allow Clipboard Sharing",
             "Allow copying and pasting with the host on new connections. If off when connecting, turn this on and "
             "reconnect to enable clipboard sharing."),
    negative("no-input", "Allow Keyboard and Mouse",
             "Allow keyboard and mouse input to the host on new connections. Off starts view-only; turn this on and "
             "reconnect to enable input."),
    negative("no-overlay", "Status Bar",
             "Show live decode, encode, network RTT, received bitrate and stream format above the picture. Cmd+M "
             "toggles."),
    negative("no-overlay-warnings", "Status Bar Warnings",
             "Show network and decode warnings in the status bar while connected."),
    toggle("immersive", "Immersive Mode",
           "While the session is focused, system shortcuts such as Command-Tab go to the host and the pointer stays "
           "in the window. Command-Shift-I toggles. Command-Option-M frees the pointer until the next click."),
    toggle("swap-cmd-ctrl", "Swap Command and Ctrl",
           "When the two ends disagree about which key is the modifier — a mac driving Windows, or the other way "
           "round — swap them so shortcuts land where the hand expects."),
    toggle("hid-compat", "HID Compatibility Options",
           "Recover recognized macOS physical keycodes when the window system cannot identify the key."),
    toggle("enhanced-pen", "Enhanced Pen",
           "Send supported pen pressure, tilt, rotation, side buttons and eraser. Linux viewers require X11 tablet "
           "input; Windows viewers require Windows Ink tablet input. Linux hosts require write access to /dev/uinput."),
    toggle("mic-passthrough", "Microphone Passthrough",
           "Send your microphone only after an opted-in Linux PipeWire host accepts it. One viewer at a time; select "
           "Quorvel Remote Microphone in the remote app. Takes effect on reconnect."),
    unavailable(toggle("camera-passthrough", "Camera Passthrough",
                       "On Windows, send this machine's camera at 640×480 to an opted-in host. Only one controlling "
                       "viewer can share a camera at a time. Takes effect on reconnect. Requires a separately "
                       "installed signed virtual-camera component on the host.")),
    toggle("log-input", "Log Input",
           "Write every input event to the console. For working out why a key or click did not land."),
};
}  // namespace client_fields

namespace hotkey_fields {
// Each hint is the chord in force while the row's pair is absent, so it must parse and must differ
// from the other hints; two equal defaults would make validate_edit refuse to clear either row.
// The hint "none" leaves a row without a chord. Keys must keep the "hotkey-" prefix, by which
// is_hotkey recognises them.
constexpr std::array<SettingField, 14> F = {
    text("hotkey-disconnect", "Disconnect", "Command+Alt+D",
         "End the session. The system's own quit keys still work too."),
    text("hotkey-menu", "Toggle Status Bar", "Command+M", "Show or hide live session statistics."),
    text("hotkey-switch-display", "Switch Display", "Command+Shift+D", "Cycle through the host's displays."),
    text("hotkey-add-screen", "Add Screen", "Command+Shift+N",
         "Open another window, so two of the host's displays can be watched at once."),
    text("hotkey-window-mode", "Window Mode", "Command+Shift+F", "Toggle between windowed and full screen."),
    text("hotkey-immersive", "Immersive Mode", "Command+Shift+I",
         "Keep the pointer inside the session and pass system shortcuts to the host."),
    text("hotkey-detach-mouse", "Release Input", "Command+Alt+M",
         "Return mouse and keyboard control to this computer. Click the remote video to resume control."),
    text("hotkey-relative-mouse", "Game Mouse", "Command+Shift+R",
         "Normally follows the remote game's mouse automatically. Override temporarily until the host changes mouse "
         "mode."),
    text("hotkey-send-cad", "Send Ctrl+Alt+Del", "Ctrl+Alt+Backspace",
         "Send Ctrl+Alt+Del to the host, which cannot be typed directly because the local system takes it first."),
    text("hotkey-clipboard-sync", "Sync Clipboard", "Command+Shift+V",
         "Push this machine's clipboard to the host now, without waiting for the next change."),
    text("hotkey-stats", "Show Statistics", "Command+Shift+S",
         "Show live session statistics. On macOS this shows the top status bar."),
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
      "managed Team host keeps running until you choose Stop or quit the launcher. Requires valid saved credentials. "
      "A sole verified Team can register this computer automatically. With multiple Teams, use the Team registration "
      "control to choose one.");
  // With an off_key set, read looks at that key alone. A file with neither this key nor auto-host
  // therefore reads as On.
  f.off_key = "automatic-team-host-disabled";
  f.legacy_key = "auto-personal-host";
  return f;
}
}  // namespace
// The three switches here are stored in three ways: auto-start is On when present, no-trust-prompt
// is Off when present, and the row from auto_host is Off when its separate off_key is present. Go
// through read and write instead of testing the keys directly.
constexpr std::array<SettingField, 4> F = {
    text("display-name", "Display Name", "this machine's name",
         "What other machines show when this one connects to them. Blank uses the machine's own name.",
         Rule::DisplayName),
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
// The hint of gamepad-deadzone is not filled in by read: with the pair absent, read returns an
// empty string, not "10". Code that needs the number has to supply the default itself.
constexpr std::array<SettingField, 5> F = {
    negative("no-gamepad", "Gamepad Support",
             "Pass controllers attached to this viewer to a Linux host, or a Windows host built with the optional "
             "legacy ViGEm feature and its driver installed. Mac hosts do not currently inject gamepad reports."),
    choice("gamepad-type", "Gamepad Type", kGamepadType,
           "Virtual controller presented by the host. DualShock 4 requires a Windows host with the ViGEm backend and "
           "driver. DS4 supports buttons, axes and triggers; vibration, touchpad and motion are unavailable. "
           "Unsupported hosts reject DS4."),
    toggle("gamepad-rumble", "Vibration",
           "Send force feedback from a supported host back to the controller. On Mac, enabling vibration uses Apple "
           "GameController for input; the controller must be recognized by it and support haptics."),
    text("gamepad-deadzone", "Stick Deadzone", "10",
         "How far a stick must move before it counts, as a percentage. Worn sticks need more.", Rule::Deadzone),
    negative("no-gamepad-hotplug", "Hot Plug",
             "Attach and detach controllers during a session instead of only at the start."),
};
}  // namespace gamepad_fields

namespace network_fields {
// hostconf::save_personal_start writes signal and signal-fp under these same names, so the two
// places must change together. The no-upnp row also names an older upnp key, which write clears
// away whenever the row is stored.
constexpr std::array<SettingField, 7> F = {
    text("signal", "Directory Address", "10.10.11.47:7500",
         "Where hosts register and viewers look them up: a WSS or HTTPS URL, or a self-hosted host:port address. "
         "Blank removes the saved directory; explicit direct connections still work."),
    text("signal-fp", "Directory Fingerprint", "64 hex characters",
         "Pin the certificate of a self-hosted directory. Leave blank for a WSS directory, whose certificate is "
         "checked by the system trust store.",
         Rule::Fingerprint),
    text("port", "Host Port", "7000", "The UDP port this machine listens on for connections.", Rule::HostPort),
    text("client-port", "Client Port", "chosen by the system",
         "The local port the viewer sends from. Blank lets the system choose, which is what you want unless a "
         "firewall says otherwise.",
         Rule::ClientPort),
    with_legacy(negative("no-upnp", "UPnP",
                         "Request a temporary UDP port mapping from the local router. Applies to new connections; "
                         "the router must already support UPnP."), "upnp"),
    choice("congestion", "Congestion Algorithm", kCongestion,
           "How hard the bitrate estimate holds its ground when the link deteriorates. Leave it alone unless a link "
           "is misbehaving."),
    choice("fec", "Forward Error Correction", kFec,
           "Parity shards sent alongside the video so a lost packet need not cost a frame. Adaptive follows the "
           "measured loss; fixed holds 5%; off means a lost packet costs a frame."),
};
}  // namespace network_fields

// Ties the table sizes to a fixed sum, 27 + 23 + 14 + 4 + 5 + 7 = 80, so resizing a table stops
// the build until the figure is updated. It adds up declared sizes and does not count the rows
// written out.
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

// Replaces the first {} only and returns a template without one unchanged. qv::text::fill, used
// for messages below, takes named placeholders instead.
std::string fill(std::string_view tmpl, std::string_view value) {
  std::string out(tmpl);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// True when trimming would shorten the text. Such values are refused by several rules because
// Conf::parse trims around each value, so edge spaces would be lost on the next load.
bool has_edge_space(std::string_view v) { return qv::text::trim(v).size() != v.size(); }

// A 32-bit float as the text reads (optional sign, exponent forms, inf and nan).
std::optional<float> parse_float(std::string_view v) {
  // std::from_chars accepts a minus sign but no plus, so one plus is removed first. The check for
  // a second sign keeps "+-5" from being read as -5.
  if (v.starts_with('+')) {
    v.remove_prefix(1);
    if (v.starts_with('-') || v.starts_with('+')) return std::nullopt;
  }
  float out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // The whole text has to be used up: "10%" stops at the percent sign and is refused. An
  // out-of-range result is let through to the next step, since the text is still a well-formed
  // number.
  if (v.empty() || p != v.data() + v.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
    return std::nullopt;
  // from_chars leaves the value alone out of range; strtof rounds to infinity or zero.
  if (ec == std::errc::result_out_of_range) return std::strtof(std::string(v).c_str(), nullptr);
  return out;
}

// Returns the message to show, or nullopt if the value is acceptable. It looks at the value alone;
// conflicts with other settings are left to check_hotkey and check_codec_chroma. validate_edit
// calls it for non-empty values only, so the rules need not allow for the empty default.
std::optional<std::string> check_rule(Rule rule, std::string_view v) {
  using qv::text::parse_unsigned;
  // Parse limit for plain counts and sizes: 4294967295, the largest unsigned 32-bit number.
  constexpr auto kU32 = 0xFFFFFFFFull;
  switch (rule) {
    case Rule::None:
      return std::nullopt;
    case Rule::PositiveNumber:
      // Zero parses as a number, so it needs its own test to be refused.
      if (auto n = parse_unsigned(v, kU32); n && *n > 0) return std::nullopt;
      return "value must be a positive number";
    case Rule::ComputerName:
      if (has_edge_space(v)) return "computer name must not have leading or trailing spaces";
      // This limit counts characters, while the one for DisplayName further down counts bytes.
      if (qv::text::char_count(v) > 128) return "computer name must be 128 characters or fewer";
      if (qv::text::has_control(v)) return "computer name must not contain control characters";
      return std::nullopt;
    case Rule::HostPort:
      if (auto n = parse_unsigned(v, 65535); n && *n >= 1) return std::nullopt;
      return "host port must be between 1 and 65535";
    case Rule::ClientPort:
      // Port 0 is accepted here but not for HostPort. In socket use, binding to port 0 asks the
      // system to pick a free port, which suits a sending side but not an address others must
      // know.
      if (parse_unsigned(v, 65535)) return std::nullopt;
      return "client port must be between 0 and 65535";
    case Rule::WindowSize: {
      // Splits at the first lower-case x, so "1600x900" gives 1600 and 900, while "1600X900" has
      // no separator and gets the format message.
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
      // Only the form of the path is checked. A leading slash makes it absolute, so "~/Shared" is
      // refused, and whether the folder exists is not looked at here.
      if (!has_edge_space(v) && !qv::text::has_control(v) && v.starts_with('/')) return std::nullopt;
      return "file transfer folder must be an absolute path without control characters or edge spaces";
    case Rule::Fingerprint:
      if (clientconf::valid_fingerprint(v)) return std::nullopt;
      return "fingerprint must be exactly 64 hexadecimal characters";
    case Rule::AudioVolume:
      // The parse limit is wider than the accepted range, so the second test does the real
      // limiting: 101 parses and is then refused.
      if (auto n = parse_unsigned(v, 255); n && *n <= 100) return std::nullopt;
      return "audio volume must be a whole number from 0 to 100";
    case Rule::DisplayName:
      // size() counts UTF-8 bytes, not characters: 33 letters of two bytes each make 66 and are
      // too long, while 64 ASCII letters just fit.
      if (!has_edge_space(v) && v.size() <= 64 && !qv::text::has_control(v)) return std::nullopt;
      return "display name must be at most 64 UTF-8 bytes, without edge spaces or control characters";
    case Rule::Deadzone:
      // parse_float also reads "nan" and "inf". The first is refused by the explicit test, the
      // second by the upper bound. Both ends belong to the range, so 0 and 90 pass, as do
      // fractions such as 12.5.
      if (auto f = parse_float(v); f && !std::isnan(*f) && *f >= 0.0f && *f <= 90.0f) return std::nullopt;
      return "deadzone must be between 0 and 90 percent";
    case Rule::OutputDevice:
      if (v.size() <= 512 && !has_edge_space(v) && !qv::text::has_control(v)) return std::nullopt;
      return "output device name must be at most 512 bytes without control characters or edge spaces";
  }
  // Each case above returns, so this is reached only by a Rule value outside the listed ones,
  // which is then treated as having no rule.
  return std::nullopt;
}

// Goes by the key's prefix, not by table, so a row elsewhere with such a key would be checked as a
// chord too.
bool is_hotkey(const SettingField& f) { return f.key.starts_with("hotkey-"); }

// A hotkey field's chord as the file now stands: its pair's value, else its default.
std::optional<hotkeys::Chord> stored_chord(const Conf& conf, const SettingField& f) {
  // A pair with an empty value counts as present and parses to no chord; only a missing pair falls
  // back to the hint. Stored text that cannot be parsed also gives no chord, so it cannot block
  // another row.
  const std::optional<std::string> v = conf.get(f.key);
  return hotkeys::Chord::parse(v ? std::string_view(*v) : f.hint);
}

std::optional<std::string> check_hotkey(const Conf& conf, const SettingField& field, std::string_view value) {
  // An empty edit will remove the pair and bring the default back into force, so the hint is what
  // has to be free of duplicates.
  auto chord = hotkeys::Chord::parse_checked(value.empty() ? field.hint : value);
  if (!chord) return chord.error();
  // "none" claims no keys, so several rows may hold it at once.
  if (!*chord) return std::nullopt;
  // Covers rows still on their defaults as well as edited ones. Giving Add Screen "cmd+shift+d"
  // fails with "hotkey duplicates Switch Display" as long as Switch Display has no pair of its
  // own, because its hint parses to the same chord.
  for (const SettingField& other : hotkey_fields::F) {
    if (other.key == field.key || other.unavailable) continue;
    // Chords are compared, not text, so spelling and modifier order do not matter. A row without a
    // chord gives an empty optional, which never equals a chord.
    if (stored_chord(conf, other) == **chord)
      return qv::text::fill("hotkey duplicates {label}", {{"label", other.label}});
  }
  return std::nullopt;
}

// Judges codec and chroma as a combination, taking the edited one from value and the other from
// conf. With "chroma = 422" stored, setting the codec to h264 is refused, so moving to H.264 means
// changing the chroma first. Rows with other keys pass straight through.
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
  // Stored text may use spellings that the option lists do not offer, such as avc or yuv422, so
  // those are compared too. An empty codec, meaning Automatic, conflicts with no chroma.
  if ((codec == "h264" || codec == "avc") &&
      std::find(std::begin(kNot420Chroma), std::end(kNot420Chroma), chroma) != std::end(kNot420Chroma))
    return std::string(kH264Message);
  return std::nullopt;
}

// Matches exactly, including case, and returns a pointer into the row's own option array, or null.
// A row without options gives null for any value.
const ChoiceOption* listed(const SettingField& field, std::string_view value) {
  for (const ChoiceOption& o : field.options)
    if (o.value == value) return &o;
  return nullptr;
}

}  // namespace

// ---- public functions ----

std::string read(const Conf& conf, const SettingField& field) {
  // An off_key decides alone, before the kind or the row's own key is considered.
  if (!field.off_key.empty()) return conf.has(field.off_key) ? "off" : "";
  // An absent pair and one with an empty value look the same to the caller here.
  if (field.kind != SettingKind::Toggle) return conf.get(field.key).value_or("");
  // With no-audio, where inverted is true: present gives true != true, so the answer is "off";
  // absent gives false != true, so it is On. For a plain toggle inverted is false and presence is
  // the answer.
  const bool on = conf.has(field.key) != field.inverted;
  return on ? "" : "off";
}

// The counterpart of read: what is written here comes back from read, with any non-empty value of
// a switch coming back as "off". It changes the Conf in memory only and checks nothing, so callers
// validate and save separately.
void write(Conf& conf, const SettingField& field, std::string_view value) {
  if (!field.legacy_key.empty()) conf.remove(field.legacy_key);
  if (!field.off_key.empty()) {
    // One of the two keys is set and the other removed in both branches, so they do not stand side
    // by side after a write. For the auto_host row, On leaves auto-host, and Off leaves
    // automatic-team-host-disabled.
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
    // Clearing removes the pair instead of storing an empty one. For hotkeys the difference
    // matters: stored_chord uses the default when the pair is missing, but takes an empty pair as
    // no chord.
    value.empty() ? conf.remove(field.key) : conf.set(field.key, value);
    return;
  }
  // Present means On for a plain toggle and Off for a negative one; any non-empty value is Off.
  if (value.empty() != field.inverted) {
    // The stored value is empty because presence carries the whole meaning. Writing "off" to
    // no-audio gives false != true, so the pair is set; writing an empty value gives true != true,
    // so it is removed.
    conf.set(field.key, "");
  } else {
    conf.remove(field.key);
  }
}

// The values listed are the ones that read returns and write accepts, so a selection can be handed
// to write as it is. Text rows have nothing to list and give an empty vector.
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

// For a choice, tries the listed options, then the number template, then the unsupported values,
// and at last returns the raw text. For the fps row, an empty value gives "60 fps" from the list,
// and a stored 90 gives "90 fps" from the template.
std::string choice_label(const SettingField& field, std::string_view value) {
  switch (field.kind) {
    case SettingKind::Toggle:
      // Anything other than the empty value counts as Off, the same reading that write uses.
      return std::string(value.empty() ? field.on_label : field.off_label);
    case SettingKind::Choice:
      if (const ChoiceOption* o = listed(field, value)) return std::string(o->label);
      if (!field.number_label.empty() && qv::text::parse_unsigned(value, 0xFFFFFFFFull))
        return fill(field.number_label, value);
      if (std::find(field.unsupported.begin(), field.unsupported.end(), value) != field.unsupported.end())
        return qv::text::fill("Unsupported: {value}", {{"value", value}});
      break;
    case SettingKind::Text:
      break;
  }
  return std::string(value);
}

// Checks go from the row outward: availability, listed value, rule, then conflicts with other
// settings in conf. The first message found is returned, and nullopt means the edit is acceptable.
// Nothing is stored, so conf should already hold the other settings the value will be saved with.
std::optional<std::string> validate_edit(const Conf& conf, const SettingField& field, std::string_view value) {
  if (field.unavailable) return qv::text::fill("{label} is not available on this platform", {{"label", field.label}});
  // Stricter than choice_label: an unlisted bitrate such as 35 can be displayed when the file has
  // it, but it cannot be entered as a new value.
  if (field.kind == SettingKind::Choice && !listed(field, value))
    return qv::text::fill("unsupported value {value} for {label}",
                          {{"value", qv::text::debug_quote(value)}, {"label", field.label}});
  // An empty value asks for the default, so it skips the rule; a numeric rule would otherwise be
  // put to text that holds no number.
  if (!value.empty())
    if (auto message = check_rule(field.rule, value)) return message;
  // Runs for an empty value as well, since clearing a row can bring back a default chord that
  // another row has taken in the meantime.
  if (is_hotkey(field))
    if (auto message = check_hotkey(conf, field, value)) return message;
  return check_codec_chroma(conf, field, value);
}

// Builds the check that Conf::save_changes_checked runs on the merged settings before saving. This
// catches conflicts with pairs written to disk after the caller loaded its copy: if the file has
// gained "chroma = 422" meanwhile, an edit setting the codec to h264 fails there with InvalidInput
// and nothing is saved.
Check validation_check(const SettingField& field, std::string value) {
  // Row and value are captured by copy, so the check can be kept after the caller's arguments are
  // gone. The text views inside the row still refer to the original strings, which must live as
  // long as the check.
  return [field, value = std::move(value)](const Conf& merged) -> qv::Status {
    if (auto message = validate_edit(merged, field, value)) return qv::fail_io(qv::IoKind::InvalidInput, *message);
    return {};
  };
}

}  // namespace qv_stream::settings

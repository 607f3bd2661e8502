/*
 * Shows the viewer's saved output device and volume, and turns what the user does there into at
 * most one Action per frame. draw builds a View from the State and the client configuration,
 * paints it and collects Requests; request_action then picks the one to carry out. Nothing here
 * writes the configuration or runs a job. A volume being dragged lives in State::volume_preview
 * between frames, and both functions raise State::generation on a change so that an older test
 * result can be told apart.
 */
#include "screens/audio_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <map>

#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/recorder.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::audio_view {

namespace {

namespace audio_out = qv_stream::audio_out;
namespace schema = qv_stream::settings;
using settings_view::SettingsTarget;

// The key must be in the table: the result of find is dereferenced without a check for the end.
// The reference points into the table itself, so request_action can put its address into an
// Action.
const schema::SettingField& client_field(std::string_view key) {
  const auto& fields = schema::client_fields::F;
  return *std::ranges::find(fields, key, &schema::SettingField::key);
}

// Translates at once, so a Notice built here already holds the text to draw; notice() paints it
// unchanged.
Notice text(std::string_view english, bool error = false) { return {ui_text(english), error}; }

}  // namespace

// A missing key counts as a valid 100. Text that does not parse, or a number such as 150, also
// shows 100 but is marked invalid, which lets view explain why the slider differs from what is
// saved.
SavedVolume saved_volume(const schema::Conf& client) {
  const auto volume = audio_out::parse_volume(client.get("audio-volume").value_or("100"));
  if (!volume || *volume > 100) return {100, true};
  return {*volume, false};
}

View view(const State& state, const schema::Conf& client) {
  View v;
  v.running = state.job.has_value();
  v.device = client.get("audio-output-device").value_or("");
  const SavedVolume volume = saved_volume(client);
  const auto prefs = audio_out::OutputPreferences::from_conf(client);
  // The preferences are checked as a whole, apart from the volume above. If they fail, the section
  // stays usable so that a new choice can repair them, and only the speaker test is switched off.
  if (!prefs) {
    v.preference_notices.push_back(
        {i18n::format_text("Saved audio preferences are invalid: {error}",
                           {{"error", i18n::translate(prefs.error().to_string())}}),
         true});
    v.preference_notices.push_back(text("Choose System Default or adjust volume to save a valid preference before testing."));
  }

  // Counts equal names, since a device is saved by name and two outputs of one name cannot be told
  // apart. With Headset, Speakers, Speakers the list offers System Default and Headset, and a
  // notice reports Speakers with 2 outputs.
  std::map<std::string, int> counts;  // byte order
  for (const auto& name : state.outputs) ++counts[name];
  // The empty value stands for the system default, the same as an empty saved device, so this
  // entry matches when nothing is saved.
  v.choices.push_back({"", ui_text("System Default")});
  for (const auto& [name, count] : counts)
    if (count == 1) v.choices.push_back({name, name});
  for (const auto& [name, count] : counts)
    if (count > 1)
      v.device_notices.push_back(
          {i18n::format_text("{name} ({count} outputs; ambiguous)", {{"name", name}, {"count", std::to_string(count)}}),
           false});
  if (!state.discovered) v.device_notices.push_back(text("Refresh outputs to discover available devices."));
  // Judged only against a list that was really fetched; before that, an empty list would make each
  // saved name look missing. A name found exactly once gets no notice.
  if (state.discovered && !v.device.empty()) {
    const auto it = counts.find(v.device);
    if (it == counts.end())
      v.device_notices.push_back(text(
          "The saved output is missing from the last refreshed list. Refresh again, select an available output, or "
          "choose System Default.",
          true));
    else if (it->second > 1)
      v.device_notices.push_back(text(
          "The saved name matches multiple outputs. Select System Default or rename devices so each output has a "
          "distinct name.",
          true));
  }
  if (!state.discovered && !v.device.empty())
    v.device_notices.push_back(text("Saved named output has not been checked. Refresh outputs or explicitly test it."));
  if (state.discovery_error) v.device_notices.push_back({ui_text(*state.discovery_error), true});

  // The value being dragged goes before the saved one, so the slider does not jump back between
  // frames.
  v.slider = state.volume_preview.value_or(volume.shown);
  if (volume.invalid)
    v.volume_notices.push_back(text(
        "Saved volume is invalid. The slider shows a recovery value of 100%; adjust it to save a valid volume.", true));
  if (state.volume_preview) v.volume_notices.push_back(text("Unsaved volume preview. Release the slider to save."));
  // Looks at the saved volume, not the preview: dragging to 0 does not bring this up before the
  // value is saved.
  if (volume.shown == 0) v.volume_notices.push_back(text("Saved volume is 0%; playback and the speaker test are silent."));

  v.test_enabled = prefs.has_value() && !v.running;
  if (prefs) v.test_preferences = *prefs;
  if (state.job)
    v.progress = ui_text(state.job->kind == Job::Kind::Discovery ? "Discovering audio outputs…"
                                                                  : "Playing a short speaker test…");
  if (state.status) v.status = Notice{ui_text(state.status->text), state.status->error};
  return v;
}

// One action at most, in the order device, volume, refresh, test. If a device and a volume arrive
// together, the device is saved and the volume is not.
std::optional<Action> request_action(State& state, const Requests& requests) {
  if (requests.device || requests.volume) {
    // A speaker test's result no longer counts once the preferences change.
    ++state.generation;
    state.status.reset();
    if (requests.device)
      return actions::SaveSetting{
          .field = &client_field("audio-output-device"), .value = *requests.device, .client = true};
    // std::to_string promotes the 8-bit value to int, so 70 becomes the text "70" and not a
    // character.
    return actions::SaveSetting{
        .field = &client_field("audio-volume"), .value = std::to_string(*requests.volume), .client = true};
  }
  if (requests.refresh) return actions::RefreshAudioOutputs{};
  if (requests.test) return actions::TestSpeaker{};
  return std::nullopt;
}

void notice(const Notice& n) {
  // The wrap position is counted from the window's left edge, so the cursor's own offset is added
  // to the width that is left.
  ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + ImGui::GetContentRegionAvail().x);
  label(n.text, TextStyle{FontFamily::Proportional, 12, n.error ? palette::kDanger : palette::kSecondary});
  ImGui::PopTextWrapPos();
}

namespace {

// The label beside (or above) the control; the control's rectangle.
std::pair<ImVec2, ImVec2> labeled_control_row(std::string_view text_en) {
  // The layout needs the label's height, and the height depends on the wrap width the layout
  // gives. So it is computed twice: first with height 0 to learn the wrap width, then with the
  // measured height.
  const std::string shown = ui_text(text_en);
  const float available = ImGui::GetContentRegionAvail().x;
  const auto first = settings_view::labeled_layout(available, 0);
  const float label_h =
      measure(wrap_text(shown, FontFamily::Semibold, 14.5f, first.label_wrap), FontFamily::Semibold, 14.5f).y;
  const auto l = settings_view::labeled_layout(available, label_h);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(top.x + l.label_min.x, top.y + l.label_min.y));
  ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + l.label_wrap);
  label(shown, TextStyle{FontFamily::Semibold, 14.5f, palette::kText});
  ImGui::PopTextWrapPos();
  ImGui::SetCursorScreenPos(top);
  // Reserves the whole row, which leaves the cursor below it. Callers keep that position, draw the
  // control into the returned screen rectangle and then go back to it.
  ImGui::Dummy(ImVec2(std::max(available, 1.0f), l.height));
  const ImVec2 min(top.x + l.control_min.x, top.y + l.control_min.y);
  return {min, ImVec2(min.x + l.control_width, min.y + settings_view::kControlHeight)};
}

}  // namespace

Requests draw(settings_view::SettingsState& settings) {
  State& state = settings.audio;
  // A snapshot from the start of the frame: a volume changed further down reaches the notices in
  // the next frame.
  const View v = view(state, settings.client);
  Requests out;
  const ImVec2 resume = ImGui::GetCursorScreenPos();
  (void)resume;
  for (const auto& n : v.preference_notices) notice(n);

  const auto [dmin, dmax] = labeled_control_row("Output device");
  const ImVec2 after_device = ImGui::GetCursorScreenPos();
  ImGui::BeginDisabled(v.running);
  // Shows the saved name even when the choices lack it, as with a missing or ambiguous output.
  const std::string shown = v.device.empty() ? ui_text("System Default") : v.device;
  if (auto picked = settings_view::select(ImGui::GetID("audio_output_device"), dmin, dmax, v.device, v.choices, shown))
    out.device = std::move(*picked);
  ImGui::EndDisabled();
  ImGui::SetCursorScreenPos(after_device);
  for (const auto& n : v.device_notices) notice(n);

  space(12);
  const auto [vmin, vmax] = labeled_control_row("Playback volume");
  const ImVec2 after_volume = ImGui::GetCursorScreenPos();
  ImGui::BeginDisabled(v.running);
  const ImGuiStyle& style = ImGui::GetStyle();
  // Room for the widest value, so the slider keeps its width as the digits change. With a control
  // of 300, a text of 32, padding of 4 and spacing of 8 the slider gets 300 - 40 - 8 = 252.
  const float value_box = ImGui::CalcTextSize("100%").x + style.FramePadding.x * 2;
  const float slider_w = std::max(vmax.x - vmin.x - value_box - style.ItemSpacing.x, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(vmin.x, vmin.y + (settings_view::kControlHeight - ImGui::GetFrameHeight()) / 2));
  int value = v.slider;
  ImGui::SetNextItemWidth(slider_w);
  const bool dragged = ImGui::SliderInt("##volume", &value, 0, 100, "%d%%", ImGuiSliderFlags_AlwaysClamp);
  keyboard::tab_stop();
  // With the ring on it, Left and Right step the volume; each step is kept, as a release is.
  const int stepped = std::clamp(value + keyboard::arrow_step(), 0, 100);
  // At either end the clamp gives back the same value, so an arrow key pressed at 100 to go higher
  // saves nothing.
  const bool step_kept = stepped != value;
  value = stepped;
  const bool changed = dragged || step_kept;
  record_control(ui_text("Playback volume"), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ui_enabled(),
                 {.id = "volume", .value = std::to_string(value)});
  if (changed) {
    ++state.generation;
    state.status.reset();
    // The cast loses nothing: AlwaysClamp also holds typed values to 0 to 100, and the arrow step
    // is clamped above.
    state.volume_preview = static_cast<std::uint8_t>(value);
  }
  // Saves when a drag ends, when a change leaves the slider inactive, or on an arrow step; a drag
  // in progress only updates the preview. The IsItem calls ask about the last item, so no widget
  // may be added between the slider and this line.
  if (ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive()) || step_kept) {
    state.volume_preview.reset();
    out.volume = static_cast<std::uint8_t>(value);
  }
  ImGui::SameLine();
  // Uses this frame's value, not v.slider, so the number keeps up with the drag.
  label(std::to_string(value) + "%", TextStyle{FontFamily::Proportional, 13, palette::kText});
  ImGui::EndDisabled();
  ImGui::SetCursorScreenPos(after_volume);
  for (const auto& n : v.volume_notices) notice(n);

  space(12);
  ImGui::BeginDisabled(v.running);
  out.refresh = ui_icons::refresh_button("Refresh outputs").clicked;
  ImGui::EndDisabled();
  ImGui::SameLine();
  // test_enabled already includes that no job is running, so the test needs no separate check for
  // it.
  ImGui::BeginDisabled(!v.test_enabled);
  ui_icons::ActionButton test_button("스피커 테스트");
  const Response test_response = std::move(test_button).ui();
  out.test = test_response.clicked;
  ImGui::EndDisabled();
  if (test_response.hovered)
    hover_text(ui_text("Plays a faded 800 ms tone on the saved output at a moderate level scaled by saved volume. "
                       "Device errors are reported without switching to another output. It does not capture or "
                       "transmit audio."));

  if (v.progress) notice({*v.progress, false});
  if (v.status) notice(*v.status);
  notice({ui_text("Plays a short test tone on the selected output."), false});
  // The same two keys request_action saves; an error recorded for either of them is shown below
  // the section.
  for (std::string_view key : {"audio-output-device", "audio-volume"})
    if (auto e = settings.field_error(key, SettingsTarget::Client))
      label(*e, TextStyle{FontFamily::Proportional, 12, palette::kDanger});
  return out;
}

}  // namespace qv_launcher::audio_view

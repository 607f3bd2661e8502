// The launcher with its frame recorder on, for tests that drive the real window: after
// every frame it shows that differs from the one shown before it prints
//   FRAME
//   C|T <x0> <y0> <x1> <y1> <0|1 enabled> <label>
//   END
// on standard output (C a control, T a text; newlines in labels shown as "\n"). A
// control that shows a value (a field's text, a masked field's mask) is followed by
//   V 0 0 0 0 1 <value>
// and a frame in which a text field holds the keyboard has "K 0 0 0 0 1 typing" after its items.
// A control in a region that scrolls vertically is followed by "S 0 0 0 0 1 scrolls",
// one checked or chosen (a switch, a tab) by "X 0 0 0 0 1 checked", the one that shows
// the keyboard's focus ring by "F 0 0 0 0 1 focused", a text or control its region shows
// only part of, or none, by "H 0 0 0 0 1 cut".
// Each frame opens with the window's size, "W 0 0 <width> <height> 1 window"; a card
// is "B <x0> <y0> <x1> <y1> 1 card" before what was drawn in it and "E 0 0 0 0 1 end"
// after; a text or control label with a character the shown frame's atlas cannot draw
// is followed by "G 0 0 0 0 1 U+<hex>".
// Each frame ends with "M <x> <y> <x> <y> 1 <presses> <releases>": how many presses and
// releases of the left button the window has read so far and where it read the last
// press, so a test finds the frames that read its click and where everything stood then.
// A test that serves the hosted origins on loopback names them in QV_TEST_ROUTES
// ("host=port,host=port") and its CA in QV_TEST_CA_FILE; only this test program reads
// them, never the launcher itself.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "program/startup.hpp"
#include "qv/text.hpp"
#include "qv_net/test_routing.hpp"
#include "testsupport/temp_dir.hpp"
#include "widgets/fonts.hpp"
#include "widgets/recorder.hpp"

namespace {

void route_hosted_origins() {
  if (const char* routes = std::getenv("QV_TEST_ROUTES")) {
    std::string_view rest(routes);
    while (!rest.empty()) {
      const std::string_view one = rest.substr(0, rest.find(','));
      rest.remove_prefix(std::min(rest.size(), one.size() + 1));
      const auto eq = one.find('=');
      if (eq == std::string_view::npos) continue;
      qv_net::test_routing::route(one.substr(0, eq),
                                  static_cast<std::uint16_t>(std::stoi(std::string(one.substr(eq + 1)))));
    }
  }
  if (const char* ca = std::getenv("QV_TEST_CA_FILE")) qv_net::test_routing::trust_ca_pem(testsupport::read_file(ca));
}

// The first character of `text` that some face of the atlas's text families lacks
// (the toolkit would draw it as "?"); none when every one is there. The monospace
// faces draw only digits and codes, so they are left out.
std::optional<char32_t> undrawable(std::string_view text) {
  for (const auto& bake : qv_launcher::fonts::kBakes) {
    if (bake.family == qv_launcher::FontFamily::Monospace) continue;
    const ImFont* font = qv_launcher::font(bake.family, bake.points).font;
    if (!font) return std::nullopt;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const auto c = qv::text::decode(text, pos);
      if (!c) return U'\uFFFD';
      if (*c <= U' ' || *c == 0x3000 || *c == 0xA0 || (*c >= 0x2000 && *c <= 0x200F)) continue;  // spaces draw nothing
      if (!font->FindGlyphNoFallback(static_cast<ImWchar>(*c))) return *c;
    }
  }
  return std::nullopt;
}

void put_line(std::string& block, const std::string& text) {
  for (char c : text) block += c == '\n' ? std::string("\\n") : std::string(1, c);
  block += '\n';
}

}  // namespace

int main(int argc, char** argv) {
  route_hosted_origins();
  qv_launcher::Recorder recorder;
  // A frame built while the toolkit still lays out a window is never shown: a click at
  // where it has a control could land elsewhere. Only what the window shows is printed.
  std::string built, last;
  int presses = 0, releases = 0;
  recorder.on_frame = [&built, &presses, &releases](const std::vector<qv_launcher::Recorded>& items) {
    using Kind = qv_launcher::Recorded::Kind;
    std::string block;
    char head[128];
    const ImVec2 size = ImGui::GetCurrentContext() ? ImGui::GetIO().DisplaySize : ImVec2(0, 0);
    std::snprintf(head, sizeof head, "W 0 0 %.1f %.1f 1 window\n", size.x, size.y);
    block += head;
    for (const qv_launcher::Recorded& r : items) {
      if (r.kind == Kind::CardEnd) {
        block += "E 0 0 0 0 1 end\n";
        continue;
      }
      const char kind = r.kind == Kind::Control ? 'C' : r.kind == Kind::Card ? 'B' : 'T';
      std::snprintf(head, sizeof head, "%c %.1f %.1f %.1f %.1f %d ", kind, r.min.x, r.min.y, r.max.x, r.max.y,
                    r.enabled ? 1 : 0);
      block += head;
      put_line(block, r.kind == Kind::Card ? std::string("card") : r.label);
      if (!r.value.empty()) {
        block += "V 0 0 0 0 1 ";
        put_line(block, r.value);
      }
      if (r.scrolls && r.kind == Kind::Control) block += "S 0 0 0 0 1 scrolls\n";
      if (r.checked == true) block += "X 0 0 0 0 1 checked\n";
      if (r.focused) block += "F 0 0 0 0 1 focused\n";
      constexpr float kSlack = 0.5f;  // rounding of the toolkit's positions
      if (r.kind != Kind::Card && (r.min.x < r.clip_min.x - kSlack || r.min.y < r.clip_min.y - kSlack ||
                                   r.max.x > r.clip_max.x + kSlack || r.max.y > r.clip_max.y + kSlack))
        block += "H 0 0 0 0 1 cut\n";
      if (r.kind != Kind::Card)
        if (auto c = undrawable(r.label)) {
          std::snprintf(head, sizeof head, "G 0 0 0 0 1 U+%04X\n", static_cast<unsigned>(*c));
          block += head;
        }
    }
    // A text field holds the keyboard: typing from now on reaches it.
    if (ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput) block += "K 0 0 0 0 1 typing\n";
    if (ImGui::GetCurrentContext()) {
      const ImGuiIO& io = ImGui::GetIO();
      presses += io.MouseClicked[0] ? 1 : 0;
      releases += io.MouseReleased[0] ? 1 : 0;
      const ImVec2 at = io.MouseClickedPos[0];
      std::snprintf(head, sizeof head, "M %.1f %.1f %.1f %.1f 1 %d %d\n", at.x, at.y, at.x, at.y, presses, releases);
      block += head;
    }
    built = std::move(block);
  };
  recorder.on_shown = [&built, &last] {
    if (built == last) return;
    last = built;
    std::fputs("FRAME\n", stdout);
    std::fputs(last.c_str(), stdout);
    std::fputs("END\n", stdout);
    std::fflush(stdout);
  };
  qv_launcher::set_recorder(&recorder);
  auto status = qv_launcher::main(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  qv_launcher::set_recorder(nullptr);
  if (status) return *status;
  std::fprintf(stderr, "Error: %s\n", status.error().to_string().c_str());
  return 1;
}

// The UI toolkit without a window or GPU, for tests of the widgets and the frame:
// a UI context whose atlas is built but never uploaded, a texture store on a fake
// GPU that records what is made and deleted, a recorder of each frame's texts and
// controls, and a user who clicks, scrolls and types. One at a time per thread. It
// draws in English from its start and puts back the language it found when it goes.
//
// The user's helpers take a target: a frame body (what frame() takes) or an App
// (what draw() takes). For an App they return the first Action a frame produced.
#pragma once

#include <SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/i18n.hpp"
#include "core/i18n_test_helper.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/recorder.hpp"
#include "widgets/textures.hpp"
#include "widgets/theme.hpp"

namespace qv_launcher::testing {

class FakeTextures final : public TextureBackend {
 public:
  ImTextureID create(std::string_view name, const material::Image& image) override {
    const auto id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(++next_));
    live.insert(id);
    made.push_back({std::string(name), image});
    return id;
  }
  void destroy(ImTextureID t) override {
    live.erase(t);
    ++destroyed;
  }
  int max_texture_side() const override { return max_side; }

  std::set<ImTextureID> live;
  std::vector<std::pair<std::string, material::Image>> made;
  int destroyed = 0;
  int max_side = 16384;

 private:
  std::uintptr_t next_ = 0;
};

class HeadlessUi {
 public:
  explicit HeadlessUi(ImVec2 size = ImVec2(1160, 760)) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = size;
    io.DeltaTime = 1.0f / 60.0f;
    // The keys the text edits read, at the window's scancodes.
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    keyboard::enable(io);
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    apply_light_theme(ImGui::GetStyle());
    i18n::set_resolved(i18n::Language::English);
    set_ui_textures(&textures);
    set_recorder(&recorder);
  }
  ~HeadlessUi() {
    set_recorder(nullptr);
    ImGui::DestroyContext(ctx_);
  }
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  void pointer(ImVec2 p, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = p;
    io.MouseDown[0] = down;
  }

  // One frame around `body` in a full-window host window, then "rendered".
  template <class Body>
  void frame(Body&& body) {
    recorder.begin_frame();
    ImGui::NewFrame();
    keyboard::begin_frame();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
    recorder.end_frame();
    textures.frame_rendered();
    expect_no_composed_text();
  }

  // One frame of the App (App::draw makes its own UI frame), then "rendered". The
  // App's texture store is attached on the fake GPU at its first frame, as the window
  // does: the App must go before this.
  template <class A>
  auto draw(A& app) {
    if (!app.ui_caches.textures) app.ui_caches.textures.emplace(gpu);
    auto action = app.draw();
    app.ui_caches.textures->frame_rendered();
    expect_no_composed_text();
    return action;
  }

  // A stored text of ours put on screen as it is stored shows its markers or an unfilled
  // placeholder: the frame fails, whichever page drew it.
  void expect_no_composed_text() const {
    for (const Recorded& r : recorder.items())
      if (const auto fault = drawn_as_stored(r))
        ADD_FAILURE() << "drawn as stored (" << *fault << "): " << i18n::english(r.label)
                      << (r.value.empty() ? "" : " / " + i18n::english(r.value));
  }

  // A pump pass of the harness's App, then a frame of it, as the event loop runs them.
  template <class Harness>
  auto pass(Harness& h, ImVec2 p = ImVec2(-100, -100), bool down = false) {
    h->process_background(h.loop);
    pointer(p, down);
    return draw(*h);
  }

  // Hover, press, release over the control recorded under `label` (scrolled into view
  // first), each a pump pass and a frame: what the release frame returns; none, and a
  // failure, when no frame draws the control.
  template <class Harness>
  auto click_control(std::string_view label, Harness& h) -> decltype(pass(h)) {
    const Recorded* r = scroll_to(label, *h);
    EXPECT_NE(r, nullptr) << label;
    if (!r) return {};
    const ImVec2 c = r->center();
    pass(h, c);
    pass(h, c, true);
    return pass(h, c);
  }

  // Hover, press, release at p: the click is reported in the third frame.
  template <class Body>
  void click(ImVec2 p, Body&& body) {
    pointer(p, false);
    frame(body);
    pointer(p, true);
    frame(body);
    pointer(p, false);
    frame(body);
  }

  // One frame of `target`.
  template <class Target>
  auto step(Target& target) {
    if constexpr (std::is_invocable_v<Target&>) {
      frame(target);
      return std::optional<std::monostate>();
    } else {
      return draw(target);
    }
  }

  // Scrolls the regions around the control recorded under `label` until its centre
  // can be clicked; that control as the last frame recorded it (valid until the next
  // frame), or nullptr when no frame draws it or it cannot be brought into view.
  template <class Target>
  const Recorded* scroll_to(std::string_view label, Target& target) {
    constexpr int kRounds = 8;  // one per nested region, and then some
    for (int round = 0; round < kRounds; ++round) {
      step(target);
      const Recorded* r = recorder.control(label);
      if (!r) return nullptr;
      ImGuiWindow* region = hiding_region(*r);
      if (!region) return r;
      // Applied when the next frame begins the region.
      ImGui::ScrollToRect(region, ImRect(r->min, r->max));
    }
    return nullptr;
  }

  enum class End { Enter, Escape, Tab };
  // Clicks the text field recorded under `label` (scrolled into view first), types
  // `text` and ends the edit: Enter keeps what was typed, Escape gives the field back
  // what it held when it was focused, Tab keeps it and moves the focus on.
  template <class Target>
  auto type(std::string_view label, std::string_view text, End end, Target& target) {
    decltype(step(target)) first;
    auto run = [&] {
      auto out = step(target);
      if (!first) first = std::move(out);
    };
    const Recorded* field = scroll_to(label, target);
    if (!field) {
      ADD_FAILURE() << "no text field \"" << label << "\" can be brought into view";
      return first;
    }
    const ImVec2 at = field->center();
    pointer(at, false);
    run();
    pointer(at, true);
    run();
    pointer(at, false);
    run();
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    run();
    const ImGuiKey key = end == End::Enter ? ImGuiKey_Enter : end == End::Escape ? ImGuiKey_Escape : ImGuiKey_Tab;
    press(key, true);
    run();
    press(key, false);
    run();
    return first;
  }

  // The window's keys: Tab at its scancode, as the keyboard order took it from the toolkit.
  void press(ImGuiKey key, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[key == ImGuiKey_Tab ? SDL_SCANCODE_TAB : io.KeyMap[key]] = down;
  }

  // The tooltip the last frame showed, or nullptr. A tooltip is hidden in the frame it
  // first appears: the pointer must rest for the frames after it.
  static const ImGuiWindow* tooltip() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active && !w->Hidden) return w;
    return nullptr;
  }
  // The last frame showed a tooltip with `text` whole in it.
  bool tooltip_shows(std::string_view text) const {
    const ImGuiWindow* tip = tooltip();
    if (!tip) return false;
    for (const Recorded& r : recorder.items())
      if (r.kind == Recorded::Kind::Text && r.label == text && tip->Rect().Contains(ImRect(r.min, r.max))) return true;
    return false;
  }

  // Each draw command of the last frame that paints one of this UI's textures, with that
  // texture's image.
  template <class Visit>
  void for_each_painted(Visit visit) const {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
      const ImDrawList* list = data->CmdLists[i];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        const auto n = reinterpret_cast<std::uintptr_t>(cmd.TextureId);
        if (n != 0 && n <= gpu.made.size()) visit(*list, cmd, gpu.made[n - 1].second);
      }
    }
  }

  FakeTextures gpu;
  UiTextures textures{gpu};
  Recorder recorder;

 private:
  const i18n::testing::KeptLanguage language_;

  // The innermost region, from the control's own window outwards, that does not show
  // the control's centre; nullptr when the centre can be clicked.
  static ImGuiWindow* hiding_region(const Recorded& r) {
    const ImVec2 c = r.center();
    ImGuiWindow* own = ImGui::FindWindowByID(r.window);
    if (!own || own->InnerClipRect.Contains(c)) return nullptr;
    for (ImGuiWindow* w = own; w; w = w->ParentWindow)
      if (!w->InnerRect.Contains(c)) return w;
    return nullptr;
  }

  ImGuiContext* ctx_;
};

// The colours of what the last frame painted inside a recorded text: its glyphs.
inline std::set<ImU32> glyph_colours(const Recorded& r) {
  std::set<ImU32> out;
  const ImRect box(r.min, r.max);
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i)
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
      if (box.Contains(v.pos)) out.insert(v.col);
  return out;
}

// The same of what the window that drew the text painted alone: for a text in a list
// that lies over other controls.
inline std::set<ImU32> own_glyph_colours(const Recorded& r) {
  std::set<ImU32> out;
  const ImRect box(r.min, r.max);
  const ImGuiWindow* own = ImGui::FindWindowByID(r.window);
  if (!own) return out;
  for (const ImDrawVert& v : own->DrawList->VtxBuffer)
    if (box.Contains(v.pos)) out.insert(v.col);
  return out;
}

// The item lies whole in what its window showed of it, and in the window: nothing of it
// is cut away or under an edge.
inline bool shown_whole(const Recorded& r) {
  constexpr float kSlack = 0.5f;  // rounding of the toolkit's positions
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImRect shown = ImRect(r.clip_min, r.clip_max);
  ImRect window(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y));
  window.ClipWith(shown);
  window.Expand(kSlack);
  return window.Contains(ImRect(r.min, r.max));
}

}  // namespace qv_launcher::testing

// The UI toolkit without a window or GPU, for tests of the widgets and the frame:
// a UI context whose atlas is built but never uploaded, a texture store on a fake
// GPU that records what is made and deleted, and a recorder of each frame's texts
// and controls. One at a time per thread.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "i18n.hpp"
#include "theme.hpp"
#include "ui/recorder.hpp"
#include "ui/textures.hpp"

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
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
    recorder.end_frame();
    textures.frame_rendered();
  }

  // One frame of the App (App::draw makes its own UI frame), then "rendered".
  template <class A>
  auto draw(A& app) {
    auto action = app.draw();
    textures.frame_rendered();
    return action;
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

  FakeTextures gpu;
  UiTextures textures{gpu};
  Recorder recorder;

 private:
  ImGuiContext* ctx_;
};

}  // namespace qv_launcher::testing

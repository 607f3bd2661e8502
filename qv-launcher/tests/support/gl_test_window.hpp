// A bare SDL2 + OpenGL 3 + Dear ImGui window for tests and the start-up benchmark
// that draw with the interface fonts before the launcher's own window exists.
// Needs DISPLAY (Xvfb in tests). Main thread only.
#pragma once

#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class GlTestWindow {
 public:
  // `atlas`, when given, is the font atlas the ImGui context shares.
  GlTestWindow(int width, int height, const std::function<ImFontAtlas*()>& atlas = {})
      : width_(width), height_(height) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      error_ = SDL_GetError();
      return;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window_ = SDL_CreateWindow("fonts", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!window_) {
      error_ = SDL_GetError();
      return;
    }
    gl_ = SDL_GL_CreateContext(window_);
    if (!gl_) {
      error_ = SDL_GetError();
      return;
    }
    SDL_GL_MakeCurrent(window_, gl_);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext(atlas ? atlas() : nullptr);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsLight();
    ImGui_ImplSDL2_InitForOpenGL(window_, gl_);
    ImGui_ImplOpenGL3_Init("#version 150");
  }

  ~GlTestWindow() {
    if (gl_) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplSDL2_Shutdown();
      ImGui::DestroyContext();
      SDL_GL_DeleteContext(gl_);
    }
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  GlTestWindow(const GlTestWindow&) = delete;
  GlTestWindow& operator=(const GlTestWindow&) = delete;

  bool ok() const { return gl_ != nullptr; }
  const std::string& error() const { return error_; }

  // One frame on white; `before` runs ahead of NewFrame (font updates), `draw` inside it.
  void frame(const std::function<void()>& before, const std::function<void()>& draw) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) ImGui_ImplSDL2_ProcessEvent(&e);
    before();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width_), static_cast<float>(height_)));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    draw();
    ImGui::End();
    ImGui::Render();
    glViewport(0, 0, width_, height_);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  }

  // RGB rows top to bottom of what the last frame drew (before the swap).
  std::vector<unsigned char> read_pixels() const {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width_ * height_ * 3));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    std::vector<unsigned char> flipped(rgb.size());
    const std::size_t row = static_cast<std::size_t>(width_ * 3);
    for (int y = 0; y < height_; ++y)
      std::copy_n(rgb.begin() + static_cast<std::ptrdiff_t>(row * (height_ - 1 - y)), row,
                  flipped.begin() + static_cast<std::ptrdiff_t>(row * y));
    return flipped;
  }

  void swap() { SDL_GL_SwapWindow(window_); }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_;
  int height_;
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  std::string error_;
};

}  // namespace testsupport

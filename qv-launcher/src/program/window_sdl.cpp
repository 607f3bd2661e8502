#include "program/window_sdl.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/status_item.hpp"
#include "program/first_frame.hpp"
#include "program/frame_damage.hpp"
#include "program/gl_frame_queue.hpp"
#include "program/gl_textures.hpp"
#include "program/input_batch.hpp"
#include "program/kept_picture.hpp"
#include "program/layout_settle.hpp"
#include "qv/stderr_line.hpp"
#include "widgets/clipboard.hpp"
#include "widgets/font_builds.hpp"
#include "widgets/fonts.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/recorder.hpp"
#include "widgets/theme.hpp"

namespace qv_launcher {

namespace {

constexpr int kWidth = 1160;
constexpr int kHeight = 760;
constexpr int kMinWidth = 620;
constexpr int kMinHeight = 520;
constexpr auto kMaxWait = std::chrono::milliseconds(1000);
// The UI toolkit needs a few frames to settle after input (hover, press, release).
constexpr int kFramesAfterInput = 3;
// Frames built in a row and not drawn while the toolkit lays out a window; a layout
// that never settles is still drawn.
constexpr int kMaxUnshownFrames = 2;
// Frames built in a row and not drawn while the fonts take characters a text asked for.
// Each rebuild takes in what was asked, so the next frame has them; only an atlas that
// cannot be rebuilt keeps asking, and its frames are still drawn.
constexpr int kMaxGlyphHolds = 2;

// Physical pixels per point: the fonts are baked at this density.
float pixels_per_point(SDL_Window* window) {
  int w = 0, h = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_GL_GetDrawableSize(window, &dw, &dh);
  return w > 0 && dw > 0 ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
}

bool is_input(Uint32 type) {
  switch (type) {
    case SDL_KEYDOWN: case SDL_KEYUP: case SDL_TEXTINPUT: case SDL_TEXTEDITING:
    case SDL_MOUSEMOTION: case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: case SDL_MOUSEWHEEL:
    case SDL_WINDOWEVENT:
      return true;
    default:
      return false;
  }
}

// The user's runtime bus as a D-Bus address, its path escaped as addresses require.
std::string runtime_bus_address() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string path = (runtime && runtime[0] == '/' ? std::string(runtime)
                                                         : "/run/user/" + std::to_string(::geteuid())) + "/bus";
  std::string address = "unix:path=";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        std::strchr("-_/.\\*", c)) {
      address += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02x", byte);
      address += escaped;
    }
  }
  return address;
}

// SDL's video start asks libdbus for the session bus. Where the desktop named none,
// libdbus forks to run dbus-launch, whose bus would outlive the launcher; SDL is shown
// the user's runtime bus instead, there or not. The process's environment is changed
// only while no other thread can read it, and put back for the programs started later.
class RuntimeBusWhenNoneNamed {
 public:
  RuntimeBusWhenNoneNamed() : named_(std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
    if (!named_) ::setenv("DBUS_SESSION_BUS_ADDRESS", runtime_bus_address().c_str(), 1);
  }
  ~RuntimeBusWhenNoneNamed() {
    if (!named_) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  RuntimeBusWhenNoneNamed(const RuntimeBusWhenNoneNamed&) = delete;
  RuntimeBusWhenNoneNamed& operator=(const RuntimeBusWhenNoneNamed&) = delete;

 private:
  const bool named_;
};

// The drivers SDL falls back to when no display opens: they show nothing.
bool shows_nothing(const char* driver) {
  return !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
}

// SDL falls back to a driver that shows nothing, keeping no reason, when the display the
// environment names does not open (no server there, or one that dropped the connection
// while it reset). Asked for that display's driver alone, SDL says why; its text is taken
// before any other SDL call replaces it. A server that answers this time is kept. Empty
// when SDL is on a display, or was told which driver to use.
std::string why_no_display() {
  if (!shows_nothing(SDL_GetCurrentVideoDriver()) || SDL_GetHint(SDL_HINT_VIDEODRIVER)) return {};
  const char* named = !std::getenv("DISPLAY") && std::getenv("WAYLAND_DISPLAY") ? "wayland" : "x11";
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_SetHint(SDL_HINT_VIDEODRIVER, named);
  const bool opened = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  std::string why = opened ? std::string() : SDL_GetError();
  SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  // Back to SDL's own choice, so that the window's start reports it as before.
  if (!opened) SDL_InitSubSystem(SDL_INIT_VIDEO);
  return why;
}

}  // namespace

// The one launcher window: the SDL window, its GL context and the UI context.
class SdlWindow final : public Window {
 public:
  SdlWindow(SDL_Window* window, SDL_GLContext gl, ImGuiContext* ui, bool visible)
      : window_(window), gl_(gl), ui_(ui), visible_(visible),
        gl_textures_(std::make_unique<GlTextures>()),
        frames_(std::make_unique<GlFrames>()),
        picture_(std::make_unique<KeptPicture>()) {}
  ~SdlWindow() override {
    // The frames' syncs and the kept picture go while their GL context still exists.
    frames_.reset();
    picture_.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(ui_);
    SDL_GL_DeleteContext(gl_);
    SDL_DestroyWindow(window_);
  }
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  void show() override {
    SDL_ShowWindow(window_);
    if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window_);
    SDL_RaiseWindow(window_);
    visible_ = true;
  }
  void hide() override {
    SDL_HideWindow(window_);
    visible_ = false;
  }
  void request_redraw() override { redraw_ = true; }

  bool visible() const { return visible_; }
  bool redraw_pending() const { return redraw_; }
  bool take_redraw() { return std::exchange(redraw_, false); }
  SDL_Window* sdl() const { return window_; }
  // The GPU side of the App's texture store; lives as long as the GL context.
  GlTextures& gpu() { return *gl_textures_; }
  GlFrames& frames() { return *frames_; }
  KeptPicture& picture() { return *picture_; }

  // Input since the last frame, and what waits for a later one.
  InputBatch input;
  int frames_after_input = 0;

  // What the kept picture was drawn from: its triangles, the font atlas and the textures.
  FrameDamage damage;
  unsigned fonts_drawn = 0;
  unsigned textures_drawn = 0;
  // Frames built and not drawn since the last one drawn: while a window is laid out,
  // and while the fonts lack characters.
  int unshown_frames = 0;
  int glyph_holds = 0;

 private:
  SDL_Window* window_;
  SDL_GLContext gl_;
  ImGuiContext* ui_;
  bool visible_;
  bool redraw_ = false;
  std::unique_ptr<GlTextures> gl_textures_;
  std::unique_ptr<GlFrames> frames_;
  std::unique_ptr<KeptPicture> picture_;
};

void SdlWaker::wake() {
  if (pending_.exchange(true)) return;
  std::lock_guard lock(mu_);
  if (event_type_ == 0) {
    pending_.store(false);
    return;
  }
  SDL_Event e{};
  e.type = event_type_;
  // A full queue loses only this wake-up: the result is already in its channel.
  if (SDL_PushEvent(&e) != 1) pending_.store(false);
}

void SdlWaker::attach(std::uint32_t event_type) {
  std::lock_guard lock(mu_);
  event_type_ = event_type;
}

qv::Result<std::unique_ptr<SdlEventLoop>> SdlEventLoop::create(std::shared_ptr<SdlWaker> waker) {
  // Closing the window is the launcher's decision, not SDL's.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  std::string no_display_why;
  {
    const RuntimeBusWhenNoneNamed bus;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return qv::fail(std::string("SDL: ") + SDL_GetError());
    no_display_why = why_no_display();
  }
  const Uint32 wake_type = SDL_RegisterEvents(1);
  if (wake_type == static_cast<Uint32>(-1)) {
    std::string why = std::string("register the wake event: ") + SDL_GetError();
    SDL_Quit();
    return qv::fail(std::move(why));
  }
  waker->attach(wake_type);
  return std::unique_ptr<SdlEventLoop>(new SdlEventLoop(std::move(waker), wake_type, std::move(no_display_why)));
}

SdlEventLoop::SdlEventLoop(std::shared_ptr<SdlWaker> waker, std::uint32_t wake_type, std::string no_display_why)
    : waker_(std::move(waker)), wake_type_(wake_type), no_display_why_(std::move(no_display_why)) {}

SdlEventLoop::~SdlEventLoop() {
  window_.reset();
  waker_->attach(0);
  SDL_Quit();
}

void SdlEventLoop::fail_window(const char* prefix, const std::string& why) {
  qv::stderr_line(prefix + why);
  window_failed_ = true;
  exit();
}

void SdlEventLoop::resumed(App& app) {
  if (window_) return;
  // Without a display SDL falls back to drivers that show nothing.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (shows_nothing(driver)) {
    std::string why = std::string("no display (video driver ") + (driver ? driver : "none") + ")";
    if (!no_display_why_.empty()) why += ": " + no_display_why_;
    fail_window("could not create a window: ", why);
    return;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const char* title = std::getenv("QUORVEL_PROFILE_DIR") ? "Quorvel — Test profile" : "Quorvel";
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (app.start_hidden) flags |= SDL_WINDOW_HIDDEN;
  SDL_Window* window =
      SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight, flags);
  if (!window) {
    fail_window("could not create a window: ", SDL_GetError());
    return;
  }
  SDL_SetWindowMinimumSize(window, kMinWidth, kMinHeight);
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) {
    const std::string why = std::string("create surface: ") + SDL_GetError();
    SDL_DestroyWindow(window);
    fail_window("gpu setup failed: ", why);
    return;
  }
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGuiContext* ui = ImGui::CreateContext(shared_atlas());
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  install_fonts();
  apply_light_theme(ImGui::GetStyle());
  const bool platform_ok = ImGui_ImplSDL2_InitForOpenGL(window, gl);
  if (platform_ok) {
    guard_clipboard(io);
    keyboard::enable(io);
  }
  const bool renderer_ok = platform_ok && ImGui_ImplOpenGL3_Init("#version 150");
  if (!renderer_ok) {
    if (platform_ok) ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(ui);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    fail_window("gpu setup failed: ", "create the renderer");
    return;
  }
  // The atlas is built here so that one taller than the GPU allows ends start-up
  // instead of every text vanishing.
  if (auto fonts = update_fonts(pixels_per_point(window)); !fonts) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(ui);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    fail_window("gpu setup failed: ", fonts.error().to_string());
    return;
  }
  window_ = std::make_shared<SdlWindow>(window, gl, ui, !app.start_hidden);
  app.window = window_;
  // The App drops its textures before this loop drops the window and its GL context.
  app.ui_caches.textures.emplace(window_->gpu());

  if (app.status_item) {
    app.window_hidden = app.start_hidden;
  } else {
    app.status_item = install_status_item(app.menu.tx, waker_);
    if (app.status_item) {
      app.window_hidden = app.start_hidden;
    } else if (app.start_hidden) {
      // Nothing could bring a hidden window back: show it.
      window_->show();
      app.window_hidden = false;
    }
  }
  if (window_->visible()) window_->request_redraw();
}

void SdlEventLoop::handle(App& app, const void* event) {
  SDL_Event e = *static_cast<const SDL_Event*>(event);
  if (e.type == wake_type_) {
    waker_->taken();
    app.process_background(*this);
    return;
  }
  if (e.type == SDL_QUIT) {  // SIGINT or SIGTERM: leave in order
    app.quit(*this);
    return;
  }
  if (!window_ || !is_input(e.type)) return;
  SdlWindow& w = *window_;
  w.input.route(e);
  w.frames_after_input = kFramesAfterInput;
  w.request_redraw();
  if (e.type != SDL_WINDOWEVENT) return;
  switch (e.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
      app.close_requested(*this);
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      // One frame per resize; its Action waits for the next frame.
      draw_frame(app, true);
      break;
    default:
      break;
  }
}

// Draws the built frame into the kept picture where it differs from the last one drawn
// (whole after a resize, or when the fonts, the textures or the picture itself are new)
// and shows it. A frame after input is shown even when nothing in it changed, so the
// window answers whatever made X ask for it again; any other frame that changed nothing
// leaves the window as it is.
void present(SdlWindow& w, bool resized, bool after_input) {
  int width = 0, height = 0;
  SDL_GL_GetDrawableSize(w.sdl(), &width, &height);
  const bool kept = w.picture().bind(width, height);
  ImDrawData* data = ImGui::GetDrawData();
  const DamageRect damage = data ? w.damage.update(*data) : DamageRect{};
  const bool whole = resized || !kept || !data || w.fonts_drawn != fonts::build_count() ||
                     w.textures_drawn != w.gpu().changes();
  glViewport(0, 0, width, height);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  if (whole) {
    glClear(GL_COLOR_BUFFER_BIT);
    if (data) ImGui_ImplOpenGL3_RenderDrawData(data);
  } else if (!damage.empty()) {
    const PixelRect px = to_pixels(damage, data->DisplayPos, data->FramebufferScale, width, height);
    const ImVec2 o = data->DisplayPos, sc = data->FramebufferScale;
    // Whole pixels, so the renderer's scissors cover exactly what is cleared.
    clip_draw_data(*data, {{o.x + static_cast<float>(px.x) / sc.x, o.y + static_cast<float>(px.y) / sc.y},
                           {o.x + static_cast<float>(px.x + px.w) / sc.x, o.y + static_cast<float>(px.y + px.h) / sc.y}});
    glEnable(GL_SCISSOR_TEST);
    glScissor(px.x, height - (px.y + px.h), px.w, px.h);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ImGui_ImplOpenGL3_RenderDrawData(data);
  }
  w.fonts_drawn = fonts::build_count();
  w.textures_drawn = w.gpu().changes();
  if (!whole && damage.empty() && !after_input) return;
  w.picture().present();
  SDL_GL_SwapWindow(w.sdl());
  first_frame::frame_presented();
}

void SdlEventLoop::draw_frame(App& app, bool resizing) {
  if (!window_ || exit_ || !window_->visible()) return;
  SdlWindow& w = *window_;
  auto frame = w.frames().begin();
  if (!frame) {
    // The budget is spent only when frames were begun and never submitted; nothing is
    // drawn or applied then.
    qv::stderr_line("gpu: " + frame.error().to_string());
    return;
  }
  // Between frames: new characters, a language change or another pixel density.
  if (auto fonts = update_fonts(pixels_per_point(w.sdl())); !fonts)
    qv::stderr_line("fonts: " + fonts.error().to_string());
  const bool after_input = w.frames_after_input > 0 || resizing;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  w.input.begin_frame(ImGui::GetIO());
  std::optional<Action> action = app.draw();
  if (action) {
    // A resize frame carries out nothing; what it was given waits for the next frame.
    // Otherwise the Action goes before the frame is drawn: a job it starts runs while
    // the renderer rasterises.
    if (resizing)
      app.put_back(std::move(*action));
    else
      app.apply(std::move(*action));
    w.request_redraw();
  }
  // A window the toolkit is still laying out (hidden while it appears, or fitting its
  // content) is drawn from the next frame, built at once: drawing this one would only
  // delay that one by a whole repaint.
  const bool settling = layout_settling(*ImGui::GetCurrentContext());
  // A text of this frame has characters the atlas lacks, which it would draw as "?":
  // the frame is built again once the fonts have them (the next update_fonts adds them),
  // and the window keeps what it shows until then, resized or not.
  const bool lacks_glyphs = fonts_pending() && w.glyph_holds < kMaxGlyphHolds;
  if (lacks_glyphs) {
    ++w.glyph_holds;
    w.request_redraw();
  } else if (settling && !resizing && w.unshown_frames < kMaxUnshownFrames) {
    ++w.unshown_frames;
    w.request_redraw();
  } else {
    w.unshown_frames = 0;
    w.glyph_holds = 0;
    present(w, resizing, after_input);
    if (Recorder* rec = recorder()) rec->frame_shown();
    // A resize frame is drawn as it is; what the toolkit lays out after it comes next.
    if (settling && resizing) w.request_redraw();
  }
  // The frame has rendered or was dropped: textures it released can go.
  if (app.ui_caches.textures) app.ui_caches.textures->frame_rendered();
  if (auto st = w.frames().submit(*frame); !st) qv::stderr_line("gpu: " + st.error().to_string());

  if (w.input.end_frame()) w.frames_after_input = kFramesAfterInput;
  if (w.frames_after_input > 0 && --w.frames_after_input > 0) w.request_redraw();
  // A text drew characters the atlas lacked: draw again once they are baked.
  if (fonts_pending()) w.request_redraw();
}

qv::Status SdlEventLoop::run(App& app) {
  resumed(app);
  SDL_Event e;
  while (!exit_) {
    while (!exit_ && SDL_PollEvent(&e)) handle(app, &e);
    if (exit_) break;
    if (window_ && window_->visible() && window_->take_redraw()) {
      draw_frame(app, false);
      // Frames can follow one another for seconds on a busy machine (the first alone can
      // take that long): a step that fell due meanwhile (the host's status, read every half
      // second) runs between them, or a press would act on what the page read long before.
      if (!exit_ && std::chrono::steady_clock::now() >= deadline_) app.process_background(*this);
      continue;
    }
    app.process_background(*this);
    if (exit_) break;
    if (window_ && window_->visible() && window_->redraw_pending()) continue;
    const auto timeout = wait_timeout(deadline_, std::chrono::steady_clock::now(), kMaxWait);
    if (!timeout) {
      if (SDL_WaitEvent(&e)) handle(app, &e);
      continue;
    }
    if (SDL_WaitEventTimeout(&e, static_cast<int>(timeout->count()))) handle(app, &e);
  }
  return {};
}

}  // namespace qv_launcher

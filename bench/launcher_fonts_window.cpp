// Start-up to first frame of a bare SDL2 + OpenGL 3 + ImGui window with the interface
// fonts: Latin faces only ("latin") or the production plan in English, Korean or
// Japanese ("en", "ko", "ja").
// Prints the wall clock at the end of the first frame and its time since process start,
// the atlas and the peak resident memory; bench/fonts_startup.sh and first_frame.sh run
// it in fresh processes and compute the figures.
// With a second argument "idle" it then stays open and draws again only when an event
// comes, until it is closed or gets SIGTERM: the idle reference of bench/idle_pages.sh.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "gl_test_window.hpp"
#include "program/first_frame.hpp"
#include "widgets/fonts.hpp"
#include "widgets/fonts_test_helper.hpp"

namespace {

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace i18n = qv_launcher::i18n;
  namespace fonts = qv_launcher::fonts;
  const std::string mode = argc > 1 ? argv[1] : "latin";
  const bool idle = argc > 2 && std::string_view(argv[2]) == "idle";
  const bool latin = mode == "latin";
  i18n::choose(mode == "ja" ? i18n::Language::Japanese : mode == "ko" ? i18n::Language::Korean : i18n::Language::English);
  // The languages start as the program does: the atlas rasterised while the window is made.
  std::optional<qv_launcher::AtlasPrebuild> prebuild;
  if (!latin) prebuild.emplace();
  testsupport::GlTestWindow win(900, 600, [&]() -> ImFontAtlas* { return latin ? nullptr : qv_launcher::shared_atlas(); });
  if (!win.ok()) {
    std::fprintf(stderr, "window: %s\n", win.error().c_str());
    return 1;
  }
  GLint max_tex = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
  fonts::BuiltFonts latin_built;
  win.frame(
      [&] {
        qv::Status st;
        if (latin) {
          fonts::PlanInput in;
          in.cjk = false;
          st = fonts::build_atlas(*ImGui::GetIO().Fonts, i18n::catalogue(), in, max_tex, latin_built);
          if (st) ImGui::GetIO().FontDefault = latin_built.fonts[fonts::kBodyBake];
        } else {
          qv_launcher::install_fonts();
          st = qv_launcher::update_fonts(1.0f);
        }
        if (!st) {
          std::fprintf(stderr, "%s\n", st.error().to_string().c_str());
          std::exit(1);
        }
      },
      [] { ImGui::TextUnformatted("Quorvel 원격 연결 リモート接続"); });
  const fonts::BuiltFonts& built = latin ? latin_built : fonts::built_fonts();
  win.swap();
  glFinish();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Counted like the program's own figure (first_frame.sh).
  const long long since_start = qv_launcher::first_frame::ms_since_process_start().value_or(-1);
  // What stays resident once the texture is on the GPU.
  ImGui::GetIO().Fonts->ClearTexData();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const long cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000L + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000L;
  std::printf("first_frame_ns=%lld first_frame_ms=%lld cpu_ms=%ld atlas=%dx%d glyphs=%zu hwm_kb=%ld rss_kb=%ld\n",
              static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, since_start, cpu_ms, built.tex_width, built.tex_height,
              built.glyph_count, status_kb("VmHWM:"), status_kb("VmRSS:"));
  std::fflush(stdout);
  // SDL turns SIGTERM into SDL_QUIT.
  for (SDL_Event e; idle && SDL_WaitEvent(&e) && e.type != SDL_QUIT;) {
    ImGui_ImplSDL2_ProcessEvent(&e);
    win.frame([] {}, [] { ImGui::TextUnformatted("Quorvel 원격 연결 リモート接続"); });
    win.swap();
  }
  return 0;
}

# Every dependency comes from Debian's packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(CURL 7.88 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
if(NOT QV_TESTS STREQUAL "none" OR QV_BUILD_BENCH)
  find_package(GTest REQUIRED)
  # Property and model tests: generated cases, shrunk when one fails.
  find_package(rapidcheck REQUIRED CONFIG)
endif()
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2>=0.12 libngtcp2_crypto_gnutls>=0.12)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls>=3.7)
pkg_check_modules(LIBACL REQUIRED IMPORTED_TARGET libacl)
pkg_check_modules(LIBIDN2 REQUIRED IMPORTED_TARGET libidn2)
# sd-bus: the status item on the desktop's session bus.
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

# The launcher's core (everything but the window) is built in every tree, so its
# headless tests run under the sanitizers; it needs the toolkit but never a display.
find_package(SDL2 REQUIRED CONFIG)
find_package(Freetype REQUIRED)
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)
# The toolkit is compiled here from Debian's own source package of the version Debian
# ships (scripts/setup.sh unpacks it): Debian's binary has 16-bit glyph codes, so a
# character past U+FFFF can be neither drawn nor kept through an edit of a field.
# Compiled as Debian's package compiles it, with the system's stb, plus 32-bit glyph codes.
set(QV_IMGUI_SOURCE_DIR "${PROJECT_SOURCE_DIR}/.deps/imgui-1.86+ds-1" CACHE PATH
  "Debian's imgui source package, unpacked (scripts/setup.sh)")
if(NOT EXISTS "${QV_IMGUI_SOURCE_DIR}/imgui.cpp")
  message(FATAL_ERROR "No toolkit source in ${QV_IMGUI_SOURCE_DIR}: run scripts/setup.sh")
endif()
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
add_library(qv_imgui STATIC
  ${QV_IMGUI_SOURCE_DIR}/imgui.cpp ${QV_IMGUI_SOURCE_DIR}/imgui_draw.cpp
  ${QV_IMGUI_SOURCE_DIR}/imgui_tables.cpp ${QV_IMGUI_SOURCE_DIR}/imgui_widgets.cpp
  ${QV_IMGUI_SOURCE_DIR}/imgui_demo.cpp
  ${QV_IMGUI_SOURCE_DIR}/misc/cpp/imgui_stdlib.cpp
  ${QV_IMGUI_SOURCE_DIR}/misc/freetype/imgui_freetype.cpp
  ${QV_IMGUI_SOURCE_DIR}/backends/imgui_impl_sdl.cpp
  ${QV_IMGUI_SOURCE_DIR}/backends/imgui_impl_opengl3.cpp)
set_target_properties(qv_imgui PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(qv_imgui SYSTEM PUBLIC ${QV_IMGUI_SOURCE_DIR}
  ${QV_IMGUI_SOURCE_DIR}/misc/cpp ${QV_IMGUI_SOURCE_DIR}/misc/freetype)
target_compile_definitions(qv_imgui PUBLIC IMGUI_USE_WCHAR32
  PRIVATE IMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION "IMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>"
  IMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION "IMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>")
# Its assertions stay live in every tree, as in Debian's binary.
target_compile_options(qv_imgui PRIVATE -UNDEBUG)
target_link_libraries(qv_imgui PUBLIC PkgConfig::STB Freetype::Freetype SDL2::SDL2 ${CMAKE_DL_LIBS})
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
# Full Unicode case mapping and white space for the settings search.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
# Each interface language's own date and time forms.
pkg_check_modules(ICU_I18N REQUIRED IMPORTED_TARGET icu-i18n)
if(QV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

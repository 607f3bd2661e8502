# Every dependency comes from Debian's packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(CURL 7.88 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
if(NOT QV_TESTS STREQUAL "none" OR QV_BUILD_BENCH)
  find_package(GTest REQUIRED)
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
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
# Full Unicode case mapping and white space for the settings search.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
if(QV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

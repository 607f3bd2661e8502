/*
 * Decides whether an address may be opened, and supplies the settings-pane addresses that pass the
 * same check. A pane address must match its table entry exactly; anything else goes through the
 * https tests.
 */
#include "domain/browser_address.hpp"

#include <array>

#include "qv/text.hpp"

namespace qv_launcher {

namespace {

// Indexed by Permission.
constexpr std::array<std::string_view, 4> kSettingsPanes = {
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
    "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork",
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
};

constexpr std::string_view kHttps = "https://";

}  // namespace

std::string_view settings_pane(Permission permission) {
  return kSettingsPanes.at(static_cast<std::size_t>(permission));
}

qv::Status check_browser_address(std::string_view address) {
  for (std::string_view pane : kSettingsPanes)
    if (address == pane) return {};
  // The size must exceed the 8 characters of the prefix, which also makes the read of the first
  // host character below stay in range.
  const bool https = address.size() > kHttps.size() && qv::text::iequals_ascii(address.substr(0, kHttps.size()), kHttps);
  if (!https) return qv::fail("only https addresses can be opened");
  // The cast keeps bytes above 0x7f, as in UTF-8 text, from comparing as negative and being
  // refused.
  for (char c : address)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return qv::fail("the address contains spaces or control characters");
  const char host0 = address[kHttps.size()];
  if (host0 == '/' || host0 == '?' || host0 == '#') return qv::fail("the address has no host");
  return {};
}

}  // namespace qv_launcher

#include "screens/support_page.hpp"

#include "core/i18n.hpp"
#include "qv_stream/support_start.hpp"

namespace qv_launcher::support_view {

namespace {
namespace sr = qv_stream::support_runtime;
constexpr std::string_view kStartupTemplate = "접속받기를 시작할 수 없습니다. 진단 코드: {code}";
constexpr std::string_view kRuntimeTemplate = "접속받기가 중단되었습니다. 진단 코드: {phase}/{code}";
}  // namespace

bool cards_side_by_side(float available_width) { return available_width >= kSideBySideWidth; }

std::string support_notice(std::string_view status) {
  // The templates are translated whole and the code put back in the placeholders'
  // place: the code itself is never looked up.
  const auto fill = [](std::string_view tmpl, std::string_view placeholder, std::string_view rest) {
    std::string out = i18n::translate(tmpl);
    if (const auto at = out.find(placeholder); at != std::string::npos) out.replace(at, placeholder.size(), rest);
    return out;
  };
  if (status.starts_with(sr::kStartupCodePrefix))
    return fill(kStartupTemplate, "{code}", status.substr(sr::kStartupCodePrefix.size()));
  if (status.starts_with(sr::kRuntimeCodePrefix))
    return fill(kRuntimeTemplate, "{phase}/{code}", status.substr(sr::kRuntimeCodePrefix.size()));
  return i18n::translate(status);
}

}  // namespace qv_launcher::support_view

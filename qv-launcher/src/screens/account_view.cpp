#include "screens/account_view.hpp"

#include <algorithm>

#include "qv/text.hpp"

namespace qv_launcher::account_view {

namespace {
constexpr std::size_t kMaxEmailBytes = 320;
}

bool email_input_valid(std::string_view text) {
  if (text.size() > kMaxEmailBytes || qv::text::has_control(text)) return false;
  if (std::count(text.begin(), text.end(), '@') != 1) return false;
  return text.front() != '@' && text.back() != '@';
}

}  // namespace qv_launcher::account_view

// The five tabs of the launcher window.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qv_launcher {

enum class Tab : std::uint8_t { Remote = 0, Computers = 1, Account = 2, Security = 3, Settings = 4 };

inline constexpr std::size_t kTabCount = 5;

// Labels as written; translated when drawn.
inline constexpr std::array<std::string_view, kTabCount> kTabLabels = {"원격 연결", "컴퓨터", "계정", "보안", "설정"};
static_assert(kTabLabels.size() == kTabCount, "label for each tab");

inline std::string_view tab_label(Tab t) { return kTabLabels[static_cast<std::size_t>(t)]; }

}  // namespace qv_launcher

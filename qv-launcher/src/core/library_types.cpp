/*
 * Compares two team lists by id, name and role, position by position, so reordered teams count as
 * different.
 */
#include "core/library_types.hpp"

#include <algorithm>

namespace qv_launcher {

bool same_teams(const std::vector<AccountTeam>& a, const std::vector<AccountTeam>& b) {
  return std::ranges::equal(a, b, [](const AccountTeam& x, const AccountTeam& y) {
    return x.id == y.id && x.name == y.name && x.role == y.role;
  });
}

}  // namespace qv_launcher

// The identity cards of the Security page's advanced section: for each computer of the
// computers list, how its connection decides it reached the machine the user means (a
// pinned certificate, the directory, the company, or nothing yet). Labels, addresses and
// host names come from outside and are drawn as plain text.
// identity_cards is pure; draw_security runs on the UI thread during a frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qv_stream/launcher.hpp"

namespace qv_launcher::host_view {

struct IdentityCard {
  enum class Style : std::uint8_t { Note, Fingerprint, Muted };
  std::string label;
  std::string address;
  std::string identity;  // translated, or the saved fingerprint as written
  Style style = Style::Note;
  bool operator==(const IdentityCard&) const = default;
};

std::vector<IdentityCard> identity_cards(std::span<const qv_stream::launcher::Row> rows);

// The view title, then one card per computer in a scroll area of its own.
void draw_security(const std::vector<IdentityCard>& cards);

}  // namespace qv_launcher::host_view

/*
 * Turns the rows of the computers list into identity cards and draws them. identity_cards copies
 * what it needs out of each row and has identity_of choose the sentence or fingerprint together
 * with its style. draw_security then needs only those cards, not the rows, and stacks them in a
 * scroll area through identity_card. The one thing kept between frames is the area's height, held
 * in the toolkit's storage of the surrounding window.
 */
#include "screens/host_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <variant>

#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "screens/security_page.hpp"
#include "widgets/layout.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::host_view {

namespace {

using qv_stream::launcher::Dial;
using Style = IdentityCard::Style;

// The order of the tests decides: hosted wins over the rest, and only a row that is not hosted and
// has no dial counts as never connected. The style is reset first, so the branches that set none
// give Note.
std::string identity_of(const qv_stream::launcher::Row& row, Style& style) {
  style = Style::Note;
  if (row.hosted)
    return ui_text(row.dial ? "Directory identity is checked when connected" : "Host registration is managed on the website");
  if (!row.dial) {
    style = Style::Muted;
    return ui_text("No pinned certificate — never connected");
  }
  if (const auto* named = std::get_if<Dial::Named>(&row.dial->via))
    return i18n::format_text("directory resolves “{host}”", {{"host", security_page::plain_text(named->host)}});
  if (const auto* address = std::get_if<Dial::Address>(&row.dial->via)) {
    style = Style::Fingerprint;
    return security_page::plain_text(address->fingerprint);
  }
  return ui_text("Company identity is resolved when connected");
}

void identity_card(const IdentityCard& c) {
  card([&] {
    label(c.label, TextStyle{SEMIBOLD_FAMILY, 14, rgb(0x171717)});
    if (!c.address.empty()) {
      ImGui::SameLine();
      label(c.address, TextStyle{FontFamily::Proportional, 11, rgb(0x72726F)});
    }
    space(6);
    switch (c.style) {
      case Style::Note:
        wrapped_label(c.identity, TextStyle{FontFamily::Proportional, 11.5f, rgb(0x555553)});
        break;
      case Style::Fingerprint:
        wrapped_label(c.identity, TextStyle{FontFamily::Monospace, 10.5f, rgb(0x555553)});
        break;
      case Style::Muted:
        wrapped_label(c.identity, TextStyle{FontFamily::Proportional, 11.5f, rgb(0x72726F)});
        break;
    }
  });
}

}  // namespace

std::vector<IdentityCard> identity_cards(std::span<const qv_stream::launcher::Row> rows) {
  std::vector<IdentityCard> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    IdentityCard c{security_page::plain_text(row.label), security_page::plain_text(row.address), {}, Style::Note};
    c.identity = identity_of(row, c.style);
    out.push_back(std::move(c));
  }
  return out;
}

void draw_security(const std::vector<IdentityCard>& cards) {
  view_title("Security", "The certificate each connection is pinned to — what decides it is the machine you think.");
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 8);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, ImGui::ColorConvertU32ToFloat4(IM_COL32(232, 232, 229, 255)));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, ImGui::ColorConvertU32ToFloat4(IM_COL32(114, 114, 111, 255)));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, ImGui::ColorConvertU32ToFloat4(IM_COL32(114, 114, 111, 255)));
  // The area sits inside the scrolling page: as tall as its cards were last frame, at
  // most the page's visible height, so neither scroll area hides the other; as wide as the
  // page with its margin, so its bar lies there and its cards end where the page's do.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID height_key = ImGui::GetID("security-height");
  // At least 1, so the clamp below keeps its lower bound under its upper one, and the child never
  // gets a height of 0, which the toolkit reads as all the remaining space.
  const float visible = std::max(ImGui::GetWindowHeight(), 1.0f);
  // On the first frame nothing is stored yet, so the area starts at the full visible height.
  const float wanted = storage->GetFloat(height_key, visible);
  ImGui::BeginChild("security", ImVec2(width_to_window_edge(), std::clamp(wanted, 1.0f, visible)), false);
  {
    const PageMargin margin;
    for (std::size_t i = 0; i < cards.size(); ++i) {
      if (i > 0) space(10);
      // The index keeps widget ids apart when two computers share a label.
      ImGui::PushID(static_cast<int>(i));
      identity_card(cards[i]);
      ImGui::PopID();
    }
  }
  // Read before EndChild, while the cursor is still the child's. It counts from the top of the
  // content even when scrolled, so it gives the full height of the cards.
  const float content = ImGui::GetCursorPosY();
  ImGui::EndChild();
  storage->SetFloat(height_key, std::max(content, 1.0f));
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar();
}

}  // namespace qv_launcher::host_view

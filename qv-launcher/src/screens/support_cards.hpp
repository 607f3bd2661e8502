// What the Remote page's two support cards show, derived from the support page state
// each frame: the receive-connections card (ID, password, controls by state) and the
// connect-by-ID card (its button, its password field, the recent partners). Pure
// functions of their inputs; no toolkit, no I/O. Texts are source texts, translated
// by the drawing code except where a field says it is shown as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/support_credential.hpp"
#include "domain/support_session.hpp"
#include "qv_stream/support_recent.hpp"

namespace qv_launcher::support_view {

inline constexpr std::size_t kMaxRecentRows = 10;
inline constexpr std::string_view kPasswordBullets = "••••••••••";

// "123456789012" as "123 456 789 012"; any other text as given.
std::string grouped_id(std::string_view id);

// ---- receive-connections card ----

enum class HostControls : std::uint8_t {
  Stop,         // a window exists: stop button with a hint
  SpinnerStop,  // a start is in flight: spinner and stop button
  Primary,      // "Retry" or "Start receiving connections"
};

struct PasswordDisplay {
  enum class Kind : std::uint8_t { Password, Bullets, Text };
  Kind kind = Kind::Text;
  std::string_view text;  // the fixed text (Text) or the bullets; Password draws the state's secret
  bool operator==(const PasswordDisplay&) const = default;
};

struct HostCardView {
  // The grouped ID, shown as written, or a fixed text (id_known false).
  std::string id_text;
  bool id_known = false;
  std::optional<std::string> lookup_notice;  // under the ID row
  std::string_view password_caption;
  bool password_shown = false;
  PasswordDisplay password;
  bool reveal_enabled = false;
  bool revealed = false;  // eye-off icon and "hide" tooltip
  std::string_view reveal_tooltip;
  bool copy_password_enabled = false;
  bool new_password_enabled = false;
  std::string_view new_password_tooltip;
  std::optional<std::string_view> connected_note;
  bool approval_enabled = false;
  HostControls controls = HostControls::Primary;
  std::string_view stop_hint;      // HostControls::Stop
  std::string_view primary_label;  // HostControls::Primary
  std::optional<std::string> preferences_notice;
  std::optional<std::string> status;  // host_status, through support_notice
  bool operator==(const HostCardView&) const = default;
};

// `now_ms` is the wall clock in Unix milliseconds.
HostCardView host_card_view(const support::State& s, std::uint64_t now_ms);

// ---- connect-by-ID card ----

struct RecentRow {
  std::string label;  // shown as written
  std::string public_id;
  bool operator==(const RecentRow&) const = default;
};

// The partner's password field, as the partner ID stands.
struct PasswordRow {
  bool enabled = false;
  std::string_view waits;   // why a signed-in user cannot type the password yet
  bool take_focus = false;  // the one-shot request is consumed by the field
  bool operator==(const PasswordRow&) const = default;
};

struct ViewerCardView {
  std::string_view connect_label;
  bool connect_enabled = true;
  // Why no sign-in would help, in English (drawn translated); empty: nothing to say. The
  // button waits, disabled, while this stands.
  std::string unserved;
  bool unserved_failure = false;  // it is a failure: drawn as one
  bool signed_in = false;  // the password row follows it: password_row
  std::vector<RecentRow> recent;     // at most kMaxRecentRows
  bool operator==(const ViewerCardView&) const = default;
};

// `checking_sign_in`: the credential store is held by another process, so whether a
// sign-in is needed is not known yet. `unserved`: why no sign-in could give a connection
// by ID its credential (support::connect_unserved).
ViewerCardView viewer_card_view(bool signed_in,
                                const std::vector<qv_stream::support_runtime::RecentConnection>& recent,
                                bool checking_sign_in = false,
                                const std::optional<support::Unserved>& unserved = std::nullopt);

// Asked by the card once the ID field has taken the frame's keys, so the twelfth digit
// opens the field in its own frame and a click in that frame meets it open.
PasswordRow password_row(bool signed_in, const support::State& s);

}  // namespace qv_launcher::support_view

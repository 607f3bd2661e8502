// The permissions and diagnostics card of the Security page and the report export
// dialog drawn right after it: what the last non-prompting check found, and the
// requests the user made (a check, a privacy pane, the export and its save). Also the
// first-launch permissions card the shell shows under the setup chooser and in its
// receiving-permissions section, over the same checks.
// view is pure; draw runs on the UI thread during a frame and edits only the dialog's
// path text. The dialog opens with its path field holding the keyboard, closes with one
// Escape as with Cancel, and says why a report was not saved in the error colour.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/action.hpp"
#include "domain/diagnostics.hpp"
#include "qv/clock.hpp"

namespace qv_launcher::diagnostics_page {

struct Row {
  std::string_view label;
  std::string status;  // translated
  std::string_view help;
  bool operator==(const Row&) const = default;
};

struct View {
  std::string cached;  // "Not checked yet…" or "Cached check · N seconds ago…"
  std::array<Row, 5> rows;
  std::optional<std::string> message;  // the last export's outcome
  bool message_failed = false;          // it says why the report was not saved
  bool export_open = false;
  std::string preview;  // the report as it would be written now
  bool operator==(const View&) const = default;
};

struct Request {
  bool refresh = false;
  bool begin_export = false;
  std::optional<Permission> pane;  // open its settings pane
  std::optional<Permission> ask;   // ask the system for it (first-launch card only)
  bool save = false;
  bool cancel = false;
  bool scrolled = false;  // the export form asked the page to scroll, which the next frame does
};

View view(const diagnostics_view::State& state, const qv::Clock& clock);

// The card's body.
Request draw(const View& v);
// The export dialog, drawn while it is open; the path typed is kept in `state`.
Request draw_export(const View& v, diagnostics_view::State& state);

// ---- the first-launch permissions card ----

struct PermissionRow {
  std::string_view title;
  std::string_view check;
  std::string status;  // translated
  std::string_view ask;
  std::string_view open;
};

struct FirstLaunchView {
  std::array<PermissionRow, 2> rows;  // Screen Recording, Accessibility
  std::string cached;
};

FirstLaunchView first_launch_view(const diagnostics_view::State& state, const qv::Clock& clock);

// The framed card; never asks for the export.
Request draw_first_launch_permissions(const FirstLaunchView& v);

}  // namespace qv_launcher::diagnostics_page

// The first-run consent: the review receipt "first-run-review.conf" in the configuration
// directory, its validity rule, saving the consent and withdrawing the marketing
// preference. Until a valid receipt exists the launcher shows only the welcome page and
// reaches no network. Main thread only (App::apply and start-up).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv_stream/settings.hpp"

namespace qv_launcher::first_run {

namespace fs = std::filesystem;

inline constexpr std::string_view kReceiptFile = "first-run-review.conf";

// The four documents, by index: their order on the page and in the viewer.
enum class Document : std::uint8_t { Eula, Privacy, Marketing, Dpa };
inline constexpr std::array<std::string_view, 4> kDocumentVersions = {
    "QV EULA 20261108 DRAFT 02", "QV PRIVACY 20261108 DRAFT 04", "QV MARKETING LOCAL PREFERENCE 20261108 DRAFT 01",
    "QV DPA 20261108 DRAFT 04"};
inline std::string_view version(Document d) { return kDocumentVersions[static_cast<std::size_t>(d)]; }

// On a read error whose receipt holds no readable text (bytes that are not UTF-8), whose
// path holds a folder or a link, or that this user may not read (another user's file, mode
// 0000): nothing the user presses mends it, only removing it or giving it back.
enum class ReceiptFault : std::uint8_t { NotText, NotAFile, Denied };
struct UnreadableReceipt {
  fs::path path;
  ReceiptFault fault = ReceiptFault::NotText;
};

struct State {
  std::optional<std::string> error;  // the last load, save or withdrawal error
  // The receipt read last could not be used: the page names it and says what to do.
  std::optional<fs::path> unreadable_receipt;
  ReceiptFault receipt_fault = ReceiptFault::NotText;  // ...and why
  std::optional<qv_stream::settings::Conf> receipt;
  bool complete = false;  // the receipt is valid
  bool saved = false;     // written in this run
  bool eula_agreed = false;
  bool privacy_acknowledged = false;
  bool marketing = false;
  bool full_document = false;
  std::optional<Document> viewer;

  // The state at start-up from the receipt at `path` (none: no configuration directory).
  static State load(const std::optional<fs::path>& path);
  static State load();
  // Saves the consent with the interface language `language` ("ko", "en" or "ja").
  qv::Status start(const std::optional<fs::path>& path, std::string_view language, const qv::Clock& clock);
  // Records the withdrawal of the marketing preference; needs a valid receipt.
  qv::Status withdraw(const std::optional<fs::path>& path, std::string_view language, const qv::Clock& clock);
};

// The receipt's path; "Quorvel profile directory is unavailable" without a configuration
// directory.
qv::Result<fs::path> receipt_path();
bool receipt_valid(const qv_stream::settings::Conf& receipt);
// Milliseconds since the Unix epoch as decimal text; an error before 1970.
qv::Result<std::string> now(const qv::Clock& clock);
// "ko", "ja", else "en", from the resolved interface language.
std::string_view interface_language_code();

}  // namespace qv_launcher::first_run

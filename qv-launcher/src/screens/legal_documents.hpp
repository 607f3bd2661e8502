// The full texts of the first-run documents, Markdown shipped inside the program
// (qv-launcher/documents/, embedded by cmake/Documents.cmake). Static, read-only bytes
// that live as long as the process; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv_launcher::legal_documents {

enum class Text : std::uint8_t { Eula, Privacy, Dpa };
enum class Language : std::uint8_t { English, Korean, Japanese };
inline constexpr std::size_t kCount = 9;

// The file at `index` (text × 3 + language, the order of cmake/Documents.cmake);
// empty past the last.
std::string_view embedded(std::size_t index);

inline std::string_view markdown(Text text, Language language) {
  return embedded(static_cast<std::size_t>(text) * 3 + static_cast<std::size_t>(language));
}

}  // namespace qv_launcher::legal_documents

// The interface text catalogue: every text the launcher draws, as the code writes
// it (English or Korean) with its English, Korean and Japanese texts. Static and
// immutable, so any thread may read it. The table is generated at build time from
// qv-launcher/i18n/*.tsv; edit those, not code.
#pragma once

#include <span>
#include <string_view>

namespace qv_launcher::i18n {

// Each text is UTF-8 and lives for the whole program.
struct CatalogueRow {
  std::string_view source, en, ko, ja;
};

// In table order: the lookup map is filled in this order and the first entry of a
// text wins.
std::span<const CatalogueRow> catalogue_rows();

// The texts beyond ASCII that the program's sources write outside the catalogue
// (language names, the welcome page's documents, texts shown as written in every
// language, library messages), gathered from the sources at build time so the fonts
// hold their characters. Sorted, each once.
std::span<const std::string_view> source_texts();

}  // namespace qv_launcher::i18n

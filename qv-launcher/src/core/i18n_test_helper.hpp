// Test hooks of the interface language: this thread's language read as it stands,
// without resolving it (resolved() would take the system language), and put back.
// Only tests include this.
#pragma once

#include "core/i18n.hpp"

namespace qv_launcher::i18n::testing {

struct ThreadLanguage {
  Language preference = Language::System;
  Language resolved = Language::System;  // System: not read on this thread yet
  bool operator==(const ThreadLanguage&) const = default;
};

ThreadLanguage thread_language();
void set_thread_language(const ThreadLanguage& language);

// Puts this thread's language back as it was when made, for a case or fixture that
// draws in other languages: a case leaves it as it found it (the test main fails one
// that does not).
class KeptLanguage {
 public:
  KeptLanguage() = default;
  ~KeptLanguage() { set_thread_language(kept_); }
  KeptLanguage(const KeptLanguage&) = delete;
  KeptLanguage& operator=(const KeptLanguage&) = delete;

 private:
  ThreadLanguage kept_ = thread_language();
};

}  // namespace qv_launcher::i18n::testing

// Process-wide state a case must leave as it found it, kept by a library some test
// programs link (the launcher's interface language). The test main (testsupport/main/)
// notes each such state as a case begins; after the case it fails the case that left
// it changed and puts it back as noted, so that a later case neither fails for it nor
// passes only because of it. Added before any case runs; used on the main thread only.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

struct KeptState {
  // Reads the state as a case begins; it must change nothing.
  void (*note)();
  // After the case: what it changed, the state put back as noted; none when unchanged.
  std::optional<std::string> (*left)();
};
// Adds one, from a static initialiser of the object that defines it.
bool add_kept_state(KeptState state);

}  // namespace testsupport

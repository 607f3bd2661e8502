// Scripting the support mode of the fake host and the fake viewer client
// (testsupport/programs/fake_support_child.hpp, qv-client.cpp): their side file
// "<program>.support" and a copy of the fake viewer client with chosen bytes appended.
// Files only; nothing here starts a process.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// After reading its launch-configuration line (copied to "<program>.config") the child
// prints `lines` as given and then ends as `end` says; "<program>.ended" records "eof"
// or "exit" when it ends by itself.
struct FakeSupportScript {
  enum class End { AtEof, Exit, Hang };  // Hang: ignores EOF and SIGTERM until killed
  std::string lines;  // any bytes, not UTF-8 included
  End end = End::AtEof;
  int exit_code = 0;
  int delay_ms = 0;  // before printing
};

void write_fake_support_script(const std::filesystem::path& program, const FakeSupportScript& script);

// Copies the fake viewer client to `target` (mode 0755) with `appended` after its own
// bytes and writes its side file. Returns `target`.
std::filesystem::path install_fake_client(const std::filesystem::path& target, const FakeSupportScript& script,
                                          std::string_view appended);

}  // namespace testsupport

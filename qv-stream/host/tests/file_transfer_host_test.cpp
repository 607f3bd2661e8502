/*
 * Checks which paths count as lying strictly below a base directory, and that a diagnostic line
 * reaches standard error with exactly one newline added.
 */
#include "qv_stream/file_transfer_host.hpp"

#include <gtest/gtest.h>

#include "qv_stream/diagnostic_output.hpp"

namespace {

TEST(FileTransferHost, ServicePathValid) {
  const char* base = "/Users/a/Downloads";
  struct Case {
    const char* path;
    // The base is treated more leniently than the path: a trailing slash or a "." component is
    // accepted in it, while the same things in the path are refused. The "Downloadsx" row shows
    // that a shared text prefix is not enough.
    const char* base;
    bool want;
  } cases[] = {
      {"/Users/a/Downloads/in", base, true},
      {"/Users/a/Downloads/in/deeper", "/Users/a/Downloads/", true},
      {"/Users/a/Downloads/in", "/Users/a/./Downloads", true},
      {"/Users/a/Downloads", base, false},
      {"/Users/a/Downloads/", base, false},
      {"/Users/a/Downloads/../x", base, false},
      {"/Users/a/Downloads/./x", base, false},
      {"/Users/a/Downloads//x", base, false},
      {"/Users/a/Downloads/x/", base, false},
      {"/Users/a/Downloadsx", base, false},
      {"/Users/a", base, false},
      {"Users/a/Downloads/in", base, false},
      {"/Users/a/Downloads/in", "Users/a/Downloads", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv_stream::file_transfer_host::service_path_valid(c.path, c.base), c.want) << c.path << " in " << c.base;
}

TEST(DiagnosticOutput, WritesOneLine) {
  ::testing::internal::CaptureStderr();
  qv_stream::diagnostic_output::stderr_line("Screen Recording permission: granted");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Screen Recording permission: granted\n");
}

}  // namespace

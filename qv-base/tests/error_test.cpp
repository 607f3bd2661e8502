/*
 * Checks that an error prints its layers from the outermost in, that a tag can be found by type on
 * any layer, and that the kind follows errno or the given IoKind.
 */
#include "qv/error.hpp"

#include <gtest/gtest.h>

namespace {

struct Busy {};
struct HttpStatus {
  int code;
};

TEST(Error, ChainPrintsOutermostFirstAndFindsTagsAnywhere) {
  qv::Error e = qv::Error("connection refused", HttpStatus{401}).context("request code").context("sign in", Busy{});
  EXPECT_EQ(e.to_string(), "sign in: request code: connection refused");
  EXPECT_EQ(e.cause(), "connection refused");
  ASSERT_NE(e.find<HttpStatus>(), nullptr);
  EXPECT_EQ(e.find<HttpStatus>()->code, 401);
  EXPECT_TRUE(e.is<Busy>());
  // No layer names an IoKind, so the kind falls back to Other.
  EXPECT_EQ(e.kind(), qv::IoKind::Other);
}

TEST(Error, ErrnoIsClassified) {
  auto e = qv::Error::from_errno(ENOENT, "open /x");
  EXPECT_EQ(e.kind(), qv::IoKind::NotFound);
  EXPECT_EQ(e.to_string(), "open /x: No such file or directory");
  EXPECT_EQ(qv::Error::io(qv::IoKind::PermissionDenied, "unsafe").context("read").kind(), qv::IoKind::PermissionDenied);
}

}  // namespace

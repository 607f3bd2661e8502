/*
 * Checks that a Secret's memory is zeroed before it is freed, and that edits work when the source
 * is the secret itself. watch() notes the address and capacity of a buffer; the replaced delete
 * copies that block into g_released just before freeing it, and the test then looks for nonzero
 * bytes. One block is watched at a time, so watch() has to follow the last edit that may move the
 * buffer.
 */
#include "qv/secret.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// Replaced allocation functions let the test look at a block as it is released.
namespace {
const void* g_watched = nullptr;
std::size_t g_watched_size = 0;
std::vector<std::uint8_t> g_released;

void note_release(void* p) {
  if (p && p == g_watched) {
    auto* bytes = static_cast<const std::uint8_t*>(p);
    g_released.assign(bytes, bytes + g_watched_size);
    // Ends the watch after one release, so a later block at the same address cannot overwrite the
    // snapshot.
    g_watched = nullptr;
  }
}
}  // namespace

void* operator new(std::size_t n) {
  // malloc(0) may return null, which would be mistaken for exhausted memory, so at least one byte
  // is requested.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { note_release(p), std::free(p); }
void operator delete[](void* p) noexcept { note_release(p), std::free(p); }
void operator delete(void* p, std::size_t) noexcept { note_release(p), std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { note_release(p), std::free(p); }

namespace {

bool all_zero(const std::vector<std::uint8_t>& bytes) {
  for (auto b : bytes)
    if (b) return false;
  return true;
}

void watch(const qv::Secret& s) {
  g_watched = s.bytes().data();
  // The capacity, not the length: after "short" replaces 100 bytes, the other 95 could still hold
  // old content.
  g_watched_size = s.capacity();
  g_released.clear();
}

TEST(Secret, ReleasedMemoryHoldsNoByteOfAnyEarlierContent) {
  {
    qv::Secret s(std::string(100, 'x'));
    s.assign("short");  // leaves the longer content's block in use
    ASSERT_EQ(s.view(), "short");
    watch(s);
  }
  ASSERT_EQ(g_released.size(), 100u);
  EXPECT_TRUE(all_zero(g_released));

  // Growing past the capacity releases the outgrown block.
  qv::Secret grown("0123456789");
  watch(grown);
  grown.append(std::string(200, 'y'));
  ASSERT_FALSE(g_released.empty());
  EXPECT_TRUE(all_zero(g_released));

  // Assigning over a moved-into value releases the value it held.
  qv::Secret target("secret-one");
  watch(target);
  target = qv::Secret("secret-two");
  ASSERT_FALSE(g_released.empty());
  EXPECT_TRUE(all_zero(g_released));
  EXPECT_EQ(target.view(), "secret-two");
}

TEST(Secret, EditsKeepContentsWhenTheSourceIsItself) {
  qv::Secret s("ab");
  // The length doubles each time, 2 to 4 and on to 64, while the source view points into the
  // buffer that append may replace.
  for (int i = 0; i < 5; ++i) s.append(s.view());  // 64 bytes, through several regrowths
  std::string want;
  for (int i = 0; i < 32; ++i) want += "ab";
  EXPECT_EQ(s.view(), want);
  // The last 4 of 64 bytes are copied within the buffer they come from.
  s.assign(s.view().substr(60));
  EXPECT_EQ(s.view(), "abab");
  s.clear();
  EXPECT_TRUE(s.empty());
  s.push_back('z');
  EXPECT_EQ(s.view(), "z");
  EXPECT_TRUE(s.equals("z"));
  EXPECT_FALSE(s.equals("zz"));
}

}  // namespace

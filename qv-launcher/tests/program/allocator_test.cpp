// A launcher that runs for days gives each large block back to the system when it frees
// it, so large blocks made and freed over and over at sizes that change (a card's texture
// at each height the card takes) leave the heap no larger. A program of its own: the
// setting reaches the whole process. That the program makes the setting as it starts is
// checked on the program itself (window_program_test.cpp).
#include "program/allocator.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qv_launcher {
namespace {

// What the test's own small allocations may add to the heap meanwhile.
constexpr std::size_t kSlackBytes = 64 * 1024;

// Bytes the main heap holds from the system, in use or free.
std::size_t heap_bytes() { return mallinfo2().arena; }

// Whether the C library's allocator serves this process: a sanitizer's takes its place,
// ignores the setting and keeps its own policy.
bool c_library_allocates() {
  Dl_info where{};
  void* const malloc_in_use = reinterpret_cast<void*>(&std::malloc);
  return ::dladdr(malloc_in_use, &where) != 0 && where.dli_fname != nullptr &&
         std::string_view(where.dli_fname).find("/libc.so") != std::string_view::npos;
}

// A block written whole, as a raster is, then freed.
void use_block(std::size_t bytes) {
  void* block = std::malloc(bytes);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5a, bytes);
  // An allocation nothing reads may be dropped by the optimiser.
  asm volatile("" : : "r"(block) : "memory");
  std::free(block);
}

TEST(Allocator, LargeBlocksFreedAtChangingSizesLeaveTheHeapAsItWas) {
  if (!c_library_allocates()) GTEST_SKIP() << "the allocator in use (a sanitizer's) keeps its own policy";
  ASSERT_TRUE(allocator::return_large_blocks()) << "the C library's allocator refused the threshold";
  const std::size_t before = heap_bytes();
  // The Computers page's list card at its two heights in turn, then its inspector card, as
  // a stream that drops and comes back makes their textures: each block after the first is
  // no larger than one freed before it.
  for (const std::size_t bytes : {1'497'600u, 1'447'680u, 1'497'600u, 1'447'680u, 652'800u}) {
    use_block(bytes);
    EXPECT_LT(heap_bytes(), before + kSlackBytes) << "a freed block of " << bytes << " bytes stayed in the heap";
  }
}

}  // namespace
}  // namespace qv_launcher

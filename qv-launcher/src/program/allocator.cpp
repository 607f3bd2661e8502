#include "program/allocator.hpp"

#include <malloc.h>

namespace qv_launcher::allocator {

bool return_large_blocks() {
  // Left to itself, glibc raises the threshold to the largest mapped block freed so far
  // and from then on carves blocks up to that size from the heap, which keeps its highest
  // extent: each card texture re-rasterised at another height (the Computers page's cards
  // change height as a stream drops and comes back) could leave the resident size a step
  // higher for good. A fixed threshold also keeps the heap's top trimmed as by default.
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes)) == 1;
}

}  // namespace qv_launcher::allocator

#pragma once

// Running out of memory on demand: the test program's global operator new refuses every single
// allocation of at least a given size with std::bad_alloc while a FailingAllocations object
// lives, as an allocator does when that much memory cannot be had. Smaller allocations, and
// FFmpeg's own (av_malloc), go through as usual.

#include <cstddef>

namespace failing_allocation {

class FailingAllocations {
 public:
  explicit FailingAllocations(std::size_t from_bytes);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace failing_allocation

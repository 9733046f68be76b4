#include "failing_allocation.hpp"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

std::atomic<std::size_t> refuse_from{std::numeric_limits<std::size_t>::max()};

}  // namespace

namespace failing_allocation {

FailingAllocations::FailingAllocations(std::size_t from_bytes) {
  refuse_from = from_bytes;
}

FailingAllocations::~FailingAllocations() {
  refuse_from = std::numeric_limits<std::size_t>::max();
}

}  // namespace failing_allocation

// The replaceable global allocation functions; new[], nothrow new and the matching deletes of
// the standard library go through these.
void* operator new(std::size_t size) {
  if (size >= refuse_from.load(std::memory_order_relaxed)) throw std::bad_alloc();
  for (;;) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

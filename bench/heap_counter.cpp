/*
 * Counts the heap bytes a program holds by replacing every global operator new and delete with
 * versions built on malloc, aligned_alloc and free. allocate adds each block's usable size to held
 * and raises highest through a compare-exchange loop. release subtracts that block's usable size
 * before freeing it, so a block adds and removes the same amount. current, peak and reset_peak
 * read and reset these two atomics with relaxed ordering, which keeps the totals exact but orders
 * nothing between threads.
 */
#include "heap_counter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace qel::bench::heap {
namespace {

// Shared by every thread that allocates; relaxed atomics keep the sums exact without ordering
// other memory.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> highest{0};

void note_allocated(void* p) noexcept {
  const std::size_t size = malloc_usable_size(p);
  const std::size_t now = held.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t high = highest.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads high when another thread has raised it, so the loop stops once
  // now is no longer above the stored peak.
  while (now > high && !highest.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
  }
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
  // Alignments up to max_align_t use plain malloc; larger ones round the size up for
  // aligned_alloc, so 100 bytes at alignment 64 ask for 128.
  if (size == 0) size = 1;  // operator new must return a distinct pointer
  // aligned_alloc wants a size that is a multiple of the alignment.
  void* p = alignment <= alignof(std::max_align_t)
                ? std::malloc(size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  // A failed allocation is not counted.
  if (p != nullptr) note_allocated(p);
  return p;
}

// Each retry follows a call to the installed new handler, which may free memory; with no handler
// the allocation throws bad_alloc.
void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  for (;;) {
    if (void* p = allocate(size, alignment)) return p;
    // As the standard's operator new does: give the handler its chance, else fail.
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void release(void* p) noexcept {
  // Deleting null changes nothing, matching the standard delete.
  if (p == nullptr) return;
  held.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

std::size_t current() noexcept { return held.load(std::memory_order_relaxed); }
std::size_t peak() noexcept { return highest.load(std::memory_order_relaxed); }
// If 10 MB is held when reset, the peak restarts at 10 MB, not 0.
void reset_peak() noexcept { highest.store(held.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace qel::bench::heap

namespace {
// This alignment sends the forms without an alignment argument to plain malloc.
constexpr std::size_t PLAIN = alignof(std::max_align_t);
using qel::bench::heap::allocate;
using qel::bench::heap::allocate_or_throw;
using qel::bench::heap::release;
auto to_size(std::align_val_t a) { return static_cast<std::size_t>(a); }
}  // namespace

// The throwing forms go through allocate_or_throw; the nothrow forms return null on failure.
void* operator new(std::size_t size) { return allocate_or_throw(size, PLAIN); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, PLAIN); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, PLAIN); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, PLAIN); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, to_size(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_or_throw(size, to_size(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, to_size(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, to_size(a));
}

// Every delete form ignores the size and alignment it is given, since release reads the block's
// size from the allocator.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

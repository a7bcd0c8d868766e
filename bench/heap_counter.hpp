#pragma once
// The heap bytes a program holds, counted by its own global operator new and operator delete
// (every form: sized, aligned, nothrow). Linking heap_counter.cpp into a program replaces them;
// a program that does not link it must not call these.
//
// A block counts with the size the allocator gave it (malloc_usable_size), not the size asked
// for, so the figures are what the heap holds. Allocations that bypass operator new (malloc from
// C code) are not seen.
#include <cstddef>

namespace qel::bench::heap {

// Bytes held now.
std::size_t current() noexcept;
// The most bytes held at once since the last reset_peak().
std::size_t peak() noexcept;
// Starts a new peak from what is held now.
void reset_peak() noexcept;

}  // namespace qel::bench::heap

#pragma once
// Two small shared cells for state that handlers and tasks read concurrently.
//
// The server's snapshot slot is only ever locked to copy the shared reference out or to put a
// new one in, never across a wait. An asynchronous read-write lock would therefore never queue
// anyone: every critical section is a pointer copy. SharedSlot gives the same guarantees (a
// reader keeps the value it copied; a replacement is whole and does not disturb it) with a plain
// mutex, which is also safe from threads that are not the main one.
//
// Likewise the root cell is initialised with a value that is already at hand, so an
// initialiser never waits for anything but the mutex; an asynchronous set-once cell adds
// nothing over OnceCell.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qel::rt {

// An optional shared value, replaced whole.
template <class T>
class SharedSlot {
 public:
  // The current value (empty when none); the caller's copy stays valid whatever happens later.
  [[nodiscard]] std::shared_ptr<const T> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Puts `value` in the slot. The previous value is released after the lock, so that freeing a
  // large value never holds up a reader.
  void store(std::shared_ptr<const T> value) {
    {
      std::lock_guard lock(mutex_);
      value_.swap(value);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

// A value set at most once; once set it never changes, so a reference to it stays valid.
template <class T>
class OnceCell {
 public:
  // The value, or nullptr while unset. Never waits.
  [[nodiscard]] const T* get() const noexcept {
    return set_.load(std::memory_order_acquire) ? &*value_ : nullptr;
  }

  // Sets the value unless it is set already (then `value` is dropped). One initialiser at a
  // time. Returns the cell's value and whether this call set it.
  std::pair<const T&, bool> init(T value) {
    std::lock_guard lock(mutex_);
    if (set_.load(std::memory_order_relaxed)) return {*value_, false};
    value_.emplace(std::move(value));
    set_.store(true, std::memory_order_release);
    return {*value_, true};
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> set_{false};
  std::optional<T> value_;
};

}  // namespace qel::rt

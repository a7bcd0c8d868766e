/*
 * Tests OnceCell and SharedSlot under concurrent use. OnceCell::get returns null until the first
 * successful init, and init returns the stored value along with whether this call stored it.
 * SharedSlot hands out shared pointers to const values through load, and store replaces the
 * current value.
 */
#include "platform/runtime/cells.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace qel::rt {
namespace {

TEST(OnceCell, TheFirstInitialiserWinsForGood) {
  OnceCell<std::filesystem::path> root;
  EXPECT_EQ(root.get(), nullptr);
  constexpr int THREADS = 8;
  std::atomic<int> winners{0};
  std::vector<std::filesystem::path> seen(THREADS);
  {
    // These jthreads join when the enclosing scope ends, so the checks below see every thread's
    // result.
    std::vector<std::jthread> threads;
    for (int i = 0; i < THREADS; ++i) {
      threads.emplace_back([&, i] {
        // A losing thread gets the winner's path back, not its own string.
        auto [value, set] = root.init("/repo/" + std::to_string(i));
        if (set) ++winners;
        seen[i] = value;
      });
    }
  }
  EXPECT_EQ(winners.load(), 1);
  ASSERT_NE(root.get(), nullptr);
  for (const auto& value : seen) EXPECT_EQ(value, *root.get());
  const auto* before = root.get();
  // A later init is refused, and the stored object stays at the same address.
  EXPECT_FALSE(root.init("/elsewhere").second);
  EXPECT_EQ(root.get(), before);
  EXPECT_EQ(*root.get(), seen[0]);
}

TEST(SharedSlot, ReadersKeepWhatTheyCopied) {
  SharedSlot<std::string> slot;
  EXPECT_EQ(slot.load(), nullptr);
  slot.store(std::make_shared<const std::string>("first"));
  const auto held = slot.load();
  slot.store(std::make_shared<const std::string>("second"));
  // The copy taken from load keeps "first" alive after store replaces it.
  EXPECT_EQ(*held, "first");
  EXPECT_EQ(*slot.load(), "second");
}

TEST(SharedSlot, ConcurrentReplacementsAndReadsSeeWholeValues) {
  SharedSlot<std::vector<int>> slot;
  slot.store(std::make_shared<const std::vector<int>>(100, 0));
  std::atomic<bool> torn{false};
  {
    std::vector<std::jthread> threads;
    for (int w = 1; w <= 2; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < 2000; ++i) slot.store(std::make_shared<const std::vector<int>>(100, w));
      });
    }
    for (int r = 0; r < 2; ++r) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          const auto v = slot.load();
          // Each stored vector holds 100 copies of a single number, 0, 1 or 2, so a wrong size or
          // a mix of values would mean a load saw a partial value.
          if (v->size() != 100 || std::count(v->begin(), v->end(), v->front()) != 100) torn = true;
        }
      });
    }
  }
  EXPECT_FALSE(torn.load());
}

}  // namespace
}  // namespace qel::rt

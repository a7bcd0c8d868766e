#include "platform/runtime/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace qel::rt {
namespace {

using namespace std::chrono_literals;

TEST(BlockingPool, StopDropsQueuedJobsAndJoinWaitsForRunningOnes) {
  BlockingPool pool(1);  // one thread, so the second job has to queue
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> first_done{false};
  std::atomic<bool> second_ran{false};
  pool.submit([&, released = release.get_future()](std::uint64_t) mutable {
    started.set_value();
    released.wait();
    std::this_thread::sleep_for(20ms);  // a join that does not wait would return meanwhile
    first_done = true;
  });
  pool.submit([&](std::uint64_t) { second_ran = true; });
  started.get_future().wait();
  pool.stop();
  release.set_value();
  pool.join();
  EXPECT_TRUE(first_done.load());
  EXPECT_FALSE(second_ran.load());
  // After stop, work is refused.
  pool.submit([&](std::uint64_t) { second_ran = true; });
  EXPECT_FALSE(second_ran.load());
}

TEST(BlockingPool, AJobNeverQueuesBehindABusyThread) {
  BlockingPool pool;
  // Each job waits for the next one to start: with fewer threads than jobs this would hang.
  constexpr int JOBS = 6;
  std::vector<std::promise<void>> began(JOBS);
  std::vector<std::future<void>> began_f;
  for (auto& p : began) began_f.push_back(p.get_future());
  std::atomic<int> finished{0};
  for (int i = 0; i < JOBS; ++i) {
    pool.submit([&, i](std::uint64_t) {
      began[i].set_value();
      if (i + 1 < JOBS) began_f[i + 1].wait_for(10s);
      ++finished;
    });
  }
  for (auto& f : began_f) EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  pool.stop();
  pool.join();
  EXPECT_EQ(finished.load(), JOBS);
}

// Jobs submitted while the ready threads are still starting do not wait behind one another: at
// the pool's limit, two jobs that need each other both run.
TEST(BlockingPool, ReadyThreadsTakeTheFirstJobs) {
  BlockingPool pool(2, 2);
  std::promise<void> first_began;
  std::promise<void> second_began;
  std::atomic<int> met{0};
  auto first = first_began.get_future().share();
  auto second = second_began.get_future().share();
  pool.submit([&](std::uint64_t) {
    first_began.set_value();
    if (second.wait_for(10s) == std::future_status::ready) ++met;
  });
  pool.submit([&](std::uint64_t) {
    second_began.set_value();
    if (first.wait_for(10s) == std::future_status::ready) ++met;
  });
  EXPECT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
  pool.stop();
  pool.join();
  EXPECT_EQ(met.load(), 2);
}

TEST(BlockingPool, NumbersJobsInSubmissionOrder) {
  BlockingPool pool;
  std::vector<std::promise<std::uint64_t>> seen(3);
  std::vector<std::uint64_t> returned;
  for (auto& p : seen) {
    returned.push_back(pool.submit([&p](std::uint64_t job) { p.set_value(job); }));
  }
  EXPECT_EQ(returned, (std::vector<std::uint64_t>{1, 2, 3}));
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].get_future().get(), returned[i]);
}

TEST(BlockingPool, StopAbandonsRunningAbandonJobs) {
  BlockingPool pool;
  auto release = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<void>>();
  std::promise<void> started;
  bool abandoned = false;
  pool.submit(
      [&started, released = release->get_future(), ended](std::uint64_t) mutable {
        started.set_value();
        released.wait();
        ended->set_value();
      },
      OnShutdown::abandon, [&] { abandoned = true; });
  started.get_future().wait();
  pool.stop();
  EXPECT_TRUE(abandoned);
  pool.join();  // returns although the job still blocks
  release->set_value();
  ended->get_future().wait();
}

}  // namespace
}  // namespace qel::rt

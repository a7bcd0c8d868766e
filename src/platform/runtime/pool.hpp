#pragma once
// The pool for blocking work: stdin reads, stdout writes, repository loads.
//
// A job never waits for a free thread while the pool is below its thread limit: a thread is
// started whenever more jobs are queued than threads are idle, so a slow load never holds up an
// answer being written. Threads stay until the pool stops; the protocol caps how many jobs run
// at once, so they stay few. Threads started with the pool are ready before the first jobs come:
// a thread takes far longer to start running than a waiting one takes to wake.
//
// Most users want rt::blocking() (runtime.hpp), which awaits a job from a coroutine.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace qel::rt {

// What stopping the pool does to a job that is already running.
enum class OnShutdown : std::uint8_t {
  wait,     // stop() lets it finish and join() waits for it, without any time limit
  abandon,  // nobody waits: for reads that may block until the editor closes the pipe
};

class BlockingPool {
 public:
  // Starts `ready_threads` (at most `max_threads`) threads at once: the first from the calling
  // thread, which gets std::system_error when it cannot be started, the others from the first.
  explicit BlockingPool(std::size_t max_threads = 512, std::size_t ready_threads = 0);
  ~BlockingPool();  // stop() and join()
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `run`, which receives the job's number (1, 2, ... in submission order). For an
  // abandon job, `on_abandon` is called instead of waiting for it when the pool stops while it
  // runs; it must let go of whatever the job would touch on completion.
  // After stop() the job is dropped at once. Throws qel::Panic "OS can't spawn worker thread: ..."
  // when no thread exists and none can be started, since the job would then never run.
  std::uint64_t submit(std::move_only_function<void(std::uint64_t job)> run,
                       OnShutdown mode = OnShutdown::wait,
                       std::move_only_function<void()> on_abandon = {});

  // Drops every job that has not started and abandons running abandon jobs; returns at once.
  void stop();
  // Waits for the running wait jobs; the threads are gone afterwards. Call after stop().
  void join();

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the threads: an abandoned one may outlive us
};

}  // namespace qel::rt

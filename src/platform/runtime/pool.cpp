#include "platform/runtime/pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/panic.hpp"
#include "platform/runtime/runtime.hpp"

namespace qel::rt {

struct BlockingPool::State {
  struct Job {
    std::uint64_t number;
    std::move_only_function<void(std::uint64_t)> run;
    OnShutdown mode;
    std::move_only_function<void()> on_abandon;
  };
  struct Worker {
    std::thread thread;
    std::move_only_function<void()> on_abandon;  // set while an abandon job runs
    bool running_abandon_job = false;
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  std::list<Worker> workers;  // stable addresses: each thread keeps a pointer to its entry
  std::size_t idle = 0;
  std::size_t max_threads;
  std::uint64_t next_number = 1;
  std::size_t ready_threads = 0;  // started with the pool: the first, then the rest from it
  bool stopping = false;

  // With the mutex held. The thread counts as idle from here on, so that a job submitted
  // before it runs waits for it rather than starting yet another thread.
  static void start_thread(const std::shared_ptr<State>& state) {
    auto& worker = state->workers.emplace_back();
    try {
      worker.thread = std::thread(&State::work, state, &worker);
    } catch (...) {
      state->workers.pop_back();
      throw;
    }
    ++state->idle;
  }

  static void work(std::shared_ptr<State> state, Worker* self) {
    set_this_thread_name("qel-blocking");
    std::unique_lock lock(state->mutex);
    // Starting a thread costs its starter long enough to matter on the way to the first answer,
    // so the constructor starts one ready thread and each new thread tops the pool up.
    try {
      while (state->workers.size() < state->ready_threads && !state->stopping) start_thread(state);
    } catch (const std::system_error&) {
      // No fault: submit() starts threads as jobs need them.
    }
    while (true) {
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      --state->idle;
      if (state->stopping) return;
      Job job = std::move(state->queue.front());
      state->queue.pop_front();
      self->running_abandon_job = job.mode == OnShutdown::abandon;
      if (self->running_abandon_job) self->on_abandon = std::move(job.on_abandon);
      lock.unlock();
      job.run(job.number);
      job = {};
      lock.lock();
      self->running_abandon_job = false;
      self->on_abandon = nullptr;
      ++state->idle;
    }
  }
};

BlockingPool::BlockingPool(std::size_t max_threads, std::size_t ready_threads)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  if (ready_threads == 0) return;
  std::lock_guard lock(state_->mutex);
  state_->ready_threads = std::min(ready_threads, state_->max_threads);
  State::start_thread(state_);
}

BlockingPool::~BlockingPool() {
  stop();
  join();
}

std::uint64_t BlockingPool::submit(std::move_only_function<void(std::uint64_t)> run,
                                   OnShutdown mode, std::move_only_function<void()> on_abandon) {
  State::Job job{0, std::move(run), mode, std::move(on_abandon)};
  std::unique_lock lock(state_->mutex);
  job.number = state_->next_number++;
  const auto number = job.number;
  if (state_->stopping) {
    lock.unlock();
    return number;  // `job` is dropped here, outside the lock
  }
  state_->queue.push_back(std::move(job));
  if (state_->queue.size() > state_->idle && state_->workers.size() < state_->max_threads) {
    try {
      State::start_thread(state_);
    } catch (const std::system_error& e) {
      if (state_->workers.empty()) {
        auto dropped = std::move(state_->queue);
        lock.unlock();
        throw Panic(std::string("OS can't spawn worker thread: ") + e.what());
      }
    }
  }
  state_->wake.notify_one();
  return number;
}

void BlockingPool::stop() {
  std::deque<State::Job> dropped;
  std::vector<std::move_only_function<void()>> abandoned;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    dropped.swap(state_->queue);
    for (auto& worker : state_->workers) {
      if (!worker.running_abandon_job) continue;
      worker.thread.detach();
      if (worker.on_abandon) abandoned.push_back(std::move(worker.on_abandon));
      worker.on_abandon = nullptr;
    }
  }
  state_->wake.notify_all();
  // Outside the lock: dropping a job may run arbitrary destructors.
  dropped.clear();
  for (auto& on_abandon : abandoned) on_abandon();
}

void BlockingPool::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& worker : state_->workers) {
      if (worker.thread.joinable()) threads.push_back(std::move(worker.thread));
    }
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace qel::rt

#pragma once
// The process's asynchronous runtime, on standalone Asio with C++20 coroutines.
//
// - The main thread runs one io_context that drives all serving. Everything co_spawned on it
//   runs on that thread alone: coroutines interleave at their co_awaits and never run at the
//   same instant, so serving state needs no locks.
// - A worker pool (QEL_LSP_WORKER_THREADS threads) runs tasks given to spawn(); they run
//   concurrently with the main thread. Its threads start when the worker executor is first asked
//   for: a process that answers the editor's first message before spawning anything does not
//   wait for them to start.
// - A pool for blocking work (pool.hpp) runs what would otherwise stall the main thread; a
//   coroutine awaits such a job with blocking().
//
// One Runtime exists at a time; blocking(), spawn() and fatal_stop() use the current one.
// A process's main is
//     int main() { return qel::rt::run(async_main); }
#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/runtime/pool.hpp"

namespace qel::rt {

// ---- start-up and shutdown --------------------------------------------------------------------

// The worker count for a value of QEL_LSP_WORKER_THREADS: unset gives the processor count (1
// when unknown); a positive whole number in plain ASCII digits gives itself; anything else set
// (empty, 0, signs, blanks, not UTF-8, too large) gives a message naming the variable.
[[nodiscard]] std::expected<std::size_t, std::string> worker_threads_from(
    std::optional<std::string_view> value);

// A worker count that means one worker per processor, counted when the workers start.
inline constexpr std::size_t ONE_PER_PROCESSOR = 0;

// The same for this process's environment, except that unset gives ONE_PER_PROCESSOR: counting
// the processors reads a file, and only starting the workers needs the count.
[[nodiscard]] std::expected<std::size_t, std::string> worker_threads_from_environment();

class Runtime {
 public:
  // `worker_threads` may be ONE_PER_PROCESSOR.
  // Starts the threads of the pool for blocking work that standard input and output need;
  // throws std::system_error when one cannot be started. Names the calling thread "main": it is
  // the one that will call block_on().
  explicit Runtime(std::size_t worker_threads, std::size_t max_blocking_threads = 512);
  ~Runtime();  // shutdown(), then drops every task and job that never finished
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime of this process; qel::Panic when there is none.
  [[nodiscard]] static Runtime& current();

  [[nodiscard]] asio::io_context::executor_type main_executor() noexcept;
  // Starts the worker threads on the first call (any thread may make it). Throws qel::Panic
  // "Failed building the Runtime: ..." when one cannot be started; those that did start serve.
  [[nodiscard]] asio::io_context::executor_type worker_executor();
  [[nodiscard]] BlockingPool& blocking_pool() noexcept { return blocking_; }

  // Runs `body` on the calling thread until it ends, sleeping while nothing is ready. Other
  // coroutines on the main executor run in between. Returns when `body` returns, even if others
  // are still pending; rethrows what `body`, or a handler run meanwhile, throws.
  void block_on(asio::awaitable<void> body);

  // Stops both executors (spawned tasks that have not finished never run further), drops
  // blocking jobs that have not started and waits, without a time limit, for the running ones.
  // Idempotent.
  void shutdown();

 private:
  struct Contexts;
  void start_workers();
  std::unique_ptr<Contexts> contexts_;
  BlockingPool blocking_;
  std::size_t worker_count_;
  std::atomic<bool> workers_started_{false};
  std::mutex workers_mutex_;  // guards workers_ and shut_down_
  std::vector<std::thread> workers_;
  bool shut_down_ = false;
};

// The whole life of the process: readies the standard streams (prepare_standard_streams), reads
// the worker count, builds the runtime, runs `body` on the calling (main) thread, shuts the
// runtime down and returns the exit status 0. A bad worker count, a runtime that cannot be built
// or a fault escaping `body` is a fatal stop (status 101).
[[nodiscard]] int run(const std::function<asio::awaitable<void>()>& body);

// ---- faults -----------------------------------------------------------------------------------

// Thread names appear in fault reports: "main", "qel-worker", "qel-blocking".
void set_this_thread_name(std::string_view name);
[[nodiscard]] std::string_view this_thread_name() noexcept;

// Writes the fault report (thread name, place, message) to standard error, shuts the current
// runtime down if there is one, and ends the process with status 101. Main thread only.
[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location where = std::source_location::current());
// The same for a caught exception: a qel::Panic names its throw site, anything else `where`.
[[noreturn]] void fatal_stop(std::exception_ptr fault,
                             std::source_location where = std::source_location::current());

// Completion for co_spawn on the main executor: a fault leaves io_context::run() and so reaches
// block_on(), whose caller stops fatally. Catch cancellation inside the coroutine if it is normal.
struct Rethrow {
  void operator()(std::exception_ptr fault) const {
    if (fault) std::rethrow_exception(fault);
  }
};
inline constexpr Rethrow rethrow{};

// ---- spawned tasks ----------------------------------------------------------------------------

namespace detail {
void report_task_fault(std::exception_ptr fault, std::source_location where);
}

// Runs `task` on the worker pool. A fault in it ends that task alone, with a report on
// standard error naming the throw site of a qel::Panic, else `where`.
void spawn(asio::awaitable<void> task, std::source_location where = std::source_location::current());

// The same for a callable that makes the task, kept alive until the task ends. Use this for a
// lambda with captures: `spawn(lambda())` would leave the task reading a dead closure.
template <class F>
  requires std::same_as<std::invoke_result_t<F&>, asio::awaitable<void>>
void spawn(F make_task, std::source_location where = std::source_location::current()) {
  asio::co_spawn(Runtime::current().worker_executor(), std::move(make_task),
                 [where](std::exception_ptr fault) {
                   if (fault) detail::report_task_fault(fault, where);
                 });
}

// ---- blocking jobs ----------------------------------------------------------------------------

// A job's abnormal end: it threw (a qel::Panic or anything else).
struct JobError {
  std::uint64_t job = 0;                     // the pool's number of the job
  std::optional<std::string> panic_message;  // the exception's text, when it had one

  // "task N panicked with message \"...\"" (the text in its quoted debug form), or
  // "task N panicked" when the fault carried no text.
  [[nodiscard]] std::string message() const;
};

template <class T>
using JobResult = std::expected<T, JobError>;

namespace detail {

// Reports a job's fault on standard error and turns it into its error value.
JobError job_failed(std::uint64_t job, std::exception_ptr fault);

template <class T, class F>
JobResult<T> run_job(std::uint64_t job, F& f) {
  try {
    if constexpr (std::is_void_v<T>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (...) {
    return std::unexpected(job_failed(job, std::current_exception()));
  }
}

// Meeting point of a job (on a pool thread) and its waiter. The waiter's handler is only ever
// invoked on the waiter's executor; the mutex only decides who takes it.
template <class Handler, class Result>
struct BlockingOp : std::enable_shared_from_this<BlockingOp<Handler, Result>> {
  using Executor = asio::associated_executor_t<Handler, asio::any_io_executor>;

  BlockingOp(Handler h, Executor ex)
      : handler(std::make_unique<Handler>(std::move(h))), executor(std::move(ex)) {}

  // From the pool thread.
  void deliver(Result result) {
    std::lock_guard lock(mutex);
    if (closed) return;  // abandoned at shutdown: the executor may be gone
    asio::post(executor, [self = this->shared_from_this(), r = std::move(result)]() mutable {
      self->finish(std::move(r));
    });
  }

  // On the waiter's executor, after the job's outcome arrived.
  void finish(Result result) {
    auto taken = take();
    if (!taken) return;  // the wait was cancelled earlier
    asio::get_associated_cancellation_slot(*taken).clear();
    std::move (*taken)(std::error_code{}, std::move(result));
  }

  // From the waiter's cancellation slot. The waiter resumes from a posted handler rather than
  // inside the emitter's call, which may be tearing down the signal it emits from.
  void cancel() {
    auto taken = take();
    if (!taken) return;
    asio::post(executor, [h = std::move(taken), number = job]() mutable {
      std::move (*h)(asio::error::operation_aborted, Result(std::unexpected(JobError{number, {}})));
    });
  }

  std::unique_ptr<Handler> take() {
    std::lock_guard lock(mutex);
    return std::move(handler);
  }

  // At shutdown, while the waiter's executor still exists.
  void abandon() {
    std::unique_ptr<Handler> taken;  // dropped outside the lock
    {
      std::lock_guard lock(mutex);
      closed = true;
      taken = std::move(handler);
    }
  }

  std::mutex mutex;
  std::unique_ptr<Handler> handler;  // Asio handlers move but do not move-assign
  Executor executor;
  std::uint64_t job = 0;
  bool closed = false;
};

template <class Job, class T>
struct StartBlocking {
  Job job;
  OnShutdown mode;

  template <class Handler>
  void operator()(Handler handler) {
    using Op = BlockingOp<Handler, JobResult<T>>;
    auto& runtime = Runtime::current();
    auto executor = asio::get_associated_executor(
        handler, asio::any_io_executor(runtime.main_executor()));
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto op = std::make_shared<Op>(std::move(handler), std::move(executor));
    // Before the job exists: once submitted, it may finish on another thread at any moment.
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<Op>(op)](asio::cancellation_type type) {
        if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial)) ==
            asio::cancellation_type::none) {
          return;
        }
        if (auto waiting = weak.lock()) waiting->cancel();
      });
    }
    std::move_only_function<void()> on_abandon;
    if (mode == OnShutdown::abandon) on_abandon = [op] { op->abandon(); };
    try {
      op->job = runtime.blocking_pool().submit(
          [op, job = std::move(job)](std::uint64_t number) mutable {
            op->deliver(run_job<T>(number, job));
          },
          mode, std::move(on_abandon));
    } catch (...) {
      // No thread can run the job, so its waiter would wait forever.
      fatal_stop(std::current_exception());
    }
  }
};

}  // namespace detail

// Runs `f(args...)` on the pool for blocking work and waits for its outcome without blocking the
// awaiting thread: its value, or its abnormal end as a JobError (also reported on standard
// error). Cancelling the awaiting coroutine (terminal or partial) stops the wait at once with
// asio::error::operation_aborted; the job itself runs on and its outcome is dropped.
// The job owns copies of `f` and `args`; it must touch nothing else that the caller owns.
//
// g++ 12 destroys an aggregate or a lambda with captures twice when it is created inside a
// co_await expression. Hence the arguments: keep `f` captureless and pass what it needs,
//     co_await rt::blocking(&load_repository, root);
// or name the lambda before awaiting: `auto job = [...] {...}; co_await rt::blocking(std::move(job));`
// Arguments that are aggregates must be named first too.
template <class F, class... Args>
auto blocking_with(OnShutdown mode, F f, Args... args)
    -> asio::awaitable<JobResult<std::invoke_result_t<F&, Args&...>>> {
  using T = std::invoke_result_t<F&, Args&...>;
  auto job = [f = std::move(f), ... args = std::move(args)]() mutable -> T {
    return std::invoke(f, args...);
  };
  auto initiation = detail::StartBlocking<decltype(job), T>{std::move(job), mode};
  return asio::async_initiate<decltype(asio::use_awaitable),
                              void(std::error_code, JobResult<T>)>(std::move(initiation),
                                                                   asio::use_awaitable);
}

template <class F, class... Args>
auto blocking(F f, Args... args) {
  return blocking_with(OnShutdown::wait, std::move(f), std::move(args)...);
}

}  // namespace qel::rt

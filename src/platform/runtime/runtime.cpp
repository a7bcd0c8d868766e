#include "platform/runtime/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "platform/base/panic.hpp"
#include "platform/base/utf8.hpp"
#include "platform/log/sink.hpp"
#include "platform/runtime/stdio.hpp"

namespace qel::rt {
namespace {

std::atomic<Runtime*> g_current{nullptr};

thread_local std::string t_thread_name = "<unnamed>";

constexpr std::string_view WORKER_THREADS_VAR = "QEL_LSP_WORKER_THREADS";

std::string place_of(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

struct Fault {
  std::string place;
  std::optional<std::string> text;
};

// A qel::Panic knows where it was thrown; for anything else `place` is the best we know.
Fault describe(std::exception_ptr fault, std::string place) {
  try {
    std::rethrow_exception(fault);
  } catch (const Panic& panic) {
    return {place_of(panic.where()), panic.what()};
  } catch (const std::exception& e) {
    return {std::move(place), e.what()};
  } catch (...) {
    return {std::move(place), std::nullopt};
  }
}

void report(const Fault& fault) {
  log::write_stderr(fmt::format("thread '{}' panicked at {}:\n{}\n", this_thread_name(),
                                fault.place, fault.text.value_or("(a fault without a message)")));
}

// Standard input and output each hold a thread of the pool while serving: the read waits for the
// editor, and the answer to the first message is written while it does.
constexpr std::size_t STDIO_THREADS = 2;

std::string system_error_text(const std::system_error& e) {
  return fmt::format("SystemError {{ code: {}, message: {} }}", e.code().value(),
                     utf8::quoted(e.code().message()));
}

}  // namespace

// ---- start-up and shutdown --------------------------------------------------------------------

std::expected<std::size_t, std::string> worker_threads_from(std::optional<std::string_view> value) {
  if (!value) {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors;
  }
  if (!utf8::is_valid(*value)) {
    return std::unexpected(fmt::format("{} must be valid UTF-8, got {}", WORKER_THREADS_VAR,
                                       utf8::quoted(*value)));
  }
  std::size_t count = 0;
  const auto* end = value->data() + value->size();
  const auto [stop, ec] = std::from_chars(value->data(), end, count);
  // from_chars alone would take "-0" and stop quietly before "4x"; only plain digits count.
  const bool digits_only = !value->empty() && (*value)[0] >= '0' && (*value)[0] <= '9';
  if (!digits_only || ec == std::errc::invalid_argument || stop != end) {
    return std::unexpected(fmt::format("{} must be a positive whole number, got {}",
                                       WORKER_THREADS_VAR, utf8::quoted(*value)));
  }
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected(
        fmt::format("{} is too large: {}", WORKER_THREADS_VAR, utf8::quoted(*value)));
  }
  if (count == 0) {
    return std::unexpected(fmt::format("{} must be at least 1, got {}", WORKER_THREADS_VAR,
                                       utf8::quoted(*value)));
  }
  return count;
}

std::expected<std::size_t, std::string> worker_threads_from_environment() {
  const std::string name(WORKER_THREADS_VAR);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return ONE_PER_PROCESSOR;
  return worker_threads_from(value);
}

// An io_context whose queue can be dropped before the context itself goes.
struct Context : asio::io_context {
  using asio::io_context::shutdown;
};

struct Runtime::Contexts {
  Context main;
  Context worker;
  asio::executor_work_guard<asio::io_context::executor_type> worker_work{worker.get_executor()};

  // Work still queued on one context can hold a coroutine of the other (a worker task waiting for
  // the serving thread to send its request, say). Dropping it unwinds that coroutine through its
  // own executor, which must still exist then. So both queues are dropped while both contexts
  // exist, twice over, since a drop on one side can queue the unwinding on the other.
  ~Contexts() {
    for (int round = 0; round < 2; ++round) {
      main.shutdown();
      worker.shutdown();
    }
  }
};

Runtime::Runtime(std::size_t worker_threads, std::size_t max_blocking_threads)
    : contexts_(std::make_unique<Contexts>()),
      blocking_(max_blocking_threads, STDIO_THREADS),
      worker_count_(worker_threads) {
  Runtime* none = nullptr;
  if (!g_current.compare_exchange_strong(none, this)) throw Panic("a runtime is already running");
  set_this_thread_name("main");
}

void Runtime::start_workers() {
  if (workers_started_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(workers_mutex_);
  if (workers_started_.load(std::memory_order_relaxed) || shut_down_) return;
  const std::size_t count =
      worker_count_ == ONE_PER_PROCESSOR ? *worker_threads_from(std::nullopt) : worker_count_;
  try {
    while (workers_.size() < count) {
      workers_.emplace_back([&io = contexts_->worker] {
        set_this_thread_name("qel-worker");
        // Only stop() ends the loop; spawn() reports its own faults, so run() throws only if
        // some other completion misbehaves, and that must not take the thread down.
        while (true) {
          try {
            io.run();
            return;
          } catch (...) {
            report(describe(std::current_exception(), "a worker thread"));
          }
        }
      });
    }
  } catch (const std::system_error& e) {
    throw Panic("Failed building the Runtime: " + system_error_text(e));
  }
  workers_started_.store(true, std::memory_order_release);
}

Runtime::~Runtime() {
  shutdown();
  g_current = nullptr;
  // Members go in reverse order: the pools before the contexts, so anything a dropped job still
  // holds for an executor is released while that executor exists.
}

Runtime& Runtime::current() {
  auto* runtime = g_current.load();
  if (runtime == nullptr) throw Panic("no runtime is running");
  return *runtime;
}

asio::io_context::executor_type Runtime::main_executor() noexcept {
  return contexts_->main.get_executor();
}

asio::io_context::executor_type Runtime::worker_executor() {
  start_workers();
  return contexts_->worker.get_executor();
}

void Runtime::block_on(asio::awaitable<void> body) {
  auto& io = contexts_->main;
  std::exception_ptr fault;
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) {
    fault = e;
    io.stop();
  });
  // Without this, run() would return as soon as every coroutine waits on another thread.
  auto work = asio::make_work_guard(io);
  io.restart();
  io.run();
  if (fault) std::rethrow_exception(fault);
}

void Runtime::shutdown() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(workers_mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    workers.swap(workers_);
  }
  contexts_->main.stop();
  contexts_->worker_work.reset();
  contexts_->worker.stop();
  for (auto& thread : workers) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
  blocking_.stop();
  blocking_.join();
}

int run(const std::function<asio::awaitable<void>()>& body) {
  // Before the first write: a fatal stop's report below may already meet a closed standard error.
  prepare_standard_streams();
  set_this_thread_name("main");
  const auto threads = worker_threads_from_environment();
  if (!threads) fatal_stop(threads.error());
  std::optional<Runtime> runtime;
  try {
    runtime.emplace(*threads);
  } catch (const std::system_error& e) {
    fatal_stop("Failed building the Runtime: " + system_error_text(e));
  }
  try {
    runtime->block_on(body());
  } catch (...) {
    fatal_stop(std::current_exception());
  }
  runtime.reset();
  return 0;
}

// ---- faults -----------------------------------------------------------------------------------

void set_this_thread_name(std::string_view name) { t_thread_name = name; }

std::string_view this_thread_name() noexcept { return t_thread_name; }

namespace {

[[noreturn]] void stop_process() {
  if (auto* runtime = g_current.load()) runtime->shutdown();
  std::exit(101);
}

}  // namespace

void fatal_stop(std::string_view message, std::source_location where) {
  report({place_of(where), std::string(message)});
  stop_process();
}

void fatal_stop(std::exception_ptr fault, std::source_location where) {
  report(describe(fault, place_of(where)));
  stop_process();
}

// ---- spawned tasks ----------------------------------------------------------------------------

void spawn(asio::awaitable<void> task, std::source_location where) {
  asio::co_spawn(Runtime::current().worker_executor(), std::move(task),
                 [where](std::exception_ptr fault) {
                   if (fault) detail::report_task_fault(fault, where);
                 });
}

void detail::report_task_fault(std::exception_ptr fault, std::source_location where) {
  report(describe(fault, place_of(where)));
}

// ---- blocking jobs ----------------------------------------------------------------------------

std::string JobError::message() const {
  if (!panic_message) return fmt::format("task {} panicked", job);
  return fmt::format("task {} panicked with message {}", job, utf8::quoted(*panic_message));
}

namespace detail {

JobError job_failed(std::uint64_t job, std::exception_ptr fault) {
  auto described = describe(fault, fmt::format("task {}", job));
  report(described);
  return {job, std::move(described.text)};
}

}  // namespace detail

}  // namespace qel::rt

#include "platform/runtime/runtime.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/base/panic.hpp"
#include "platform/base/utf8.hpp"
#include "platform/log/sink.hpp"

namespace qel::rt {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

asio::awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Job bodies. Jobs get their state as arguments: see blocking() on lambdas with captures.
void wait_on(std::shared_future<void> f) { f.wait(); }

void start_then_finish(std::shared_ptr<std::promise<void>> started,
                       std::shared_ptr<std::atomic<bool>> done) {
  if (started) started->set_value();
  std::this_thread::sleep_for(50ms);
  *done = true;
}

// Runs `body` as the main coroutine of a fresh runtime with two worker threads.
template <class Body>
void on_main(Body body) {
  Runtime runtime(2);
  runtime.block_on(body());
}

TEST(WorkerThreads, FromTheVariable) {
  const auto processors = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(worker_threads_from(std::nullopt), processors);
  EXPECT_EQ(worker_threads_from("4"), 4u);
  EXPECT_EQ(worker_threads_from("08"), 8u);
  for (std::string_view bad : {"0", "00", "", "-1", "-0", "+4", " 4", "4 ", "4x", "1.5", "four",
                               "99999999999999999999999", "\xFF"}) {
    const auto count = worker_threads_from(bad);
    ASSERT_FALSE(count.has_value()) << bad;
    EXPECT_THAT(count.error(), StartsWith("QEL_LSP_WORKER_THREADS ")) << bad;
  }
}

TEST(BlockingJob, RunsOffTheMainThreadAndResumesOnIt) {
  on_main([]() -> asio::awaitable<void> {
    const auto main = std::this_thread::get_id();
    const auto job = co_await blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(job.value(), main);
    EXPECT_EQ(std::this_thread::get_id(), main);
    const auto nothing = co_await blocking([] {});
    EXPECT_TRUE(nothing.has_value());
  });
}

TEST(BlockingJob, AbnormalEndBecomesItsFailureText) {
  struct Case {
    std::function<void()> fault;
    std::optional<std::string> text;
    bool knows_its_place;  // only a qel::Panic carries its throw site
  };
  const Case cases[] = {
      {[] { throw Panic("index \"x\" broken\n"); }, "index \"x\" broken\n", true},
      {[] { throw std::runtime_error("plain exception"); }, "plain exception", false},
      {[] { throw Panic(""); }, "", true},
      {[] { throw 42; }, std::nullopt, false},
  };
  on_main([&]() -> asio::awaitable<void> {
    std::uint64_t previous = 0;
    for (const auto& c : cases) {
      log::CapturedStderr captured;
      auto outcome = co_await blocking([](const Case* which) { which->fault(); }, &c);
      EXPECT_FALSE(outcome.has_value());
      if (outcome.has_value()) co_return;
      const auto& error = outcome.error();
      EXPECT_GT(error.job, previous);
      previous = error.job;
      EXPECT_EQ(error.panic_message, c.text);
      const auto expected =
          c.text ? fmt::format("task {} panicked with message {}", error.job, utf8::quoted(*c.text))
                 : fmt::format("task {} panicked", error.job);
      EXPECT_EQ(error.message(), expected);
      // The fault is also reported where it happened.
      const auto writes = captured.writes();
      EXPECT_EQ(writes.size(), 1u);
      EXPECT_THAT(writes.at(0),
                  StartsWith(c.knows_its_place
                                 ? "thread 'qel-blocking' panicked at "
                                 : fmt::format("thread 'qel-blocking' panicked at task {}:\n",
                                               error.job)));
      if (c.knows_its_place) {
        EXPECT_THAT(writes.at(0), HasSubstr("runtime_test.cpp:"));
      }
      EXPECT_THAT(writes.at(0), HasSubstr(c.text.value_or("(a fault without a message)") + "\n"));
    }
  });
}

TEST(BlockingJob, MainThreadServesWhileAJobBlocks) {
  on_main([]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    auto served = std::make_shared<std::promise<void>>();
    // Runs only if the main thread is free while the job below waits for it.
    asio::co_spawn(
        executor,
        [served]() -> asio::awaitable<void> {
          served->set_value();
          co_return;
        },
        rethrow);
    const auto outcome = co_await blocking(
        [](std::shared_future<void> ready) { return ready.wait_for(10s) == std::future_status::ready; },
        served->get_future().share());
    EXPECT_TRUE(outcome.value());
  });
}

TEST(BlockingJob, CancellingTheWaitLeavesTheJobRunning) {
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  on_main([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    asio::cancellation_signal cancel;
    bool aborted = false;
    bool done = false;
    asio::co_spawn(
        executor,
        [&]() -> asio::awaitable<void> {
          try {
            co_await blocking(
                [](std::shared_future<void> released, std::shared_ptr<std::promise<void>> end) {
                  released.wait();
                  end->set_value();
                },
                release->get_future().share(), finished);
          } catch (const std::system_error& e) {
            aborted = e.code() == asio::error::operation_aborted;
          }
          done = true;
        },
        asio::bind_cancellation_slot(cancel.slot(), rethrow));
    co_await yield();
    EXPECT_FALSE(done);
    cancel.emit(asio::cancellation_type::terminal);
    // Bounded, so a wait that ignores cancellation fails here instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline) co_await yield();
    EXPECT_TRUE(done);
    EXPECT_TRUE(aborted);
    // The job is still blocked; once released, its outcome must go nowhere.
    release->set_value();
    co_await blocking(&wait_on, finished->get_future().share());
    co_await yield();
  });
}

TEST(SpawnedTask, RunsOnAWorkerAndAFaultEndsItAlone) {
  Runtime runtime(2);
  log::CapturedStderr captured;
  std::promise<void> faulted;
  // Named: a coroutine lambda's captures live in the closure, which must outlive the task.
  auto faulty = [&]() -> asio::awaitable<void> {
    // Reported by spawn's completion, after this frame is gone; signalled from a destructor.
    struct Signal {
      std::promise<void>* p;
      ~Signal() { p->set_value(); }
    } signal{&faulted};
    co_await yield();
    throw Panic("start-up task broke");
  };
  spawn(faulty());
  faulted.get_future().wait();

  std::promise<std::pair<std::string, bool>> result;
  // The callable form keeps the lambda, and so its captures, alive for the task.
  spawn([&result]() -> asio::awaitable<void> {
    const auto job = co_await blocking([] { return 7; });
    result.set_value({std::string(this_thread_name()), job.value() == 7});
  });
  const auto [thread, job_ok] = result.get_future().get();
  EXPECT_EQ(thread, "qel-worker");
  EXPECT_TRUE(job_ok);

  runtime.shutdown();
  const auto writes = captured.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_THAT(writes[0], MatchesRegex("thread 'qel-worker' panicked at .*runtime_test.cpp:[0-9]+:"
                                      "[0-9]+:\nstart-up task broke\n"));
}

// Worker threads start on first use, all of them: three tasks that each wait for the other two
// need three workers at once.
TEST(SpawnedTask, EveryWorkerThreadServes) {
  constexpr int WORKERS = 3;
  Runtime runtime(WORKERS);
  std::atomic<int> arrived{0};
  std::atomic<int> met{0};
  for (int i = 0; i < WORKERS; ++i) {
    spawn([&]() -> asio::awaitable<void> {
      ++arrived;
      // Blocks its worker thread on purpose, so no other task can run there meanwhile.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (arrived.load() < WORKERS && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      if (arrived.load() == WORKERS) ++met;
      co_return;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (met.load() < WORKERS && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(met.load(), WORKERS);
  runtime.shutdown();
}

TEST(Shutdown, WaitsForRunningJobsAndAbandonsBlockedReads) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto frame_freed = std::make_shared<std::atomic<bool>>(false);
  auto release_read = std::make_shared<std::promise<void>>();
  auto read_ended = std::make_shared<std::promise<void>>();
  {
    Runtime runtime(1);
    runtime.block_on([&]() -> asio::awaitable<void> {
      const auto executor = co_await asio::this_coro::executor;
      auto started = std::make_shared<std::promise<void>>();
      asio::co_spawn(
          executor,
          [=]() -> asio::awaitable<void> {
            co_await blocking(&start_then_finish, started, done);
          },
          rethrow);
      // A wait that never ends: the runtime must not wait for its job, and must free the waiter.
      asio::co_spawn(
          executor,
          [=]() -> asio::awaitable<void> {
            struct Flag {
              std::shared_ptr<std::atomic<bool>> f;
              ~Flag() { *f = true; }
            } flag{frame_freed};
            co_await blocking_with(
                OnShutdown::abandon,
                [](std::shared_future<void> input, std::shared_ptr<std::promise<void>> ended) {
                  input.wait();
                  ended->set_value();
                },
                release_read->get_future().share(), read_ended);
            ADD_FAILURE() << "an abandoned wait resumed";
          },
          rethrow);
      co_await blocking(&wait_on, started->get_future().share());
      // The body ends here, with both jobs still running.
    }());
  }
  EXPECT_TRUE(done->load());
  EXPECT_TRUE(frame_freed->load());
  // The abandoned read ends long after its runtime; its outcome must go nowhere.
  release_read->set_value();
  read_ended->get_future().wait();
}

// Hands the awaiting coroutine's own continuation to the main thread, which is to resume it.
struct ResumeFromMain {
  asio::io_context::executor_type main;
  std::shared_ptr<std::promise<void>> queued;
  template <class Handler>
  void operator()(Handler handler) {
    asio::post(main, [h = std::move(handler)]() mutable { std::move(h)(); });
    queued->set_value();
  }
};

asio::awaitable<void> wait_for_main(asio::io_context::executor_type main, std::shared_ptr<std::promise<void>> queued) {
  auto resumed = asio::async_initiate<const asio::use_awaitable_t<>, void()>(ResumeFromMain{main, queued},
                                                                            asio::use_awaitable);
  co_await std::move(resumed);
  ADD_FAILURE() << "resumed after the main thread stopped";
}

// A worker task waiting on work queued for the main thread, which never runs it: dropping that
// work releases the task, whose frame is then unwound through the worker executor. That
// executor must still exist when the main context's queue is dropped.
TEST(Shutdown, DropsMainThreadWorkThatHoldsAWaitingWorkerTask) {
  auto queued = std::make_shared<std::promise<void>>();
  auto queued_future = queued->get_future();
  {
    Runtime runtime(1);
    asio::co_spawn(runtime.worker_executor(), wait_for_main(runtime.main_executor(), queued), asio::detached);
    queued_future.wait();
  }
}

TEST(Run, ReturnsZeroAfterWaitingForRunningWork) {
  ::unsetenv("QEL_LSP_WORKER_THREADS");
  auto done = std::make_shared<std::atomic<bool>>(false);
  const int status = run([done]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    auto started = std::make_shared<std::promise<void>>();
    asio::co_spawn(
        executor,
        [started, done]() -> asio::awaitable<void> {
          co_await blocking(&start_then_finish, started, done);
        },
        rethrow);
    co_await blocking(&wait_on, started->get_future().share());
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(done->load());
}

class FatalStop : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalStop, AFaultInTheMainBodyEndsWith101) {
  EXPECT_EXIT(
      {
        ::unsetenv("QEL_LSP_WORKER_THREADS");
        (void)run([]() -> asio::awaitable<void> {
          co_await yield();
          throw Panic("invariant broken");
        });
      },
      ::testing::ExitedWithCode(101),
      "^thread 'main' panicked at .*runtime_test.cpp:[0-9]+:[0-9]+:\ninvariant broken\n$");
}

TEST_F(FatalStop, AFaultInAHandlerShutsDownFirst) {
  EXPECT_EXIT(
      {
        ::unsetenv("QEL_LSP_WORKER_THREADS");
        (void)run([]() -> asio::awaitable<void> {
          const auto executor = co_await asio::this_coro::executor;
          auto started = std::make_shared<std::promise<void>>();
          asio::co_spawn(
              executor,
              [started]() -> asio::awaitable<void> {
                co_await blocking([](std::shared_ptr<std::promise<void>> begun) {
                  begun->set_value();
                  std::this_thread::sleep_for(50ms);
                  log::write_stderr("running job finished\n");
                }, started);
              },
              rethrow);
          co_await blocking(&wait_on, started->get_future().share());
          asio::co_spawn(
              executor, []() -> asio::awaitable<void> { throw std::logic_error("handler broke"); },
              rethrow);
          // Serving would go on; the fault ends it.
          asio::steady_timer serving(executor, 60s);
          co_await serving.async_wait(asio::use_awaitable);
        });
      },
      ::testing::ExitedWithCode(101),
      "thread 'main' panicked at .*\nhandler broke\nrunning job finished\n$");
}

TEST_F(FatalStop, ABadWorkerCountEndsBeforeTheBodyRuns) {
  for (const char* value : {"0", "many"}) {
    EXPECT_EXIT(
        {
          ::setenv("QEL_LSP_WORKER_THREADS", value, 1);
          (void)run([]() -> asio::awaitable<void> {
            std::_Exit(7);  // a different status if the body ever ran
            co_return;
          });
        },
        ::testing::ExitedWithCode(101), "^thread 'main' panicked at .*\nQEL_LSP_WORKER_THREADS ")
        << value;
  }
}

}  // namespace
}  // namespace qel::rt

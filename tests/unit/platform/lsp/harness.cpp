/*
 * Builds an in-process test rig for the protocol service. FakeTransport hands scripted input bytes
 * to the service's reads and collects the bytes it writes, while Gates let handlers, reads and
 * writes park until the test opens them. Harness registers handlers whose behaviour depends on its
 * flags and on the hover line asked for. Everything runs on one io_context that the test drives
 * through settle(), so a test feeds frames, settles and then reads the framed output back. Free
 * helpers format the exact JSON texts of requests and answers, and a global environment sets the
 * log up before any test runs.
 */
#include "harness.hpp"

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/log/log.hpp"
#include "platform/lsp/framing.hpp"

namespace qel::lsp::testing {
namespace {

// Every level, no colours: the tests read the log's lines as text.
class LogEverything : public ::testing::Environment {
 public:
  // gtest runs an environment's SetUp once, before the first test of the binary, so every test
  // sees the same log configuration.
  void SetUp() override { log::install(log::Config{"trace", false}); }
};

// Registering from a namespace-scope initialiser needs no custom main; gtest takes ownership of
// the environment object and deletes it.
[[maybe_unused]] const auto* const LOG_ENVIRONMENT =
    ::testing::AddGlobalTestEnvironment(new LogEverything);

}  // namespace

// The timer expires at time_point::max, so its wait completes only when it is cancelled. open()
// cancels it after setting open_, and the loop then sees open_ and ends. A cancellation of the
// waiting coroutine also ends the wait with an error while open_ is still false, and that takes
// the early co_return.
asio::awaitable<void> Gate::wait() {
  while (!open_) {
    std::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec && !open_) co_return;  // cancelled: the service drops what follows anyway
  }
}

// Builds an asio operation whose handler goes into stubborn_ instead of waiting on the timer, so
// no cancellation reaches it. The wait ends only when open() runs the stored callback.
asio::awaitable<void> Gate::wait_uncancellable() {
  if (open_) co_return;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this](auto handler) {
        // std::function needs a copyable callable, but a completion handler may be move-only, so
        // the handler is kept behind a shared_ptr that the stored lambda copies.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        stubborn_.push_back([shared] {
          auto ex = asio::get_associated_executor(*shared);
          // The handler is posted to its own executor rather than called here, so the coroutine
          // resumes on a later poll and not inside open(). It is called once, as an rvalue.
          asio::post(ex, [shared] { std::move(*shared)(); });
        });
      },
      asio::use_awaitable);
}

// open_ is set before the timer is cancelled so that every woken wait() treats its error as the
// gate opening and not as its own cancellation.
void Gate::open() {
  open_ = true;
  timer_.cancel();
  // The list is moved out and emptied before any callback runs, so each stored waiter is resumed
  // exactly once. A moved-from vector is only valid, not necessarily empty, hence the clear.
  auto waiting = std::move(stubborn_);
  stubborn_.clear();
  for (auto& resume : waiting) resume();
}

// Opening the gate wakes a read parked in read(); the bytes stay in input_ until reads take them.
void FakeTransport::feed(std::string_view bytes) {
  input_ += bytes;
  input_ready_.open();
}

void FakeTransport::feed_message(std::string_view body) { feed(frame(body)); }

void FakeTransport::end_input() {
  ended_ = true;
  input_ready_.open();
}

// The failure is reported only once input_ is empty, because read() hands out pending bytes first.
void FakeTransport::fail_reading(std::error_code reason) {
  read_failure_ = reason;
  input_ready_.open();
}

// While there is nothing to hand out, the gate is closed and then awaited. It may still be open
// from an earlier feed, and waiting on an open gate would return at once and spin. The wait
// ignores cancellation, so only feed, end_input or fail_reading end it.
asio::awaitable<std::expected<std::size_t, std::error_code>> FakeTransport::read(std::shared_ptr<FrameReader> frames) {
  ++reads_;
  while (input_.empty() && !ended_ && !read_failure_) {
    input_ready_.close();
    co_await input_ready_.wait_uncancellable();
  }
  if (!input_.empty()) {
    // One piece per read, whether or not the frame is whole then.
    const std::size_t n = std::min(input_.size(), chunk_);
    std::copy_n(input_.data(), n, frames->prepare(n).data());
    frames->commit(n);
    input_.erase(0, n);
    co_return n;
  }
  // Pending bytes have already been handed out, so here the failure is returned, or 0 once input
  // has ended, which the reader takes as the end of input.
  if (read_failure_) co_return std::unexpected(*read_failure_);
  co_return 0;
}

Transport FakeTransport::transport() {
  Transport t;
  // Both lambdas capture this, so the FakeTransport must outlive the service's use of the
  // Transport.
  t.read = [this](std::shared_ptr<FrameReader> frames) { return read(std::move(frames)); };
  t.write = [this](std::string bytes) -> asio::awaitable<std::expected<void, std::error_code>> {
    // writing_ starts open (see the constructor), so writes pass straight through unless
    // hold_writing closed it. The failure is checked after the wait, so a held write fails once it
    // is let go.
    co_await writing_.wait_uncancellable();
    if (write_failure_) co_return std::unexpected(*write_failure_);
    output_ += bytes;
    co_return std::expected<void, std::error_code>{};
  };
  return t;
}

// A fresh FrameReader re-parses everything written since the last call, and output_ is cleared, so
// each call returns only the new frames.
std::vector<std::string> FakeTransport::take_messages() {
  FrameReader reader;
  reader.feed(output_);
  output_.clear();
  std::vector<std::string> bodies;
  while (true) {
    auto next = reader.next();
    // Any framing error in what the service wrote fails the test; the loop then stops on that
    // error, or on an empty optional meaning no whole frame remains.
    EXPECT_TRUE(next.has_value()) << message(next.error());
    if (!next || !*next) break;
    // The view points into the reader's buffer, so it is copied into a string before the reader
    // goes out of scope.
    bodies.emplace_back(**next);
  }
  // A trailing partial frame means a write was cut; it fails the test and is left out of the
  // bodies.
  EXPECT_FALSE(reader.mid_frame()) << "a frame was cut short";
  return bodies;
}

// id is inserted as raw JSON: "7" gives the number 7, and R"("7")" gives the string "7". params,
// when present, is raw JSON too. The doubled braces are fmt escapes.
std::string request(const std::string& id, std::string_view method,
                    std::optional<std::string_view> params) {
  if (!params) return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}"}})", id, method);
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{}}})", id, method, *params);
}

std::string notification(std::string_view method, std::optional<std::string_view> params) {
  if (!params) return fmt::format(R"({{"jsonrpc":"2.0","method":"{}"}})", method);
  return fmt::format(R"({{"jsonrpc":"2.0","method":"{}","params":{}}})", method, *params);
}

std::string hover_params(std::uint32_t line) {
  return fmt::format(R"({{"textDocument":{{"uri":"file:///a.md"}},"position":{{"line":{},"character":0}}}})",
                     line);
}

// The member order, result before id, matches what the service writes, since tests compare answers
// as exact strings.
std::string result(const std::string& id, std::string_view json) {
  return fmt::format(R"({{"jsonrpc":"2.0","result":{},"id":{}}})", json, id);
}

std::string error(const std::string& id, std::int64_t code, std::string_view message,
                  std::optional<std::string_view> data) {
  if (!data) {
    return fmt::format(R"({{"jsonrpc":"2.0","error":{{"code":{},"message":"{}"}},"id":{}}})", code,
                       message, id);
  }
  return fmt::format(R"({{"jsonrpc":"2.0","error":{{"code":{},"message":"{}","data":{}}},"id":{}}})",
                     code, message, *data, id);
}

// Registers the handlers described in the header; the hover handler's behaviour is picked by the
// requested line.
Harness::Harness() {
  service.on_request<InitializeParams, InitializeResult>(
      "initialize", [this](const InitializeParams&) -> asio::awaitable<std::expected<InitializeResult, LspError>> {
        // Every held initialize waits at gate(0), whatever its parameters.
        if (hold_initialize) co_await gate(0).wait();
        if (fail_initialize) co_return std::unexpected(LspError{-32099, "no", std::nullopt});
        co_return InitializeResult{};
      });
  service.on_notification<InitializedParams>(
      "initialized", [this](const InitializedParams&) -> asio::awaitable<void> {
        ++initialized_count;
        co_return;
      });
  service.on_request<NoParams, std::nullptr_t>(
      "shutdown", [](const NoParams&) -> asio::awaitable<std::expected<std::nullptr_t, LspError>> {
        co_return nullptr;
      });
  service.on_request<HoverParams, std::optional<Hover>>(
      "textDocument/hover",
      [this](const HoverParams& p) -> asio::awaitable<std::expected<std::optional<Hover>, LspError>> {
        const auto line = p.position.line;
        started.push_back(line);
        if (line >= UNCANCELLABLE_LINE) {
          co_await gate(line).wait_uncancellable();
        } else if (line >= GATED_LINE) {
          co_await gate(line).wait();
        }
        // This is reached only if the handler goes on after its wait, so a cancelled request shows
        // up in started but never in resumed.
        resumed.push_back(line);
        co_return Hover{MarkupContent{"markdown", fmt::format("line {}", line)}, std::nullopt};
      });
  service.on_notification<DidOpenTextDocumentParams>(
      "textDocument/didOpen", [this](const DidOpenTextDocumentParams& p) -> asio::awaitable<void> {
        opened.push_back(p.text_document.uri);
        co_return;
      });
  service.on_request<WorkspaceSymbolParams, std::nullptr_t>(
      "workspace/symbol",
      [](const WorkspaceSymbolParams&) -> asio::awaitable<std::expected<std::nullptr_t, LspError>> {
        // The co_return after the throw makes the lambda a coroutine, so the exception leaves
        // through the coroutine and reaches start()'s completion handler.
        throw std::logic_error("broken invariant");
        co_return nullptr;
      });
}

// Created on first use, so the test and the handler share one gate per line, whichever of them
// asks first.
Gate& Harness::gate(std::uint32_t line) {
  auto& slot = gates_[line];
  if (!slot) slot = std::make_unique<Gate>(ctx);
  return *slot;
}

void Harness::start() {
  // serve() ends by returning or by throwing. The completion handler records the end and rethrows,
  // and asio lets an exception thrown from a handler propagate out of the poll that ran it.
  asio::co_spawn(ctx, service.serve(io.transport()), [this](std::exception_ptr e) {
    served = true;
    if (e) std::rethrow_exception(e);
  });
}

void Harness::settle() {
  // After poll() has run out of work the context counts as stopped, and later poll calls do
  // nothing until restart().
  ctx.restart();
  ctx.poll();
}

std::vector<std::string> Harness::output() {
  settle();
  return io.take_messages();
}

// Uses id 0 and settles once; the answers are discarded so later output() calls see only what a
// test sends afterwards.
void Harness::initialize() {
  send(request("0", "initialize", "{}"));
  send(notification("initialized", "{}"));
  settle();
  EXPECT_EQ(service.state(), State::Initialized);
  (void)io.take_messages();
}

LogCapture::LogCapture() { ::testing::internal::CaptureStderr(); }

// Ends the capture even if text() was never called, so the next capture in the process can start.
LogCapture::~LogCapture() { (void)text(); }

// Only the first call stops the capture and keeps the text; later calls return that same text, and
// log lines written after it are not captured.
std::string LogCapture::text() {
  if (active_) {
    text_ = ::testing::internal::GetCapturedStderr();
    active_ = false;
  }
  return text_;
}

// Splits the text into lines, each keeping its trailing newline, and drops those containing "
// TRACE ". For "a TRACE x\nb INFO y\n" the result is "b INFO y\n".
std::string LogCapture::untraced() {
  std::string out;
  std::size_t start = 0;
  const auto all = text();
  while (start < all.size()) {
    auto end = all.find('\n', start);
    // A final line without a newline runs to the end of the text.
    end = end == std::string::npos ? all.size() : end + 1;
    const auto line = all.substr(start, end - start);
    if (line.find(" TRACE ") == std::string::npos) out += line;
    start = end;
  }
  return out;
}

}  // namespace qel::lsp::testing

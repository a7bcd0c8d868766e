#pragma once
// An in-process editor for the protocol service: scripted input bytes, captured output frames,
// and handlers that can be held at a gate until the test lets them go on.
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/lsp/service.hpp"

namespace qel::lsp::testing {

// A condition a coroutine of the test context can wait for.
class Gate {
 public:
  explicit Gate(asio::io_context& ctx) : timer_(ctx, asio::steady_timer::time_point::max()) {}
  // Cancellable: a cancelled request's wait here ends at once.
  asio::awaitable<void> wait();
  // Ignores cancellation: the wait ends only when the gate opens.
  asio::awaitable<void> wait_uncancellable();
  void open();
  void close() { open_ = false; }
  [[nodiscard]] bool is_open() const noexcept { return open_; }

 private:
  asio::steady_timer timer_;
  bool open_ = false;
  std::vector<std::function<void()>> stubborn_;  // waiters that ignore cancellation
};

class FakeTransport {
 public:
  explicit FakeTransport(asio::io_context& ctx) : input_ready_(ctx), writing_(ctx) { writing_.open(); }

  void feed(std::string_view bytes);
  // `body` framed with its Content-Length.
  void feed_message(std::string_view body);
  void end_input();
  // The next read fails with `reason` (once the input fed before is consumed).
  void fail_reading(std::error_code reason);
  // Writes wait, as to an editor that has stopped reading, until writing is let go again.
  void hold_writing() { writing_.close(); }
  void let_writing_go() { writing_.open(); }
  // Every write from now on fails with `reason`.
  void fail_writing(std::error_code reason) { write_failure_ = reason; }
  // At most `n` bytes per read, to show that framing never depends on how input is cut.
  void set_chunk_size(std::size_t n) { chunk_ = n; }

  [[nodiscard]] Transport transport();
  // The bodies of the frames written since the last call, in order.
  [[nodiscard]] std::vector<std::string> take_messages();
  [[nodiscard]] std::size_t reads() const noexcept { return reads_; }
  // Bytes fed that no read has taken yet.
  [[nodiscard]] std::size_t unread() const noexcept { return input_.size(); }

 private:
  asio::awaitable<std::expected<std::size_t, std::error_code>> read(std::shared_ptr<FrameReader> frames);

  std::string input_;
  bool ended_ = false;
  std::optional<std::error_code> read_failure_;
  std::optional<std::error_code> write_failure_;
  std::size_t chunk_ = SIZE_MAX;
  std::size_t reads_ = 0;
  Gate input_ready_;
  Gate writing_;
  std::string output_;
};

// JSON texts of the messages the editor sends.
std::string request(const std::string& id, std::string_view method,
                    std::optional<std::string_view> params = std::nullopt);
std::string notification(std::string_view method,
                         std::optional<std::string_view> params = std::nullopt);
std::string hover_params(std::uint32_t line);
// The exact answers the service writes.
std::string result(const std::string& id, std::string_view json);
std::string error(const std::string& id, std::int64_t code, std::string_view message,
                  std::optional<std::string_view> data = std::nullopt);

// Hover lines from GATED_LINE on hold their handler at a gate; from UNCANCELLABLE_LINE on, the
// wait ignores cancellation.
inline constexpr std::uint32_t GATED_LINE = 100;
inline constexpr std::uint32_t UNCANCELLABLE_LINE = 200;

// A service with test handlers:
//   initialize      answers {"capabilities":{}}; held while `hold_initialize`, an error when
//                   `fail_initialize`
//   initialized     counted
//   shutdown        answers null
//   textDocument/hover      records the line it starts with; a gated line waits at gate(line),
//                   then records it again as resumed
//   textDocument/didOpen    records the URI
//   workspace/symbol        throws (a fatal stop)
struct Harness {
  Harness();

  asio::io_context ctx;
  FakeTransport io{ctx};
  Service service{ctx.get_executor()};

  bool hold_initialize = false;
  bool fail_initialize = false;
  int initialized_count = 0;
  std::vector<std::uint32_t> started;
  std::vector<std::uint32_t> resumed;
  std::vector<std::string> opened;
  bool served = false;  // serve() has returned

  Gate& gate(std::uint32_t line);

  void start();
  // Runs everything that is ready, without blocking.
  void settle();
  void send(const std::string& body) { io.feed_message(body); }
  // Settles, then the messages written since the last call.
  std::vector<std::string> output();
  // initialize + initialized, answered; output consumed.
  void initialize();

 private:
  std::map<std::uint32_t, std::unique_ptr<Gate>> gates_;
};

// Collects standard error while it lives (the log writes there).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Everything logged so far; ends the capture.
  std::string text();
  // The same without TRACE lines (what the default filter shows and more).
  std::string untraced();

 private:
  bool active_ = true;
  std::string text_;
};

}  // namespace qel::lsp::testing

#pragma once
// Drives the real qel-lsp binary over pipes, the way an editor does, with a timeout on every wait.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace qel::e2e {

using namespace std::chrono_literals;

class ServerProcess {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // added to (or replacing in) the inherited environment
    std::vector<std::string> unset_env = {"QEL_LSP_LOG", "NO_COLOR", "QEL_LSP_WORKER_THREADS"};
    std::vector<std::string> args;
    std::string cwd;
    // Standard error a pipe whose reader is gone before the server starts: every write to it
    // fails (or raises SIGPIPE), and stderr_text() stays empty.
    bool stderr_closed = false;
  };

  explicit ServerProcess(Options options);
  ServerProcess() : ServerProcess(Options{}) {}
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Frames `json` with a Content-Length header and writes it, reading stdout and stderr meanwhile
  // so that neither side can block the other; gives up when the server takes nothing for a minute.
  void send(std::string_view json);
  // Writes bytes exactly as given.
  void send_raw(std::string_view bytes);
  void close_stdin();
  // Stops reading standard output, as an editor that has gone away.
  void close_stdout();

  // The next framed message body from stdout, or nothing when none arrives in time or stdout ends.
  std::optional<std::string> read_message(std::chrono::milliseconds timeout = 5s);
  // Reads messages until one satisfies `pred` (others are kept in skipped()), or nothing on timeout.
  template <class Pred>
  std::optional<std::string> read_until(Pred pred, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto m = read_message(left);
      if (!m) return std::nullopt;
      if (pred(*m)) return m;
      skipped_.push_back(std::move(*m));
    }
  }
  [[nodiscard]] const std::vector<std::string>& skipped() const { return skipped_; }

  // The server's process id, for reading its state from the system (memory use).
  [[nodiscard]] int pid() const noexcept { return pid_; }

  // Waits for the process to end; its exit status, or nothing on timeout (the process is killed).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 5s);
  // Everything written to stderr so far (reads what is pending without blocking).
  const std::string& stderr_text();
  // Waits until stderr holds `needle`; true when it did in time.
  bool wait_stderr(std::string_view needle, std::chrono::milliseconds timeout = 5s);

 private:
  enum class ReadResult { read, nothing, ended };
  // One read of what is pending on each pipe (they are non-blocking).
  ReadResult read_stdout();
  bool read_stderr();  // false once stderr has ended
  bool fill_stdout(std::chrono::milliseconds timeout);
  void drain_stderr(int timeout_ms);

  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
  std::vector<std::string> skipped_;
  std::optional<int> status_;
};

// Helpers for building and reading protocol messages in tests.
std::string request(long long id, std::string_view method, std::string_view params_json = "");
std::string notification(std::string_view method, std::string_view params_json = "");
std::string response(long long id, std::string_view result_json);
std::string initialize_request(long long id = 0);

// Parses a message for assertions; the document owns its buffer.
struct Json {
  explicit Json(std::string_view text);
  simdjson::dom::element root;
  [[nodiscard]] std::string str(std::string_view pointer) const;  // "" when absent or not a string
  [[nodiscard]] long long num(std::string_view pointer) const;   // -1e18 sentinel when absent
  [[nodiscard]] bool has(std::string_view pointer) const;
  [[nodiscard]] std::string minified(std::string_view pointer = "") const;

 private:
  simdjson::dom::parser parser_;
  simdjson::padded_string buf_;
};

// A framed message's JSON has this method / this id.
bool is_method(std::string_view json, std::string_view method);
bool is_response_to(std::string_view json, long long id);

}  // namespace qel::e2e

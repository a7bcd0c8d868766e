#pragma once
// The editor's side of a benchmark: the real server binary on pipes, messages framed and read
// back with as little work on our side as possible, so that what is timed is the server.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qel::bench {

class LspProcess {
 public:
  // Starts `binary` with the log filter `log_filter`; its stderr goes to `stderr_path`.
  LspProcess(const std::string& binary, const std::string& log_filter, const std::string& stderr_path);
  ~LspProcess();
  LspProcess(const LspProcess&) = delete;
  LspProcess& operator=(const LspProcess&) = delete;

  // Frames and writes one message (blocks until the server has read what the pipe cannot hold).
  void send(std::string_view json);
  // Writes `bytes` as they are: several framed messages in one write, as an editor may send them.
  void send_raw(std::string_view bytes);
  // The next message body, or nothing when none comes within `timeout` or the output ends.
  std::optional<std::string> read(std::chrono::milliseconds timeout);
  // Reads until the answer to request `id` comes; other messages are dropped, and requests from
  // the server are answered with a null result so that it never waits on us.
  std::optional<std::string> read_response(std::int64_t id, std::chrono::milliseconds timeout);
  // Reads until a message holds every one of `needles`; the same handling of other messages.
  std::optional<std::string> read_containing(std::string_view needle1, std::string_view needle2,
                                             std::chrono::milliseconds timeout);

  // The server's peak resident memory so far (VmHWM), in MiB; 0 when unknown.
  [[nodiscard]] double peak_mib() const;
  // Waits until the server has used no processor time for `quiet`; false when it was still
  // busy at `deadline`.
  bool wait_until_idle(std::chrono::milliseconds quiet, std::chrono::steady_clock::time_point deadline) const;
  // Closes its input and waits for it to exit; its exit status.
  int finish();

 private:
  // Waits until the server's output can be read; false when `deadline` passes first.
  bool wait_readable(std::chrono::steady_clock::time_point deadline) const;
  // Appends what one read gives to buf_; false at the deadline or the end of the output.
  bool fill(std::chrono::steady_clock::time_point deadline);
  void answer_if_request(std::string_view body);

  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buf_;  // bytes read past the last message taken
};

// `text` as a JSON string literal, quotes included.
std::string json_string(std::string_view text);
// "file://" and the path (the benchmark's paths need no escaping).
std::string file_uri(const std::string& path);

}  // namespace qel::bench

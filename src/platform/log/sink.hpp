#pragma once
// Standard error, shared by the log and the reports of faults: every write passes through one
// lock, so a log line and a fault report never interleave.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qel::log {

// Writes `text` (one or more whole lines) with one write while standard error is held.
// A failure is ignored: there is nowhere left to report it.
void write_stderr(std::string_view text) noexcept;

// For tests: where the bytes go instead of standard error. An empty writer means standard error.
// A writer that returns an error makes the log drop the event and report the failure through the
// same writer. Returns the writer it replaces.
using Writer = std::function<std::error_code(std::string_view text)>;
Writer replace_writer(Writer writer);

// For tests: collects every write while it lives, then puts the previous writer back.
class CapturedStderr {
 public:
  CapturedStderr();
  ~CapturedStderr();
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Each write as it came, "\n" included.
  [[nodiscard]] std::vector<std::string> writes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
  Writer previous_;
};

}  // namespace qel::log

/*
 * Runs the server binary as a child on two pipes and exchanges Content-Length framed JSON with it.
 * send and send_raw write to the child's input. read takes one message from its output and keeps
 * any bytes read past that message in buf_ for the next call. read_response and read_containing
 * loop over read until the wanted message arrives, answering the server's own requests with a null
 * result on the way. peak_mib and wait_until_idle inspect the child through /proc, and finish or
 * the destructor close its input and reap it.
 */
#include "lsp_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

// environ is this process's environment; it is copied into the child's, with the two log variables
// replaced.
extern char** environ;

namespace qel::bench {

using Clock = std::chrono::steady_clock;

// SIGPIPE is ignored so that writing to a server that has exited fails inside send_raw as an error
// instead of killing the benchmark.
LspProcess::LspProcess(const std::string& binary, const std::string& log_filter, const std::string& stderr_path) {
  ::signal(SIGPIPE, SIG_IGN);
  // `in` carries our writes to the child's stdin and `out` carries its stdout back; index 0 of
  // each pair is the read end.
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  // Any inherited QEL_LSP_LOG or NO_COLOR is dropped, so the values pushed below are the only ones
  // the child sees.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view kv(*e);
    if (!kv.starts_with("QEL_LSP_LOG=") && !kv.starts_with("NO_COLOR=")) env_strings.emplace_back(kv);
  }
  env_strings.push_back("QEL_LSP_LOG=" + log_filter);
  env_strings.emplace_back("NO_COLOR=1");
  // envp and argv point into env_strings and program, which must stay alive until posix_spawn
  // returns.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = binary;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child opens stderr itself in append mode, so earlier output in the file is kept.
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // All four pipe ends are closed in the child after the dup2s. If the child kept in[1], its stdin
  // would never reach end of input when finish closes ours.
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The parent keeps only the write end of the input and the read end of the output; the other two
  // ends belong to the child and were closed just above.
  in_ = in[1];
  out_ = out[0];
  if (rc != 0) throw std::runtime_error("cannot start " + binary + ": " + std::strerror(rc));
}

LspProcess::~LspProcess() {
  if (in_ >= 0) ::close(in_);
  // The server is killed rather than asked to stop, then reaped. After finish, pid_ is -1 and this
  // step is skipped.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

void LspProcess::send(std::string_view json) {
  // The header counts the bytes of the body, which is what json.size() gives.
  send_raw("Content-Length: " + std::to_string(json.size()) + "\r\n\r\n");
  send_raw(json);
}

void LspProcess::send_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may accept only part of the bytes, so the loop resumes where it stopped. EINTR
    // retries; any other error, such as a closed pipe with SIGPIPE ignored, throws.
    const auto n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the server stopped reading");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool LspProcess::wait_readable(Clock::time_point deadline) const {
  // Rounding up keeps a deadline under a millisecond away from becoming a zero timeout. A deadline
  // already passed returns false at once.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{out_, POLLIN, 0};
  // A hung-up pipe also counts as readable; the read that follows then gets 0, and fill reports
  // end of output.
  return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

bool LspProcess::fill(Clock::time_point deadline) {
  if (!wait_readable(deadline)) return false;
  constexpr std::size_t CHUNK = 64 * 1024;  // what a pipe holds
  ssize_t n = 0;
  // The buffer grows by one chunk and read fills its tail. The size returned trims the unused
  // part, so a 100-byte read into an empty buf_ leaves 100 bytes, and a failed read leaves buf_ as
  // it was.
  buf_.resize_and_overwrite(buf_.size() + CHUNK, [&](char* data, std::size_t size) {
    n = ::read(out_, data + size - CHUNK, CHUNK);
    return size - CHUNK + (n > 0 ? static_cast<std::size_t>(n) : 0);
  });
  return n > 0;
}

// The body is read straight into its own string, sized from the header: a large answer is
// neither zero-filled, nor regrown, nor copied on its way to the caller, so what is timed is
// the server and the pipe.
std::optional<std::string> LspProcess::read(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t header_end;
  // Headers may arrive split across reads, so fill repeats until the blank line that ends them is
  // buffered.
  while ((header_end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  const auto cl = buf_.find("Content-Length: ");
  // A Content-Length found past the blank line would belong to a later message.
  if (cl == std::string::npos || cl > header_end) throw std::runtime_error("bad header from the server");
  // 16 is the length of "Content-Length: "; stoul stops at the first non-digit, such as the \r of
  // a further header.
  const std::size_t length = std::stoul(buf_.substr(cl + 16, header_end - cl - 16));
  const std::size_t body_start = header_end + 4;
  // Part of the body may already be buffered. For example, header_end 20, a 124-byte buf_ and
  // length 50 give 50 buffered bytes, and the last 50 bytes stay in buf_ for the next message.
  const std::size_t buffered = std::min(buf_.size() - body_start, length);
  std::string body;
  body.resize_and_overwrite(length, [&](char* data, std::size_t size) {
    std::memcpy(data, buf_.data() + body_start, buffered);
    std::size_t got = buffered;
    // The rest goes straight into the body. A deadline or end of output stops early, and the short
    // size returned makes the check below give nothing.
    while (got < size && wait_readable(deadline)) {
      const auto n = ::read(out_, data + got, size - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  });
  // Bytes read straight into the body never entered buf_, so only the header and the buffered part
  // are erased.
  buf_.erase(0, body_start + buffered);
  if (body.size() < length) return std::nullopt;
  return body;
}

void LspProcess::answer_if_request(std::string_view body) {
  // A request from the server carries both a method and an id; only registerCapability comes.
  if (body.find("\"method\"") == std::string_view::npos) return;
  // The id is copied as written, number or string, up to the next comma or closing brace.
  const auto at = body.find("\"id\":");
  if (at == std::string_view::npos) return;
  auto end = body.find_first_of(",}", at);
  send("{\"jsonrpc\":\"2.0\",\"id\":" + std::string(body.substr(at + 5, end - at - 5)) + ",\"result\":null}");
}

namespace {

// The server writes "jsonrpc" first, then "result" or "error" in a response and "method" (after
// "id" in a request) otherwise: the kind of a message shows in its first bytes, and a large answer
// is not searched through for it.
bool is_response(std::string_view body) {
  // A tag not found gives npos, so a head with neither "result" nor "error" is never a response. A
  // head with both kinds of tag is a response only if "result" or "error" comes first.
  const std::string_view head = body.substr(0, 64);
  const auto method = head.find("\"method\"");
  const auto result = std::min(head.find("\"result\""), head.find("\"error\""));
  return result < method;
}

}  // namespace

std::optional<std::string> LspProcess::read_response(std::int64_t id, std::chrono::milliseconds timeout) {
  // The comma or brace after the id keeps id 1 from matching "id":12.
  const std::string want = "\"id\":" + std::to_string(id) + ",";
  const std::string want_last = "\"id\":" + std::to_string(id) + "}";
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Each read gets only what is left of the one overall timeout, so unrelated messages cannot
    // stretch the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto body = read(left);
    if (!body) return std::nullopt;
    // The id of an answer stands at its very end, or near its start.
    if (is_response(*body) && (body->ends_with(want_last) || body->find(want) != std::string::npos)) return body;
    if (!is_response(*body)) answer_if_request(*body);
  }
}

std::optional<std::string> LspProcess::read_containing(std::string_view needle1, std::string_view needle2,
                                                       std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto body = read(left);
    if (!body) return std::nullopt;
    if (body->find(needle1) != std::string::npos && body->find(needle2) != std::string::npos) return body;
    answer_if_request(*body);
  }
}

double LspProcess::peak_mib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The line reads like "VmHWM:   12345 kB"; stod skips the blanks and stops at " kB", and kB /
    // 1024 gives MiB.
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

namespace {

// User and system time of a process so far, in clock ticks; -1 when unknown.
long long cpu_ticks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');  // the command name may hold blanks and parentheses
  if (name_end == std::string::npos) return -1;
  // Skipping the ')' and the space makes the first field read the state, field 3. Fields 14 and 15
  // are user and system time.
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stoll(field);
  }
  return ticks;
}

}  // namespace

bool LspProcess::wait_until_idle(std::chrono::milliseconds quiet, Clock::time_point deadline) const {
  constexpr auto STEP = std::chrono::milliseconds(100);
  // A sample whose tick count changed resets `still`, so quiet 300 ms needs three unchanged 100 ms
  // samples in a row.
  long long last = cpu_ticks(pid_);
  auto still = std::chrono::milliseconds(0);
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(STEP);
    const long long now = cpu_ticks(pid_);
    still = now == last ? still + STEP : std::chrono::milliseconds(0);
    last = now;
    if (still >= quiet) return true;
  }
  return false;
}

int LspProcess::finish() {
  // Closing the input gives the server end of input. The waitpid below then blocks with no timeout
  // until the server exits.
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // An exit by signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string json_string(std::string_view text) {
  std::string out;
  // The reservation allows for some escapes and the two quotes.
  out.reserve(text.size() + text.size() / 16 + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
          out += esc;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string file_uri(const std::string& path) { return "file://" + path; }

}  // namespace qel::bench

/*
 * Runs the language server binary as a child process over three pipes and speaks its framing. send
 * writes Content-Length-framed JSON to its stdin, read_message cuts framed bodies out of stdout
 * into out_buf_, and stderr collects in err_buf_ for diagnostics. All harness-side ends are
 * non-blocking, so every read goes through poll, and writes empty stdout and stderr while they
 * wait so neither side stalls on a full pipe. wait_exit stores the exit status in status_, which
 * the destructor checks before killing the child. Free functions build JSON-RPC texts, and Json
 * wraps a simdjson parse with fallback values for absent fields.
 */
#include "server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qel::e2e {
namespace {

// How long a write may wait without the server taking a byte before the harness gives up on it.
constexpr int STALLED_WRITE_MS = 60000;

}  // namespace

ServerProcess::ServerProcess(Options options) {
  ::signal(SIGPIPE, SIG_IGN);
  // Index 0 of each pair is the read end and 1 the write end; the child gets in[0], out[1] and
  // err[1].
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  // With stderr_closed the harness keeps no reader on the server's stderr, so the server's writes
  // there meet a pipe with no reader; err_ then stays -1.
  if (options.stderr_closed) {
    ::close(err[0]);
    err[0] = -1;
  }

  // The inherited environment goes into a map so unset_env can remove keys and env can override
  // them; entries without '=' are dropped.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    const auto eq = kv.find('=');
    if (eq != std::string_view::npos) env.emplace(kv.substr(0, eq), kv.substr(eq + 1));
  }
  for (const auto& k : options.unset_env) env.erase(k);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers point into env_strings, which must live until posix_spawn returns.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string binary = QEL_LSP_BINARY;
  std::vector<std::string> arg_strings{binary};
  arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Every pipe descriptor is closed in the child after the dup2s, leaving only 0, 1 and 2; a child
  // still holding in[1] would never see end of input after close_stdin.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
    if (fd >= 0) posix_spawn_file_actions_addclose(&actions, fd);
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  // The harness ignores SIGPIPE for itself; the server starts with the default, as an editor
  // would start it, so that a write to a closed pipe behaves as it does in use.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const int rc = ::posix_spawn(&pid_, binary.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent has closed the child's ends, so a read on out_ or err_ reports end of file once the
  // server exits.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(rc));
  ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
  ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
  if (err_ >= 0) ::fcntl(err_, F_SETFL, ::fcntl(err_, F_GETFL) | O_NONBLOCK);
}

// Closing stdin first gives the server end of input; it is killed only when wait_exit has not
// already recorded a status.
ServerProcess::~ServerProcess() {
  if (in_ >= 0) ::close(in_);
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

// Frames the body with its byte length, e.g. "{}" goes out as "Content-Length: 2\r\n\r\n{}".
void ServerProcess::send(std::string_view json) {
  send_raw("Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + std::string(json));
}

void ServerProcess::send_raw(std::string_view bytes) {
  // The pipes are emptied while writing: a server blocked on a full stdout or stderr stops
  // reading its input, and a harness blocked on a full stdin would never empty them.
  bool out_open = out_ >= 0, err_open = true;
  // Stops when every byte is written, when stdin is closed, or on one of the early returns below.
  while (in_ >= 0 && !bytes.empty()) {
    pollfd fds[3] = {{in_, POLLOUT, 0}, {out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, STALLED_WRITE_MS);
    if (ready < 0 && errno == EINTR) continue;
    // After STALLED_WRITE_MS with no descriptor ready, the unsent rest is dropped.
    if (ready <= 0) return;  // the server stopped reading; the test sees it in what it reads
    // Once stdout ends, its slot gets -1, which poll ignores, so a hung-up pipe cannot keep poll
    // returning at once.
    if (fds[1].revents != 0) out_open = read_stdout() != ReadResult::ended;
    if (fds[2].revents != 0) err_open = read_stderr();
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return;  // the server closed its input
    if ((fds[0].revents & POLLOUT) == 0) continue;
    const auto n = ::write(in_, bytes.data(), bytes.size());
    // EAGAIN and EINTR fall through and the loop retries; any other error abandons the write.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// read gives 0 at end of file, so ended covers both a closed pipe and any error other than EAGAIN.
ServerProcess::ReadResult ServerProcess::read_stdout() {
  char buf[65536];
  const auto n = ::read(out_, buf, sizeof buf);
  if (n > 0) {
    out_buf_.append(buf, static_cast<std::size_t>(n));
    return ReadResult::read;
  }
  return n < 0 && errno == EAGAIN ? ReadResult::nothing : ReadResult::ended;
}

// Returns false on end of file or a real error, true when data came or nothing was waiting yet.
bool ServerProcess::read_stderr() {
  char buf[65536];
  const auto n = ::read(err_, buf, sizeof buf);
  if (n > 0) err_buf_.append(buf, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && errno == EAGAIN);
}

// Setting -1 stops send_raw and keeps the destructor from closing the descriptor again.
void ServerProcess::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void ServerProcess::close_stdout() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

// Returns false on timeout or when stdout ended; true when only stderr was ready or stdout was
// read.
bool ServerProcess::fill_stdout(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return false;
  if (fds[1].revents != 0) drain_stderr(0);
  if (fds[0].revents == 0) return true;
  return read_stdout() != ReadResult::ended;
}

// E.g. "Content-Length: 5\r\n\r\nhello": header_end is 17, the length text is the substring from
// 16 to 17, the body starts at 21, and 26 bytes are erased, leaving any next message at the
// buffer's front.
std::optional<std::string> ServerProcess::read_message(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto header_end = out_buf_.find("\r\n\r\n");
    if (header_end != std::string::npos) {
      const auto cl = out_buf_.find("Content-Length: ");
      // A Content-Length found past header_end belongs to a later message, so this header has
      // none.
      if (cl == std::string::npos || cl > header_end) throw std::runtime_error("bad header: " + out_buf_);
      const auto length = std::stoul(out_buf_.substr(cl + 16, header_end - cl - 16));
      if (out_buf_.size() >= header_end + 4 + length) {
        std::string body = out_buf_.substr(header_end + 4, length);
        out_buf_.erase(0, header_end + 4 + length);
        return body;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // fill_stdout fails both on timeout and on end of stdout; the zero-wait poll for POLLHUP tells
    // the two apart.
    if (!fill_stdout(left)) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      // stdout closed: nothing more will come
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0) return std::nullopt;
    }
  }
}

// Only the first poll waits timeout_ms; later rounds use zero, taking whatever is already
// buffered.
void ServerProcess::drain_stderr(int timeout_ms) {
  pollfd p{err_, POLLIN, 0};
  while (::poll(&p, 1, timeout_ms) > 0 && read_stderr()) timeout_ms = 0;
}

const std::string& ServerProcess::stderr_text() {
  drain_stderr(0);
  return err_buf_;
}

// Waits in slices of at most 50 ms, so the deadline is checked between slices.
bool ServerProcess::wait_stderr(std::string_view needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (err_buf_.find(needle) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    drain_stderr(static_cast<int>(std::min<long long>(left.count(), 50)));
  }
  return true;
}

// A recorded status is returned at once; otherwise the exit code, or 128 plus the signal number
// for a signalled exit.
std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    const auto r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      drain_stderr(0);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    // Keep the pipes flowing so a chatty server cannot block on a full pipe.
    fill_stdout(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // After the kill, later calls return -1 rather than nullopt, and the destructor no longer kills.
  status_ = -1;
  return std::nullopt;
}

// An empty params_json leaves out the "params" member.
std::string request(long long id, std::string_view method, std::string_view params_json) {
  std::string s = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) + '"';
  if (!params_json.empty()) s += R"(,"params":)" + std::string(params_json);
  return s + "}";
}

std::string notification(std::string_view method, std::string_view params_json) {
  std::string s = R"({"jsonrpc":"2.0","method":")" + std::string(method) + '"';
  if (!params_json.empty()) s += R"(,"params":)" + std::string(params_json);
  return s + "}";
}

std::string response(long long id, std::string_view result_json) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + std::string(result_json) + "}";
}

std::string initialize_request(long long id) {
  return request(id, "initialize", R"({"processId":null,"rootUri":null,"capabilities":{}})");
}

// value() throws when the text is not valid JSON.
Json::Json(std::string_view text) : buf_(text) { root = parser_.parse(buf_).value(); }

// Returns "" when the pointer is absent or not a string, so absence and an empty string look the
// same.
std::string Json::str(std::string_view pointer) const {
  auto v = root.at_pointer(pointer);
  if (v.error() != simdjson::SUCCESS || !v.is_string()) return "";
  return std::string(v.get_string().value());
}

// Absent or non-integer values give a large negative value, so comparing them with a real id
// fails.
long long Json::num(std::string_view pointer) const {
  auto v = root.at_pointer(pointer);
  if (v.error() != simdjson::SUCCESS) return -1000000000000000000LL;
  if (v.is_int64()) return v.get_int64().value();
  if (v.is_uint64()) return static_cast<long long>(v.get_uint64().value());
  return -1000000000000000000LL;
}

bool Json::has(std::string_view pointer) const { return root.at_pointer(pointer).error() == simdjson::SUCCESS; }

std::string Json::minified(std::string_view pointer) const {
  auto v = root.at_pointer(pointer);
  if (v.error() != simdjson::SUCCESS) return "<absent>";
  return simdjson::minify(v.value());
}

bool is_method(std::string_view json, std::string_view method) {
  Json j(json);
  return j.str("/method") == method;
}

// Responses carry no "method", which keeps a server request that shares the id from matching.
bool is_response_to(std::string_view json, long long id) {
  Json j(json);
  return !j.has("/method") && j.num("/id") == id;
}

}  // namespace qel::e2e

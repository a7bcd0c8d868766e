#include "lsp_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace qel::bench {

using Clock = std::chrono::steady_clock;

LspProcess::LspProcess(const std::string& binary, const std::string& log_filter, const std::string& stderr_path) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view kv(*e);
    if (!kv.starts_with("QEL_LSP_LOG=") && !kv.starts_with("NO_COLOR=")) env_strings.emplace_back(kv);
  }
  env_strings.push_back("QEL_LSP_LOG=" + log_filter);
  env_strings.emplace_back("NO_COLOR=1");
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = binary;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (rc != 0) throw std::runtime_error("cannot start " + binary + ": " + std::strerror(rc));
}

LspProcess::~LspProcess() {
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

void LspProcess::send(std::string_view json) {
  std::string header = "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n";
  for (std::string_view part : {std::string_view(header), json}) {
    while (!part.empty()) {
      const auto n = ::write(in_, part.data(), part.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("the server stopped reading");
      }
      part.remove_prefix(static_cast<std::size_t>(n));
    }
  }
}

bool LspProcess::fill(std::chrono::milliseconds timeout) {
  pollfd p{out_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  if (start_ > 0 && start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  const std::size_t old = buf_.size();
  buf_.resize(old + (1 << 20));
  const auto n = ::read(out_, buf_.data() + old, 1 << 20);
  buf_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
  return n > 0;
}

std::optional<std::string> LspProcess::read(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const std::string_view rest = std::string_view(buf_).substr(start_);
    const auto header_end = rest.find("\r\n\r\n");
    if (header_end != std::string_view::npos) {
      const auto cl = rest.find("Content-Length: ");
      if (cl == std::string_view::npos || cl > header_end) throw std::runtime_error("bad header from the server");
      const auto length = std::stoul(std::string(rest.substr(cl + 16, header_end - cl - 16)));
      if (rest.size() >= header_end + 4 + length) {
        std::string body(rest.substr(header_end + 4, length));
        start_ += header_end + 4 + length;
        return body;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !fill(left)) return std::nullopt;
  }
}

void LspProcess::answer_if_request(std::string_view body) {
  // A request from the server carries both a method and an id; only registerCapability comes.
  if (body.find("\"method\"") == std::string_view::npos) return;
  const auto at = body.find("\"id\":");
  if (at == std::string_view::npos) return;
  auto end = body.find_first_of(",}", at);
  send("{\"jsonrpc\":\"2.0\",\"id\":" + std::string(body.substr(at + 5, end - at - 5)) + ",\"result\":null}");
}

std::optional<std::string> LspProcess::read_response(std::int64_t id, std::chrono::milliseconds timeout) {
  const std::string want = "\"id\":" + std::to_string(id) + ",";
  const std::string want_last = "\"id\":" + std::to_string(id) + "}";
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto body = read(left);
    if (!body) return std::nullopt;
    // A response has no method; the id sits near its start or at its very end.
    const bool is_response = body->find("\"method\"") == std::string::npos ||
                             body->find("\"method\"") > body->find("\"result\"");
    if (is_response && (body->find(want) != std::string::npos || body->ends_with(want_last))) return body;
    answer_if_request(*body);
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
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

int LspProcess::finish() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string json_string(std::string_view text) {
  std::string out;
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

#include "platform/runtime/stdio.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/base/panic.hpp"
#include "platform/runtime/runtime.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#endif

namespace qel::rt {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// An editor that stops reading our output makes a write fail; the default for that on POSIX is a
// signal that ends the process at once, before the failure can be logged or serving can end.
void ignore_broken_pipes() {
#if defined(SIGPIPE)
  static const bool ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignored;
#endif
}

#if defined(_WIN32)
void binary_mode(Stream stream) {
  // Text mode would turn "\r\n" into "\n" and break Content-Length.
  static const bool done[] = {_setmode(0, _O_BINARY) != -1, _setmode(1, _O_BINARY) != -1};
  (void)done;
  (void)stream;
}
#endif

}  // namespace

void prepare_standard_streams() {
  ignore_broken_pipes();
#if defined(_WIN32)
  binary_mode(STDIN);
  // Log lines end in "\n" alone, as on every other system.
  (void)_setmode(2, _O_BINARY);
#endif
}

std::expected<std::size_t, std::error_code> read_into(Stream stream, std::span<char> buffer, std::size_t min_bytes) {
  const std::size_t min = std::clamp<std::size_t>(min_bytes, 1, std::max<std::size_t>(buffer.size(), 1));
  std::size_t got = 0;
  while (got < min && got < buffer.size()) {
#if defined(_WIN32)
    binary_mode(stream);
    const int n = ::_read(stream, buffer.data() + got, static_cast<unsigned>(buffer.size() - got));
#else
    const ssize_t n = ::read(stream, buffer.data() + got, buffer.size() - got);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      if (got == 0) return std::unexpected(last_error());
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::expected<std::string, std::error_code> read_some(Stream stream, std::size_t max_bytes, std::size_t min_bytes) {
  std::expected<std::size_t, std::error_code> got;
  std::string buffer;
  // Left unwritten beyond what is read: a large buffer then costs only the pages that fill.
  buffer.resize_and_overwrite(std::max<std::size_t>(max_bytes, 1), [&](char* data, std::size_t size) {
    got = read_into(stream, std::span<char>(data, size), min_bytes);
    return got.value_or(0);
  });
  if (!got) return std::unexpected(got.error());
  return buffer;
}

std::expected<void, std::error_code> write_all(Stream stream, std::string_view bytes) {
  ignore_broken_pipes();
  while (!bytes.empty()) {
#if defined(_WIN32)
    binary_mode(stream);
    const int n = ::_write(stream, bytes.data(), static_cast<unsigned>(bytes.size()));
#else
    const ssize_t n = ::write(stream, bytes.data(), bytes.size());
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

asio::awaitable<std::expected<std::string, std::error_code>> read_stdin(std::size_t max_bytes, Stream stream,
                                                                        std::size_t min_bytes) {
  auto outcome = co_await blocking_with(OnShutdown::abandon, &read_some, stream, max_bytes, min_bytes);
  if (!outcome) throw Panic(outcome.error().message());
  co_return std::move(*outcome);
}

void widen_pipe(Stream stream) {
#if defined(F_SETPIPE_SZ)
  // 1 MiB is the most an unprivileged process may ask for on a default Linux system.
  (void)::fcntl(stream, F_SETPIPE_SZ, 1 << 20);
#else
  (void)stream;
#endif
}

std::size_t write_now(Stream stream, std::string_view bytes) {
#if defined(_WIN32) || !defined(PIPE_BUF)
  (void)stream;
  (void)bytes;
  return 0;
#else
  // A pipe takes a write of at most PIPE_BUF bytes whole or not at all, and reports itself
  // writable only with that much room, so such a write cannot block.
  if (bytes.empty() || bytes.size() > PIPE_BUF) return 0;
  struct stat info {};
  if (::fstat(stream, &info) != 0 || !S_ISFIFO(info.st_mode)) return 0;
  pollfd ready{stream, POLLOUT, 0};
  if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0 || (ready.revents & POLLERR) != 0) return 0;
  ignore_broken_pipes();
  ssize_t n = 0;
  do {
    n = ::write(stream, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
#endif
}

asio::awaitable<std::expected<void, std::error_code>> write_stdout(std::string bytes,
                                                                   Stream stream) {
  // A small message that finds room goes out at once, sparing a round trip through the pool;
  // whatever it leaves (a failure is met again there) is written by the job.
  const std::size_t written = write_now(stream, bytes);
  if (written == bytes.size()) co_return std::expected<void, std::error_code>{};
  bytes.erase(0, written);
  auto outcome = co_await blocking(
      [](Stream target, const std::string& all) { return write_all(target, all); }, stream,
      std::move(bytes));
  if (!outcome) throw Panic(outcome.error().message());
  co_return *outcome;
}

}  // namespace qel::rt

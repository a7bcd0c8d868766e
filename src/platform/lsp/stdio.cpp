#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/lsp/service.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qel::lsp {
namespace {

using ReadResult = std::expected<std::size_t, std::string>;
using WriteResult = std::expected<void, std::string>;

std::string last_error() { return std::error_code(errno, std::generic_category()).message(); }

// Plain descriptor reads return as soon as some bytes arrived; buffered stdio would wait for a
// whole buffer and stall a message that is already complete.
ReadResult read_some(std::span<char> buffer) {
  while (true) {
#ifdef _WIN32
    const int n = ::_read(0, buffer.data(), static_cast<unsigned>(buffer.size()));
#else
    const auto n = ::read(0, buffer.data(), buffer.size());
#endif
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

WriteResult write_all(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
#ifdef _WIN32
    const int n = ::_write(1, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
    const auto n = ::write(1, bytes.data() + done, bytes.size() - done);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

asio::awaitable<ReadResult> read_job(std::span<char> buffer) { co_return read_some(buffer); }
asio::awaitable<WriteResult> write_job(std::string bytes) { co_return write_all(bytes); }

}  // namespace

Transport stdio_transport(asio::any_io_executor blocking) {
  Transport transport;
  transport.read = [blocking](std::span<char> buffer) {
    return asio::co_spawn(blocking, read_job(buffer), asio::use_awaitable);
  };
  transport.write = [blocking](std::string bytes) {
    return asio::co_spawn(blocking, write_job(std::move(bytes)), asio::use_awaitable);
  };
  return transport;
}

}  // namespace qel::lsp

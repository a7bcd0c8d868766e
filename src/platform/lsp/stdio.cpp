#include <algorithm>
#include <cstring>

#include "platform/lsp/service.hpp"
#include "platform/runtime/stdio.hpp"

namespace qel::lsp {
namespace {

// The runtime's stdin and stdout jobs run on the pool for blocking work, so the serving thread
// only ever waits for them.
// What one job reads when nothing says more is on its way.
constexpr std::size_t READ_SOME = 64 * 1024;

asio::awaitable<std::expected<std::size_t, std::string>> read_stdin_into(std::span<char> buffer,
                                                                         std::size_t at_least) {
  // The job reads into a buffer of its own, as large as the rest of the message needs.
  const std::size_t most = std::min(buffer.size(), std::max(at_least, READ_SOME));
  auto got = co_await rt::read_stdin(most, rt::STDIN, at_least);
  if (!got) co_return std::unexpected(got.error().message());
  const auto n = std::min(got->size(), buffer.size());
  std::memcpy(buffer.data(), got->data(), n);
  co_return n;
}

asio::awaitable<std::expected<void, std::string>> write_stdout_all(std::string bytes) {
  auto written = co_await rt::write_stdout(std::move(bytes));
  if (!written) co_return std::unexpected(written.error().message());
  co_return std::expected<void, std::string>{};
}

}  // namespace

Transport stdio_transport() {
  Transport transport;
  transport.read = &read_stdin_into;
  transport.write = &write_stdout_all;
  return transport;
}

}  // namespace qel::lsp

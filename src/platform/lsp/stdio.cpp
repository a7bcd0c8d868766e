#include <cstring>
#include <memory>
#include <vector>

#include "platform/lsp/service.hpp"
#include "platform/runtime/stdio.hpp"

namespace qel::lsp {
namespace {

// The runtime's stdin and stdout jobs run on the pool for blocking work, so the serving thread
// only ever waits for them.
asio::awaitable<std::expected<std::size_t, std::string>> read_stdin_into(
    const std::shared_ptr<std::vector<char>>& inbox, std::span<char> buffer, std::size_t at_least) {
  // The job reads into a buffer of the transport's own (see rt::read_stdin_into), and takes all
  // the caller has room for: what is already in the pipe then comes in the same job.
  auto got = co_await rt::read_stdin_into(inbox, buffer.size(), rt::STDIN, at_least);
  if (!got) co_return std::unexpected(got.error().message());
  std::memcpy(buffer.data(), inbox->data(), *got);
  co_return *got;
}

asio::awaitable<std::expected<void, std::string>> write_stdout_all(std::string bytes) {
  auto written = co_await rt::write_stdout(std::move(bytes));
  if (!written) co_return std::unexpected(written.error().message());
  co_return std::expected<void, std::string>{};
}

}  // namespace

Transport stdio_transport() {
  rt::widen_pipe(rt::STDIN);
  Transport transport;
  transport.read = [inbox = std::make_shared<std::vector<char>>()](std::span<char> buffer, std::size_t at_least) {
    return read_stdin_into(inbox, buffer, at_least);
  };
  transport.write = &write_stdout_all;
  return transport;
}

}  // namespace qel::lsp

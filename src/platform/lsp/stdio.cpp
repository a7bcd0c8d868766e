#include <algorithm>
#include <memory>

#include "platform/base/panic.hpp"
#include "platform/lsp/service.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/stdio.hpp"

namespace qel::lsp {
namespace {

// The most one read waits for, however long the body it belongs to: a peer's Content-Length is
// not trusted with more memory than this before its bytes come.
constexpr std::size_t READ_CHUNK = 4 * 1024 * 1024;
// The least room a read offers: what is already in the pipe comes in the same read.
constexpr std::size_t READ_SOME = 64 * 1024;

// A whole frame per job: the job goes from the header to the end of the body itself rather
// than returning to the serving thread in between. The job holds the reader, since a read
// abandoned at shutdown may still fill it after serving is gone.
asio::awaitable<std::expected<std::size_t, std::error_code>> read_stdin_frame(std::shared_ptr<FrameReader> frames) {
  auto outcome = co_await rt::blocking_with(
      rt::OnShutdown::abandon,
      [](const std::shared_ptr<FrameReader>& into) { return detail::read_frame(rt::STDIN, *into); },
      std::move(frames));
  if (!outcome) throw Panic(outcome.error().message());
  co_return std::move(*outcome);
}

}  // namespace

namespace detail {

std::expected<std::size_t, std::error_code> read_frame(int stream, FrameReader& frames) {
  std::size_t total = 0;
  while (!frames.ready()) {
    const std::size_t at_least = std::clamp<std::size_t>(frames.body_missing(), 1, READ_CHUNK);
    const auto got = rt::read_into(stream, frames.prepare(std::max(at_least, READ_SOME)), at_least);
    if (!got) {
      if (total > 0) break;
      return std::unexpected(got.error());
    }
    frames.commit(*got);
    total += *got;
    if (*got < at_least) break;  // the input ended
  }
  return total;
}

}  // namespace detail

Transport stdio_transport() {
  rt::widen_pipe(rt::STDIN);
  Transport transport;
  transport.read = &read_stdin_frame;
  transport.write = [](std::string bytes) { return rt::write_stdout(std::move(bytes)); };
  return transport;
}

}  // namespace qel::lsp

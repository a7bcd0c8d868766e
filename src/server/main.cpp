// The program an editor starts: the Language Server Protocol on standard input and output,
// the log on standard error. Command-line arguments are ignored.
#include <asio/awaitable.hpp>

#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/log/log.hpp"
#include "platform/lsp/service.hpp"
#include "platform/runtime/runtime.hpp"
#include "server/server.hpp"

namespace {

asio::awaitable<void> async_main() {
  qel::log::install(qel::log::config_from_environment());
  QEL_LOG(Info, "qel_lsp", "qel-lsp starting", qel::log::text("version", qel::server::SERVER_VERSION));

  auto& runtime = qel::rt::Runtime::current();
  qel::lsp::Service service(runtime.main_executor());
  auto state = std::make_shared<qel::server::ServerState>(service.client());
  qel::server::register_handlers(service, state);
  auto transport = qel::lsp::stdio_transport();
  auto serving = service.serve(std::move(transport));
  co_await std::move(serving);
}

}  // namespace

int main() {
#if defined(__GLIBC__)
  // Answers of several megabytes are built and freed again and again. By default glibc gives
  // such blocks back to the system at once, and every page of the next answer then costs a page
  // fault; kept, they are reused warm.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  return qel::rt::run(async_main);
}

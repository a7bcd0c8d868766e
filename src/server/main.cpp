// The program an editor starts: the Language Server Protocol on standard input and output,
// the log on standard error. Command-line arguments are ignored.
#include <asio/awaitable.hpp>

#include <memory>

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

int main() { return qel::rt::run(async_main); }

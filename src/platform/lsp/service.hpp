#pragma once
// The protocol service: reads framed messages, applies the lifecycle rules, routes each message
// to its handler, limits how many are handled at once, cancels requests and writes the answers.
//
//   lsp::Service service(io.get_executor());
//   service.bind("textDocument/hover", state, &ServerState::hover);
//   service.bind("textDocument/didOpen", state, &ServerState::did_open);
//   co_await service.serve(lsp::stdio_transport());
//
// A request handler is `asio::awaitable<std::expected<Result, LspError>>(const Params&)`, a
// notification handler `asio::awaitable<void>(const Params&)`, and which of the two a method is
// follows from that return type; Params is a record with a decode() overload (NoParams for a
// method that takes none), Result anything with an encode() overload.
// The decoded params are the handler's alone and handed over as an rvalue, so a handler that
// keeps a large member (a document's text) may take Params by value and move it.
// Handlers never see the protocol state, never write, and answer exactly once by returning.
//
// Every handler runs on the executor given to the constructor, which must be the single-threaded
// context that awaits serve(): handlers interleave at their waits and never run at once. At most
// detail::IN_FLIGHT_LIMIT messages are handled at a time; up to detail::QUEUE_CAPACITY more wait
// in arrival order while reading pauses (scheduler.hpp). While more than 64 MiB of output waits
// unwritten (an editor that has stopped reading), no more input is read and no waiting message
// starts; both go on once writing brings it under that bound again. A `$/cancelRequest` takes
// effect when it is read, ahead of the queue and of that hold: a cancelled request is answered
// -32800 at once, one still waiting never starts, and a running one's handler is abandoned at
// its next wait.
// A handler that throws is a fatal stop: the exception leaves the context's run().
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

#include "platform/lsp/binding.hpp"
#include "platform/lsp/client.hpp"
#include "platform/lsp/framing.hpp"
#include "platform/lsp/message.hpp"
#include "platform/lsp/protocol.hpp"

namespace qel::lsp {

// The byte streams serving runs on: standard input and output in the program, scripts in tests.
// Both are awaited on the serving context; blocking system calls belong on another pool.
struct Transport {
  // Reads more input into `frames` (prepare(), commit()): the count read, 0 at the end of input,
  // or the system's reason why reading failed. Called while !frames.ready(). A transport may
  // return before the frame is whole; one that goes on until frames.ready() spares the reader a
  // round trip for every piece in which a message arrives. It must never wait for more than the
  // frame being read still lacks: the editor may send nothing more before it has our answer.
  // `frames` is shared because a read abandoned at shutdown may go on filling it after serving
  // is gone.
  std::function<asio::awaitable<std::expected<std::size_t, std::error_code>>(std::shared_ptr<FrameReader> frames)>
      read;
  // Writes all of `bytes`, or gives the system's reason why it could not.
  std::function<asio::awaitable<std::expected<void, std::error_code>>(std::string bytes)> write;
};

namespace detail {
class Session;
}  // namespace detail

class Service {
 public:
  // `main`: the executor of the context that runs serving and every handler.
  explicit Service(asio::any_io_executor main);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The handle through which handlers send to the editor (the same connection for every copy).
  [[nodiscard]] Client client() const;
  [[nodiscard]] State state() const noexcept;

  // Routes `method` to a member function of `object`, which the route keeps alive; the member's
  // parameter and return types are the method's Params and answer:
  //   service.bind("textDocument/hover", state, &ServerState::hover);
  template <class Object, class Reply, class Param>
  void bind(std::string method, std::shared_ptr<Object> object, Reply (Object::*member)(Param)) {
    add_route(std::move(method), detail::make_route<std::remove_cvref_t<Param>>(
                                     detail::MemberHandler<Object, Reply, Param>{std::move(object), member}));
  }

  // The same for any callable, with the method's Params, and Result for a request, stated.
  template <class Params, class Result, class Handler>
  void on_request(std::string method, Handler handler) {
    static_assert(std::is_same_v<detail::ReplyOf<Params, Handler>, asio::awaitable<std::expected<Result, LspError>>>,
                  "a request handler returns asio::awaitable<std::expected<Result, LspError>>");
    add_route(std::move(method), detail::make_route<Params>(std::move(handler)));
  }
  template <class Params, class Handler>
  void on_notification(std::string method, Handler handler) {
    static_assert(std::is_same_v<detail::ReplyOf<Params, Handler>, asio::awaitable<void>>,
                  "a notification handler returns asio::awaitable<void>");
    add_route(std::move(method), detail::make_route<Params>(std::move(handler)));
  }

  // Serves until reading stops (end of input, an undecodable message, a message after `exit`)
  // and every queued and running handler has been answered. Await it once, on `main`.
  [[nodiscard]] asio::awaitable<void> serve(Transport transport);

 private:
  void add_route(std::string method, detail::Route route);

  std::shared_ptr<detail::Session> session_;
};

// Standard input and output; each read (of a whole frame) and each write that might block runs
// as a job on the runtime's pool for blocking work, so the serving context never blocks.
[[nodiscard]] Transport stdio_transport();

namespace detail {
// What one read job of stdio_transport does, on any descriptor: reads into `frames` until it is
// ready, each time waiting for no more than the frame lacks (at least a byte). The count read; 0
// at the end of input; a failure after some bytes gives those, and the next call meets it again.
[[nodiscard]] std::expected<std::size_t, std::error_code> read_frame(int stream, FrameReader& frames);
}  // namespace detail

}  // namespace qel::lsp

#include "platform/lsp/service.hpp"

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <array>
#include <deque>
#include <memory>
#include <unordered_map>

#include "platform/log/log.hpp"
#include "platform/lsp/framing.hpp"
#include "platform/lsp/lifecycle.hpp"
#include "platform/lsp/log_target.hpp"
#include "platform/lsp/scheduler.hpp"

namespace qel::lsp {
namespace detail {
namespace {

// Unwritten output beyond which no more input is read and no queued message starts: an editor
// that stops reading its end of the pipe would otherwise make the answers pile up without bound,
// from what it goes on writing and from what it wrote at once before it stopped (a few hundred
// completion requests fill no pipe, and each answer may be megabytes). What is unwritten then
// stays within the bound plus the answers of the messages already running.
// Far above any answer we give (the largest, every id of a large repository, is a few MB).
constexpr std::size_t OUTBOX_LIMIT = 64 * 1024 * 1024;
static_assert(FrameReader::PADDING >= json::Parser::PADDING, "bodies are parsed where they lie");

// Methods of the protocol that we do not implement: they get a fixed answer and a log line.
constexpr std::array DEFAULT_REQUESTS = {
    "textDocument/willSaveWaitUntil", "textDocument/declaration",
    "textDocument/typeDefinition", "textDocument/implementation",
    "textDocument/prepareCallHierarchy", "callHierarchy/incomingCalls",
    "callHierarchy/outgoingCalls", "textDocument/prepareTypeHierarchy",
    "typeHierarchy/supertypes", "typeHierarchy/subtypes",
    "textDocument/documentHighlight", "textDocument/documentLink",
    "documentLink/resolve", "textDocument/codeLens",
    "codeLens/resolve", "textDocument/foldingRange",
    "textDocument/selectionRange", "textDocument/documentSymbol",
    "textDocument/semanticTokens/full", "textDocument/semanticTokens/full/delta",
    "textDocument/semanticTokens/range", "textDocument/inlineValue",
    "textDocument/inlayHint", "inlayHint/resolve",
    "textDocument/moniker", "completionItem/resolve",
    "textDocument/diagnostic", "workspace/diagnostic",
    "textDocument/signatureHelp", "textDocument/codeAction",
    "codeAction/resolve", "textDocument/documentColor",
    "textDocument/colorPresentation", "textDocument/formatting",
    "textDocument/rangeFormatting", "textDocument/onTypeFormatting",
    "textDocument/linkedEditingRange", "workspaceSymbol/resolve",
    "workspace/willCreateFiles", "workspace/willRenameFiles",
    "workspace/willDeleteFiles", "workspace/executeCommand",
};
constexpr std::array DEFAULT_NOTIFICATIONS = {
    "textDocument/willSave",        "workspace/didChangeConfiguration",
    "workspace/didChangeWorkspaceFolders", "workspace/didCreateFiles",
    "workspace/didRenameFiles",     "workspace/didDeleteFiles",
};

asio::awaitable<Outcome> answer_with(LspError error) { co_return std::unexpected(std::move(error)); }

asio::awaitable<Outcome> nothing_to_do() { co_return std::string("null"); }

asio::awaitable<Outcome> default_request(std::string method) {
  QEL_LOG(Error, LOG_TARGET, fmt::format("Got a {} request, but it is not implemented", method));
  co_return std::unexpected(LspError::of(code::METHOD_NOT_FOUND));
}

asio::awaitable<Outcome> default_notification(std::string method) {
  QEL_LOG(Warn, LOG_TARGET, fmt::format("Got a {} notification, but it is not implemented", method));
  co_return std::string("null");
}

Route default_route(bool request, std::string method) {
  Route route{request, true, {}};
  route.prepare = [request, method = std::move(method)](std::optional<json::Value>)
      -> std::expected<Job, std::string> {
    if (request) return Job([method] { return default_request(method); });
    return Job([method] { return default_notification(method); });
  };
  return route;
}

// Lets one coroutine of the serving context sleep until another part of it changes something.
// Both run on the one thread, so a wake-up cannot slip between a check and the wait after it.
class Wakeup {
 public:
  explicit Wakeup(const asio::any_io_executor& executor)
      : timer_(executor, asio::steady_timer::time_point::max()) {}
  asio::awaitable<void> wait() {
    std::error_code ignored;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

}  // namespace

// One connection's serving: reading, the lifecycle rules, routing and writing; the handling
// places are the scheduler's.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(asio::any_io_executor main)
      : main_(main),
        connection_(std::make_shared<Connection>(main)),
        wake_(main),
        writer_wake_(main) {
    for (const char* method : DEFAULT_REQUESTS) routes_[method] = default_route(true, method);
    for (const char* method : DEFAULT_NOTIFICATIONS) routes_[method] = default_route(false, method);
  }

  std::shared_ptr<Connection> connection() const { return connection_; }
  void add_route(std::string method, Route route) { routes_[std::move(method)] = std::move(route); }
  asio::awaitable<void> serve(Transport transport);
  // The service is gone: nothing more is written, and senders still waiting are dropped unresumed.
  void detach() {
    connection_->close();
    auto dropped = std::move(connection_->waiting);
    connection_->waiting.clear();
  }

 private:
  asio::awaitable<void> read_loop();
  asio::awaitable<void> write_loop();

  void decode_failed(std::int64_t error_code, std::string_view text);
  std::shared_ptr<Entry> dispatch(Call& call, Admission admission);
  std::shared_ptr<Entry> prepare(const Route& route, Call& call, bool initialize);
  std::shared_ptr<Entry> answer_later(const RequestId& id, LspError error);
  void cancel_request(const std::optional<json::Value>& params);
  void answered(const Entry& entry, Outcome outcome);
  void write(std::string message);

  asio::any_io_executor main_;
  std::shared_ptr<Connection> connection_;
  std::unordered_map<std::string, Route> routes_;
  Transport transport_;
  std::shared_ptr<FrameReader> frames_ = std::make_shared<FrameReader>();
  MessageDecoder decoder_;

  std::shared_ptr<Scheduler> scheduler_;
  const Entry* initialize_ = nullptr;  // the `initialize` being handled, whose answer sets the state
  Wakeup wake_;  // the serving coroutine: state, queue space, drained handlers, outbox room, writer done

  std::deque<std::string> outbox_;
  std::size_t outbox_bytes_ = 0;
  Wakeup writer_wake_;
  bool writer_closed_ = false;
  bool writer_done_ = false;
  bool write_failed_ = false;
};

asio::awaitable<void> Session::serve(Transport transport) {
  transport_ = std::move(transport);
  // Before anything can be written: every write weighs the outbox against the scheduler's hold.
  scheduler_ = std::make_shared<Scheduler>(
      main_,
      [weak = weak_from_this()](const Entry& entry, Outcome outcome) {
        if (auto self = weak.lock()) self->answered(entry, std::move(outcome));
      },
      [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->wake_.notify();
      });
  connection_->sink = [weak = weak_from_this()](std::string message) {
    if (auto self = weak.lock()) self->write(std::move(message));
  };
  asio::co_spawn(main_, write_loop(), [self = shared_from_this()](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });

  co_await read_loop();

  // Reading has stopped: what handlers send from now on is not written, but every handler that
  // is queued or running still runs and its answer still goes out. No answer from the editor can
  // arrive any more, so a handler waiting for one fails now instead of holding serving open.
  connection_->close();
  connection_->fail_waiting();
  while (!scheduler_->idle()) co_await wake_.wait();
  writer_closed_ = true;
  writer_wake_.notify();
  while (!writer_done_) co_await wake_.wait();
}

asio::awaitable<void> Session::read_loop() {
  while (true) {
    auto next = frames_->next();
    if (!next) {
      decode_failed(code::PARSE_ERROR, message(next.error()));
      co_return;
    }
    if (!*next) {
      while (outbox_bytes_ > OUTBOX_LIMIT) co_await wake_.wait();
      auto count = co_await transport_.read(frames_);
      if (!count) {
        // Kept as written, though nothing is encoded here: logs and tools match this text.
        decode_failed(code::PARSE_ERROR, fmt::format("failed to encode response: {}", count.error().message()));
        co_return;
      }
      if (*count == 0) {
        if (frames_->mid_frame()) decode_failed(code::PARSE_ERROR, message(FrameError::InputEndedInFrame));
        co_return;
      }
      continue;
    }
    const std::string_view body = **next;
    QEL_LOG(Trace, LOG_TARGET, fmt::format("<- {}", body));
    if (body.empty()) continue;
    auto message = decoder_.decode_padded(body);
    if (!message) {
      decode_failed(message.error().code, message.error().text);
      co_return;
    }
    if (auto* response = std::get_if<Response>(&*message)) {
      connection_->on_response(std::move(*response));
      continue;
    }
    auto& call = std::get<Call>(*message);
    Admission admission;
    while ((admission = admit(connection_->state.load(), call.method, call.id.has_value())) == Admission::Wait) {
      co_await wake_.wait();
    }
    if (admission == Admission::Stop) {
      QEL_LOG(Error, LOG_TARGET, "language server has exited");
      co_return;
    }
    // Every dispatched message takes its turn in the queue, also one that needs no handler,
    // so a full queue holds back all further input.
    auto entry = dispatch(call, admission);
    if (!entry) entry = scheduler_->entry([] { return nothing_to_do(); });
    while (!scheduler_->has_room()) co_await wake_.wait();
    scheduler_->enqueue(std::move(entry));
  }
}

asio::awaitable<void> Session::write_loop() {
  while (true) {
    while (outbox_.empty() && !writer_closed_) co_await writer_wake_.wait();
    if (outbox_.empty()) break;
    std::string message = std::move(outbox_.front());
    outbox_.pop_front();
    const bool was_over = outbox_bytes_ > OUTBOX_LIMIT;
    outbox_bytes_ -= message.size();
    if (was_over && outbox_bytes_ <= OUTBOX_LIMIT) {
      scheduler_->hold(false);
      wake_.notify();
    }
    if (write_failed_) continue;  // after a failed write, answers are discarded
    QEL_LOG(Trace, LOG_TARGET, fmt::format("-> {}", message));
    auto written = co_await transport_.write(frame(message));
    if (!written) {
      // Kept as written, though nothing is encoded here: logs and tools match this text.
      QEL_LOG(Error, LOG_TARGET, fmt::format("failed to encode message: {}", written.error().message()));
      write_failed_ = true;
    }
  }
  writer_done_ = true;
  wake_.notify();
}

void Session::write(std::string message) {
  outbox_bytes_ += message.size();
  outbox_.push_back(std::move(message));
  if (outbox_bytes_ > OUTBOX_LIMIT) scheduler_->hold(true);
  writer_wake_.notify();
}

void Session::decode_failed(std::int64_t error_code, std::string_view text) {
  QEL_LOG(Error, LOG_TARGET, fmt::format("failed to decode message: {}", text));
  write(encode_response(nullptr, std::unexpected(LspError::of(error_code))));
}

std::shared_ptr<Entry> Session::answer_later(const RequestId& id, LspError error) {
  return scheduler_->entry([error = std::move(error)] { return answer_with(error); }, id);
}

std::shared_ptr<Entry> Session::dispatch(Call& call, Admission admission) {
  switch (admission) {
    case Admission::Exit:
      QEL_LOG(Info, LOG_TARGET, "exit notification received, stopping");
      connection_->state = State::Exited;
      scheduler_->cancel_all();
      connection_->close();
      return nullptr;
    case Admission::Cancel:
      cancel_request(call.params);
      return nullptr;
    case Admission::CancelWithId:
      return answer_later(*call.id, LspError::of(code::INVALID_REQUEST));
    default:
      break;
  }
  const auto route = routes_.find(call.method);
  if (route == routes_.end()) {
    if (!call.id) return nullptr;
    LspError error = LspError::of(code::METHOD_NOT_FOUND);
    error.data = json::Raw{json::quote(call.method)};
    return answer_later(*call.id, std::move(error));
  }
  switch (admission) {
    case Admission::Duplicate:
      QEL_LOG(Warn, LOG_TARGET, "received duplicate `initialize` request, ignoring");
      if (!call.id) return nullptr;
      return answer_later(*call.id, LspError::of(code::INVALID_REQUEST));
    case Admission::TooEarly:
      return answer_later(*call.id, not_initialized());
    case Admission::TooLate:
      return answer_later(*call.id, LspError::of(code::INVALID_REQUEST));
    case Admission::Shutdown:
      QEL_LOG(Info, LOG_TARGET, "shutdown request received, shutting down");
      connection_->state = State::ShutDown;
      return prepare(route->second, call, false);
    case Admission::Initialize:
      return prepare(route->second, call, true);
    case Admission::Handle:
      return prepare(route->second, call, false);
    default:  // Drop; the rest were handled before routing
      return nullptr;
  }
}

std::shared_ptr<Entry> Session::prepare(const Route& route, Call& call, bool initialize) {
  if (route.request && !call.id) return nullptr;
  if (!route.request && call.id) return answer_later(*call.id, LspError::of(code::INVALID_REQUEST));
  auto invalid_params = [&](std::string message) -> std::shared_ptr<Entry> {
    if (!call.id) return nullptr;
    return answer_later(*call.id, LspError{code::INVALID_PARAMS, std::move(message), std::nullopt});
  };
  if (route.takes_params && !call.params) return invalid_params("Missing params field");
  if (!route.takes_params && call.params) {
    return invalid_params(fmt::format("Unexpected params: {}", json::to_json(*call.params)));
  }
  auto job = route.prepare(route.takes_params ? call.params : std::nullopt);
  if (!job) return invalid_params(std::move(job.error()));

  auto entry = scheduler_->entry(std::move(*job), std::move(call.id));
  if (entry->id && !scheduler_->add_pending(entry)) {
    return answer_later(*entry->id, LspError::of(code::INVALID_REQUEST));
  }
  if (initialize) {
    initialize_ = entry.get();
    connection_->state = State::Initializing;
  }
  return entry;
}

void Session::cancel_request(const std::optional<json::Value>& params) {
  if (!params) return;
  json::Context cx;
  const json::Path path("params");
  json::ObjectReader object(*params, path, cx);
  json::Value id_value;
  RequestId id;
  if (!object || simdjson::dom::object(*params).at_key("id").get(id_value) != simdjson::SUCCESS) return;
  const json::Path id_path(path, "id");
  if (!decode(id_value, id_path, cx, id)) return;
  const auto key = to_json(id);
  if (!scheduler_->cancel(key)) {
    QEL_LOG(Debug, LOG_TARGET,
            fmt::format("client asked to cancel request {}, but no such pending request exists, ignoring", key));
    return;
  }
  QEL_LOG(Info, LOG_TARGET, fmt::format("successfully cancelled request with ID: {}", key));
}

void Session::answered(const Entry& entry, Outcome outcome) {
  if (&entry == initialize_) {
    initialize_ = nullptr;
    connection_->state = outcome ? State::Initialized : State::NotInitialized;
  }
  if (entry.id) write(encode_response(*entry.id, outcome));
}

}  // namespace detail

Service::Service(asio::any_io_executor main) : session_(std::make_shared<detail::Session>(std::move(main))) {}

Service::~Service() { session_->detach(); }

Client Service::client() const { return Client(session_->connection()); }

State Service::state() const noexcept { return session_->connection()->state.load(); }

void Service::add_route(std::string method, detail::Route route) {
  session_->add_route(std::move(method), std::move(route));
}

namespace {

// Holds the session for as long as serving runs, whatever happens to the Service object.
asio::awaitable<void> serve_session(std::shared_ptr<detail::Session> session, Transport transport) {
  co_await session->serve(std::move(transport));
}

}  // namespace

asio::awaitable<void> Service::serve(Transport transport) {
  return serve_session(session_, std::move(transport));
}

}  // namespace qel::lsp

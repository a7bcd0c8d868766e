#include "platform/lsp/service.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/lsp/framing.hpp"
#include "platform/lsp/guarded_executor.hpp"
#include "platform/lsp/log_target.hpp"

namespace qel::lsp {
namespace detail {
namespace {

constexpr std::size_t IN_FLIGHT_LIMIT = 4;
// 100 places shared by the queue's senders plus the one kept for the reader.
constexpr std::size_t QUEUE_CAPACITY = 101;
// Unwritten output beyond which no more input is read: an editor that stops reading its end of
// the pipe while it goes on writing would otherwise make the answers pile up without bound.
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

// One dispatched message on its way through the queue and a handling place.
struct Entry {
  std::uint64_t seq = 0;           // arrival order
  std::optional<RequestId> id;     // answered when present
  std::string key;                 // the id's JSON text, when in the pending registry
  bool registered = false;
  bool is_initialize = false;
  Job job;
  bool started = false;
  bool finished = false;
  asio::cancellation_signal signal;
  std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<void> frame;  // expires once the handler's coroutine frames are gone
};

class Core : public std::enable_shared_from_this<Core> {
 public:
  explicit Core(asio::any_io_executor main)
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
  std::shared_ptr<Entry> dispatch(Call& call);
  std::shared_ptr<Entry> prepare(const Route& route, Call& call);
  std::shared_ptr<Entry> answer_later(const RequestId& id, LspError error);
  void cancel_request(const std::optional<json::Value>& params);
  void cancel(std::shared_ptr<Entry> entry);
  void cancel_all();

  void start_ready();
  void finish(std::shared_ptr<Entry> entry, Outcome outcome);
  void write(std::string message);

  asio::any_io_executor main_;
  std::shared_ptr<Connection> connection_;
  std::unordered_map<std::string, Route> routes_;
  Transport transport_;
  std::shared_ptr<FrameReader> frames_ = std::make_shared<FrameReader>();
  MessageDecoder decoder_;

  std::uint64_t next_seq_ = 0;
  std::deque<std::shared_ptr<Entry>> queue_;
  std::size_t running_ = 0;
  // Touched only on the serving thread, so a plain map serves as the registry.
  std::unordered_map<std::string, std::shared_ptr<Entry>> pending_;
  // Entries of abandoned handlers, kept until their frames are gone (see cancel()).
  std::vector<std::shared_ptr<Entry>> abandoned_;
  Wakeup wake_;  // the serving coroutine: state, queue space, drained handlers, outbox room, writer done

  std::deque<std::string> outbox_;
  std::size_t outbox_bytes_ = 0;
  Wakeup writer_wake_;
  bool writer_closed_ = false;
  bool writer_done_ = false;
  bool write_failed_ = false;
};

asio::awaitable<void> Core::serve(Transport transport) {
  transport_ = std::move(transport);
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
  while (running_ > 0 || !queue_.empty()) co_await wake_.wait();
  writer_closed_ = true;
  writer_wake_.notify();
  while (!writer_done_) co_await wake_.wait();
}

asio::awaitable<void> Core::read_loop() {
  while (true) {
    auto next = frames_->next();
    if (!next) {
      decode_failed(code::PARSE_ERROR, next.error());
      co_return;
    }
    if (!*next) {
      while (outbox_bytes_ > OUTBOX_LIMIT) co_await wake_.wait();
      auto count = co_await transport_.read(frames_);
      if (!count) {
        decode_failed(code::PARSE_ERROR, "failed to encode response: " + count.error());
        co_return;
      }
      if (*count == 0) {
        if (frames_->mid_frame()) {
          decode_failed(code::PARSE_ERROR, "failed to encode response: bytes remaining on stream");
        }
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
    while (connection_->state.load() == State::Initializing) co_await wake_.wait();
    if (connection_->state.load() == State::Exited) {
      QEL_LOG(Error, LOG_TARGET, "language server has exited");
      co_return;
    }
    // Every dispatched message takes its turn in the queue, also one that needs no handler,
    // so a full queue holds back all further input.
    auto entry = dispatch(call);
    if (!entry) {
      entry = std::make_shared<Entry>();
      entry->seq = next_seq_++;
      entry->job = [] { return nothing_to_do(); };
    }
    while (queue_.size() >= QUEUE_CAPACITY) co_await wake_.wait();
    queue_.push_back(std::move(entry));
    start_ready();
  }
}

asio::awaitable<void> Core::write_loop() {
  while (true) {
    while (outbox_.empty() && !writer_closed_) co_await writer_wake_.wait();
    if (outbox_.empty()) break;
    std::string message = std::move(outbox_.front());
    outbox_.pop_front();
    if (outbox_bytes_ > OUTBOX_LIMIT && outbox_bytes_ - message.size() <= OUTBOX_LIMIT) wake_.notify();
    outbox_bytes_ -= message.size();
    if (write_failed_) continue;  // after a failed write, answers are discarded
    QEL_LOG(Trace, LOG_TARGET, fmt::format("-> {}", message));
    auto written = co_await transport_.write(frame(message));
    if (!written) {
      QEL_LOG(Error, LOG_TARGET, fmt::format("failed to encode message: {}", written.error()));
      write_failed_ = true;
    }
  }
  writer_done_ = true;
  wake_.notify();
}

void Core::write(std::string message) {
  outbox_bytes_ += message.size();
  outbox_.push_back(std::move(message));
  writer_wake_.notify();
}

void Core::decode_failed(std::int64_t error_code, std::string_view text) {
  QEL_LOG(Error, LOG_TARGET, fmt::format("failed to decode message: {}", text));
  write(encode_response(nullptr, std::unexpected(LspError::of(error_code))));
}

std::shared_ptr<Entry> Core::answer_later(const RequestId& id, LspError error) {
  auto entry = std::make_shared<Entry>();
  entry->seq = next_seq_++;
  entry->id = id;
  entry->job = [error = std::move(error)] { return answer_with(error); };
  return entry;
}

std::shared_ptr<Entry> Core::dispatch(Call& call) {
  const State state = connection_->state.load();
  if (call.method == "exit") {
    QEL_LOG(Info, LOG_TARGET, "exit notification received, stopping");
    connection_->state = State::Exited;
    cancel_all();
    connection_->close();
    return nullptr;
  }
  if (call.method == "$/cancelRequest") {
    if (call.id) return answer_later(*call.id, LspError::of(code::INVALID_REQUEST));
    cancel_request(call.params);
    return nullptr;
  }
  const auto route = routes_.find(call.method);
  if (route == routes_.end()) {
    if (!call.id) return nullptr;
    LspError error = LspError::of(code::METHOD_NOT_FOUND);
    error.data = json::Raw{json::quote(call.method)};
    return answer_later(*call.id, std::move(error));
  }
  // The lifecycle rules; "a request" here is any message that carries an id.
  auto refuse = [&](std::int64_t error_code) -> std::shared_ptr<Entry> {
    if (!call.id) return nullptr;
    if (error_code == code::SERVER_NOT_INITIALIZED) return answer_later(*call.id, not_initialized());
    return answer_later(*call.id, LspError::of(error_code));
  };
  if (call.method == "initialize") {
    if (state != State::NotInitialized) {
      QEL_LOG(Warn, LOG_TARGET, "received duplicate `initialize` request, ignoring");
      return refuse(code::INVALID_REQUEST);
    }
  } else if (state == State::NotInitialized) {
    return refuse(code::SERVER_NOT_INITIALIZED);
  } else if (state == State::ShutDown) {
    return refuse(code::INVALID_REQUEST);
  } else if (call.method == "shutdown") {
    QEL_LOG(Info, LOG_TARGET, "shutdown request received, shutting down");
    connection_->state = State::ShutDown;
  }
  return prepare(route->second, call);
}

std::shared_ptr<Entry> Core::prepare(const Route& route, Call& call) {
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

  auto entry = std::make_shared<Entry>();
  entry->seq = next_seq_++;
  entry->job = std::move(*job);
  if (call.id) {
    entry->key = to_json(*call.id);
    if (pending_.contains(entry->key)) return answer_later(*call.id, LspError::of(code::INVALID_REQUEST));
    entry->id = std::move(call.id);
    entry->registered = true;
    pending_.emplace(entry->key, entry);
  }
  if (call.method == "initialize") {
    entry->is_initialize = true;
    connection_->state = State::Initializing;
  }
  return entry;
}

void Core::cancel_request(const std::optional<json::Value>& params) {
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
  const auto found = pending_.find(key);
  if (found == pending_.end()) {
    QEL_LOG(Debug, LOG_TARGET,
            fmt::format("client asked to cancel request {}, but no such pending request exists, ignoring", key));
    return;
  }
  cancel(found->second);
  QEL_LOG(Info, LOG_TARGET, fmt::format("successfully cancelled request with ID: {}", key));
}

void Core::cancel(std::shared_ptr<Entry> entry) {  // by value: finishing erases the registry's copy
  if (entry->finished) return;
  if (entry->started) {
    // The handler is suspended at a wait: whatever that wait completes with is dropped by its
    // executor, and terminal cancellation makes a cancellable wait complete now. Its entry (and
    // the signal asio's frames point into) stays alive until those frames are gone.
    std::erase_if(abandoned_, [](const auto& e) { return e->frame.expired(); });
    entry->abandoned->store(true, std::memory_order_release);
    abandoned_.push_back(entry);
  } else {
    std::erase(queue_, entry);
  }
  finish(entry, std::unexpected(LspError::of(code::REQUEST_CANCELLED)));
  if (entry->started) entry->signal.emit(asio::cancellation_type::terminal);
}

void Core::cancel_all() {
  std::vector<std::shared_ptr<Entry>> all;
  all.reserve(pending_.size());
  for (const auto& [key, entry] : pending_) all.push_back(entry);
  std::ranges::sort(all, {}, &Entry::seq);
  for (const auto& entry : all) cancel(entry);
}

namespace {

asio::awaitable<Outcome> run_entry(std::shared_ptr<Entry> entry, std::shared_ptr<void> frame) {
  (void)frame;  // held so that the entry can tell when these frames are gone
  co_return co_await entry->job();
}

}  // namespace

void Core::start_ready() {
  while (running_ < IN_FLIGHT_LIMIT && !queue_.empty()) {
    auto entry = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    entry->started = true;
    auto frame = std::make_shared<int>(0);
    entry->frame = frame;
    GuardedExecutor<asio::any_io_executor> executor(main_, entry->abandoned);
    asio::co_spawn(executor, run_entry(entry, std::move(frame)),
                   asio::bind_cancellation_slot(
                       entry->signal.slot(),
                       [self = shared_from_this(), entry](std::exception_ptr e, Outcome outcome) {
                         if (entry->finished) return;
                         // A handler that throws is a fatal stop, not an answer.
                         if (e) std::rethrow_exception(e);
                         self->finish(entry, std::move(outcome));
                       }));
  }
  wake_.notify();
}

void Core::finish(std::shared_ptr<Entry> entry, Outcome outcome) {
  entry->finished = true;
  if (entry->started) --running_;
  if (entry->registered) pending_.erase(entry->key);
  if (entry->is_initialize) {
    connection_->state = outcome ? State::Initialized : State::NotInitialized;
  }
  if (entry->id) write(encode_response(*entry->id, outcome));
  start_ready();
}

}  // namespace detail

Service::Service(asio::any_io_executor main) : core_(std::make_shared<detail::Core>(std::move(main))) {}

Service::~Service() { core_->detach(); }

Client Service::client() const { return Client(core_->connection()); }

State Service::state() const noexcept { return core_->connection()->state.load(); }

void Service::add_route(std::string method, detail::Route route) {
  core_->add_route(std::move(method), std::move(route));
}

namespace {

// Holds the core for as long as serving runs, whatever happens to the Service object.
asio::awaitable<void> serve_core(std::shared_ptr<detail::Core> core, Transport transport) {
  co_await core->serve(std::move(transport));
}

}  // namespace

asio::awaitable<void> Service::serve(Transport transport) {
  return serve_core(core_, std::move(transport));
}

}  // namespace qel::lsp

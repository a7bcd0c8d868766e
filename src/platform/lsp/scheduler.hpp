#pragma once
// The handling places of the protocol service: dispatched messages wait in arrival order for one
// of IN_FLIGHT_LIMIT places, the ids of the requests being handled are registered as pending, and
// a pending request is cancelled by its id, whether it still waits or already runs. While the
// queue is held, nothing waiting starts, however many places are free.
//
// Everything here happens on the serving thread, which runs every handler: handlers interleave at
// their waits and never run at once.
#include <asio/any_io_executor.hpp>
#include <asio/cancellation_signal.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/lsp/binding.hpp"
#include "platform/lsp/message.hpp"

namespace qel::lsp::detail {

// Messages handled at a time.
inline constexpr std::size_t IN_FLIGHT_LIMIT = 4;
// Places shared by the queue's senders, plus the one kept for the reader, its only sender.
inline constexpr std::size_t QUEUE_CAPACITY = 100 + 1;

// One dispatched message on its way through the queue and a handling place.
struct Entry {
  enum class Phase : std::uint8_t { Queued, Running, Finished };

  std::uint64_t seq = 0;        // arrival order
  std::optional<RequestId> id;  // answered when present
  std::string key;              // the id's JSON text while pending; empty for an answer never registered
  Job job;
  Phase phase = Phase::Queued;
  asio::cancellation_signal signal;
  std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<void> frame;  // expires once the handler's coroutine frames are gone
};

class Scheduler : public std::enable_shared_from_this<Scheduler> {
 public:
  // Told each entry's outcome once, when it is known: its handler's answer, or -32800 when cancelled.
  using Finished = std::function<void(const Entry& entry, Outcome outcome)>;

  // `main`: the serving context, on which handlers run. `changed`: called whenever a place or
  // room in the queue may have come free.
  Scheduler(asio::any_io_executor main, Finished finished, std::function<void()> changed)
      : main_(std::move(main)), finished_(std::move(finished)), changed_(std::move(changed)) {}

  // A new entry in arrival order, answered under `id` when given; neither queued nor pending yet.
  [[nodiscard]] std::shared_ptr<Entry> entry(Job job, std::optional<RequestId> id = std::nullopt);
  // Registers an entry with an id as pending: false, and nothing registered, while a request of
  // the same id is pending.
  [[nodiscard]] bool add_pending(const std::shared_ptr<Entry>& entry);

  [[nodiscard]] bool has_room() const noexcept { return queue_.size() < QUEUE_CAPACITY; }
  // Nothing waits and nothing runs.
  [[nodiscard]] bool idle() const noexcept { return running_ == 0 && queue_.empty(); }
  // Queues the entry (the caller waits for has_room() first) and starts what a free place allows.
  void enqueue(std::shared_ptr<Entry> entry);
  // While held, no queued entry starts, requests and notifications alike; those running go on,
  // and cancel() still takes a request out of the queue. Letting go starts what the free places
  // allow, in arrival order.
  void hold(bool held);

  // Answers the pending request of `key` (an id's JSON text) -32800; false when none is pending.
  // A request that waits never starts; one that runs is abandoned at its next wait.
  bool cancel(const std::string& key);
  // Cancels every pending request, in arrival order.
  void cancel_all();

 private:
  void cancel(std::shared_ptr<Entry> entry);
  void start_ready();
  void finish(const std::shared_ptr<Entry>& entry, Outcome outcome);

  asio::any_io_executor main_;
  Finished finished_;
  std::function<void()> changed_;
  std::uint64_t next_seq_ = 0;
  std::deque<std::shared_ptr<Entry>> queue_;
  std::size_t running_ = 0;
  bool held_ = false;
  // Touched only on the serving thread, so a plain map serves as the registry.
  std::unordered_map<std::string, std::shared_ptr<Entry>> pending_;
  // Entries of abandoned handlers, kept until their frames are gone (see cancel()).
  std::vector<std::shared_ptr<Entry>> abandoned_;
};

}  // namespace qel::lsp::detail

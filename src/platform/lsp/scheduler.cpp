#include "platform/lsp/scheduler.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>

#include <algorithm>
#include <exception>

#include "platform/lsp/guarded_executor.hpp"

namespace qel::lsp::detail {
namespace {

asio::awaitable<Outcome> run_entry(std::shared_ptr<Entry> entry, std::shared_ptr<void> frame) {
  (void)frame;  // held so that the entry can tell when these frames are gone
  co_return co_await entry->job();
}

}  // namespace

std::shared_ptr<Entry> Scheduler::entry(Job job, std::optional<RequestId> id) {
  auto made = std::make_shared<Entry>();
  made->seq = next_seq_++;
  made->id = std::move(id);
  made->job = std::move(job);
  return made;
}

bool Scheduler::add_pending(const std::shared_ptr<Entry>& entry) {
  std::string key = to_json(*entry->id);
  if (pending_.contains(key)) return false;
  entry->key = key;
  pending_.emplace(std::move(key), entry);
  return true;
}

void Scheduler::enqueue(std::shared_ptr<Entry> entry) {
  queue_.push_back(std::move(entry));
  start_ready();
}

void Scheduler::hold(bool held) {
  if (held_ == held) return;
  held_ = held;
  if (!held_) start_ready();
}

bool Scheduler::cancel(const std::string& key) {
  const auto found = pending_.find(key);
  if (found == pending_.end()) return false;
  cancel(found->second);
  return true;
}

void Scheduler::cancel_all() {
  std::vector<std::shared_ptr<Entry>> all;
  all.reserve(pending_.size());
  for (const auto& [key, entry] : pending_) all.push_back(entry);
  std::ranges::sort(all, {}, &Entry::seq);
  for (const auto& entry : all) cancel(entry);
}

void Scheduler::cancel(std::shared_ptr<Entry> entry) {  // by value: finishing erases the registry's copy
  const Entry::Phase phase = entry->phase;
  if (phase == Entry::Phase::Finished) return;
  if (phase == Entry::Phase::Running) {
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
  if (phase == Entry::Phase::Running) entry->signal.emit(asio::cancellation_type::terminal);
}

void Scheduler::start_ready() {
  while (!held_ && running_ < IN_FLIGHT_LIMIT && !queue_.empty()) {
    auto entry = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    entry->phase = Entry::Phase::Running;
    auto frame = std::make_shared<int>(0);
    entry->frame = frame;
    GuardedExecutor<asio::any_io_executor> executor(main_, entry->abandoned);
    asio::co_spawn(executor, run_entry(entry, std::move(frame)),
                   asio::bind_cancellation_slot(
                       entry->signal.slot(),
                       [self = shared_from_this(), entry](std::exception_ptr e, Outcome outcome) {
                         if (entry->phase == Entry::Phase::Finished) return;
                         // A handler that throws is a fatal stop, not an answer.
                         if (e) std::rethrow_exception(e);
                         self->finish(entry, std::move(outcome));
                       }));
  }
  changed_();
}

void Scheduler::finish(const std::shared_ptr<Entry>& entry, Outcome outcome) {
  if (entry->phase == Entry::Phase::Running) --running_;
  entry->phase = Entry::Phase::Finished;
  if (!entry->key.empty()) pending_.erase(entry->key);
  finished_(*entry, std::move(outcome));
  start_ready();
}

}  // namespace qel::lsp::detail

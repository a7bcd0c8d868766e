#pragma once
// An executor that stops running work once its flag is raised.
//
// A cancelled request's handler is abandoned at its next wait: whatever that wait completes
// with is never run, so the handler does not resume. Every resumption of a coroutine goes
// through its executor; dropping the function there destroys the suspended frames instead of
// resuming them, as if the handler's future had been discarded.
#include <asio/execution.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace qel::lsp::detail {

template <class Inner>
class GuardedExecutor {
 public:
  GuardedExecutor(Inner inner, std::shared_ptr<const std::atomic<bool>> stopped) noexcept
      : inner_(std::move(inner)), stopped_(std::move(stopped)) {}

  template <class Property>
  auto query(const Property& p) const noexcept(asio::is_nothrow_query<const Inner&, Property>::value)
      -> std::enable_if_t<asio::can_query<const Inner&, Property>::value,
                          typename asio::query_result<const Inner&, Property>::type> {
    return asio::query(inner_, p);
  }

  template <class Property>
  auto require(const Property& p) const
      -> std::enable_if_t<asio::can_require<const Inner&, Property>::value,
                          GuardedExecutor<std::decay_t<typename asio::require_result<const Inner&, Property>::type>>> {
    return {asio::require(inner_, p), stopped_};
  }

  template <class Property>
  auto prefer(const Property& p) const
      -> std::enable_if_t<asio::can_prefer<const Inner&, Property>::value,
                          GuardedExecutor<std::decay_t<typename asio::prefer_result<const Inner&, Property>::type>>> {
    return {asio::prefer(inner_, p), stopped_};
  }

  template <class F>
  void execute(F&& f) const {
    inner_.execute([f = std::forward<F>(f), stopped = stopped_]() mutable {
      if (!stopped->load(std::memory_order_acquire)) std::move(f)();
    });
  }

  friend bool operator==(const GuardedExecutor& a, const GuardedExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.stopped_ == b.stopped_;
  }
  friend bool operator!=(const GuardedExecutor& a, const GuardedExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  template <class>
  friend class GuardedExecutor;
  Inner inner_;
  std::shared_ptr<const std::atomic<bool>> stopped_;
};

}  // namespace qel::lsp::detail

/*
 * Keeps the process-wide log configuration and the one standard-error sink, and turns each event
 * into a single formatted line. install parses the filter and publishes it through an atomic
 * pointer. enabled and emit load that pointer and test the filter, and emit then formats the whole
 * line into a per-thread buffer before handing it to write_event. Every write takes the one Stderr
 * mutex and goes either to the replaceable Writer or to descriptor 2. Nothing is logged before
 * install, and the configurations and the sink state are leaked so they stay usable during static
 * destruction.
 */
#include "platform/log/log.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/utf8.hpp"
#include "platform/log/filter.hpp"
#include "platform/log/line.hpp"
#include "platform/log/sink.hpp"

#if defined(_WIN32)
#include <io.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace qel::log {
namespace {

// Filter and colour live behind one pointer, so a reader never pairs the filter of one install
// with the colour of another.
struct Installed {
  Filter filter;
  bool colour;
};

// Any thread may be inside enabled()/emit() with the configuration it loaded, so a replaced one
// is never freed. Only tests install more than once. The holders are leaked on purpose: events
// logged while statics are being destroyed must still find them.
std::atomic<const Installed*> g_installed{nullptr};

// The mutex and the vector are heap-allocated and never destroyed, so they outlive static
// destruction; the lock serializes concurrent installs.
void keep_forever(std::unique_ptr<const Installed> installed) {
  static auto* mutex = new std::mutex;
  static auto* all = new std::vector<std::unique_ptr<const Installed>>;
  std::lock_guard lock(*mutex);
  all->push_back(std::move(installed));
}

// The mutex guards both the writer swap and every write, which is what keeps lines from
// interleaving.
struct Stderr {
  std::mutex mutex;
  Writer writer;  // empty: the real standard error
};

Stderr& stderr_state() {
  static auto* state = new Stderr;
  return *state;
}

// Loops because a write may accept only part of the text, advancing past what was written; on
// POSIX an interrupted call is retried, and any other failure returns errno at once.
std::error_code write_fd_2(std::string_view text) {
  while (!text.empty()) {
#if defined(_WIN32)
    const int n = ::_write(2, text.data(), static_cast<unsigned>(text.size()));
    if (n < 0) return {errno, std::generic_category()};
#else
    const ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
#endif
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Called with the lock held.
std::error_code write_locked(Stderr& state, std::string_view text) {
  // An exception from a test writer becomes io_error, so the noexcept callers never terminate.
  try {
    return state.writer ? state.writer(text) : write_fd_2(text);
  } catch (const std::exception&) {
    return std::make_error_code(std::errc::io_error);
  }
}

// The failure report goes through the same writer, and its own failure is ignored.
void write_event(std::string_view line) noexcept {
  auto& state = stderr_state();
  std::lock_guard lock(state.mutex);
  if (const auto ec = write_locked(state, line)) {
    // The event itself is lost; saying so once is all that is left to do.
    try {
      const auto report = fmt::format("log event dropped: writing to standard error failed: {}\n",
                                      ec.message());
      (void)write_locked(state, report);
    } catch (...) {
    }
  }
}

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "?????";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

constexpr std::string_view FAINT = "\x1b[2m";
constexpr std::string_view ITALIC = "\x1b[3m";
constexpr std::string_view RESET = "\x1b[0m";

// Without colour only the text is appended, so styles never leak into plain output.
void styled(std::string& out, bool colour, std::string_view style, std::string_view text) {
  if (colour) out += style;
  out += text;
  if (colour) out += RESET;
}

}  // namespace

Field text(std::string_view name, std::string_view value) { return {name, utf8::quoted(value)}; }

Field display(std::string_view name, std::string_view value) { return {name, std::string(value)}; }

Field number(std::string_view name, long long value) { return {name, std::to_string(value)}; }

// Flooring to days takes the time of day from the remainder, so it stays non-negative even before
// 1970; a year past 9999 gives "<unknown time>".
void append_timestamp(std::string& out, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(when);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss time{micros - day};
  const int year = static_cast<int>(date.year());
  if (!date.ok() || year < 0 || year > 9999) {
    out += "<unknown time>";
    return;
  }
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", year,
                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                 time.hours().count(), time.minutes().count(), time.seconds().count(),
                 time.subseconds().count());
}

void append_line(std::string& out, std::chrono::system_clock::time_point when, Level level,
                 std::string_view target, std::string_view message, std::span<const Field> fields,
                 bool colour) {
  // The timestamp is wrapped by hand because append_timestamp writes straight into out.
  if (colour) out += FAINT;
  append_timestamp(out, when);
  if (colour) out += RESET;
  out += ' ';
  styled(out, colour, level_colour(level), level_word(level));
  out += ' ';
  // The target and its colon share one faint span.
  if (colour) out += FAINT;
  out += target;
  out += ':';
  if (colour) out += RESET;
  out += ' ';
  out += message;
  for (const auto& field : fields) {
    out += ' ';
    styled(out, colour, ITALIC, field.name);
    styled(out, colour, FAINT, "=");
    out += field.value;
  }
  out += '\n';
}

// An unparsable filter falls back to "info". The release store pairs with the acquire loads in
// enabled and emit, so a reader sees the fully built filter; ownership then moves to keep_forever.
void install(const Config& config) {
  auto filter = Filter::parse(config.filter);
  if (!filter) filter = Filter::parse("info");
  auto installed = std::make_unique<const Installed>(Installed{std::move(*filter), config.colour});
  g_installed.store(installed.get(), std::memory_order_release);
  keep_forever(std::move(installed));
}

Config config_from_environment() {
  Config config;
  const char* filter = std::getenv("QEL_LSP_LOG");
  // The filter is parsed here only to validate it, and install parses it again.
  config.filter = filter != nullptr && utf8::is_valid(filter) && Filter::parse(filter) ? filter : "info";
  const char* no_colour = std::getenv("NO_COLOR");
  // An empty NO_COLOR keeps colours on.
  config.colour = !(no_colour != nullptr && *no_colour != '\0' && utf8::is_valid(no_colour));
  return config;
}

// Returns false until install has run.
bool enabled(Level level, std::string_view target) noexcept {
  const auto* installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr && installed->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  const auto* installed = g_installed.load(std::memory_order_acquire);
  // Tested again because emit can be called without the macro.
  if (installed == nullptr || !installed->filter.enabled(level, target)) return;
  // One buffer per thread: formatting a line allocates nothing once it has grown.
  thread_local std::string line;
  line.clear();
  try {
    append_line(line, std::chrono::system_clock::now(), level, target, message,
                std::span<const Field>(fields.begin(), fields.size()), installed->colour);
  } catch (const std::exception& e) {
    write_stderr(fmt::format("log event dropped: formatting failed: {}\n", e.what()));
    return;
  }
  write_event(line);
  // A buffer grown past 64 KiB by one large event is freed, so it is not held for the life of the
  // thread.
  if (line.capacity() > 64 * 1024) std::string().swap(line);
}

void write_stderr(std::string_view text) noexcept {
  auto& state = stderr_state();
  std::lock_guard lock(state.mutex);
  (void)write_locked(state, text);
}

Writer replace_writer(Writer writer) {
  auto& state = stderr_state();
  std::lock_guard lock(state.mutex);
  std::swap(state.writer, writer);
  return writer;
}

CapturedStderr::CapturedStderr() {
  // This writer runs under the Stderr lock; its own mutex guards writes_ against writes() called
  // from another thread.
  previous_ = replace_writer([this](std::string_view text) {
    std::lock_guard lock(mutex_);
    writes_.emplace_back(text);
    return std::error_code{};
  });
}

CapturedStderr::~CapturedStderr() { replace_writer(std::move(previous_)); }

std::vector<std::string> CapturedStderr::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace qel::log

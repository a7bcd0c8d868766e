/*
 * Tests the log line layout, UTC timestamps, configuration read from environment variables, and
 * process-wide emission through install, QEL_LOG and a replaceable writer. line_of fixes the time,
 * target and message, so the expected strings differ only by level, fields and colour. EnvVar sets
 * one variable for the length of a case and restores it afterwards, and the LogEmit fixture
 * reinstalls an empty filter after each test so that no filter leaks into the next one. The
 * emission tests check that disabled events never evaluate their fields, that lines from many
 * threads arrive whole and one at a time, and that a failed write is replaced by a report.
 */
#include "platform/log/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/line.hpp"
#include "platform/log/sink.hpp"

namespace qel::log {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Builds a microsecond time point from a calendar date and an offset; 2024y/5/1 with
// 9h+3min+7s+42us gives 2024-05-01T09:03:07.000042Z.
sys_time<microseconds> at(year_month_day date, microseconds since_midnight) {
  return sys_days{date} + since_midnight;
}

// Appends into a fresh string, so each result holds exactly one line, ending in its newline.
std::string line_of(Level level, std::span<const Field> fields, bool colour) {
  std::string out;
  append_line(out, at(2024y / 5 / 1, 9h + 3min + 7s + 42us), level, "qel_lsp::server",
              "QEL repo discovered", fields, colour);
  return out;
}

TEST(LogLine, PlainLayout) {
  const std::array fields{text("root", "/r/\"q\"\n"), display("uri", "file:///r/a.md"),
                          number("count", -3)};
  // Text fields are quoted with quote and newline escaped, display fields are written bare, and
  // numbers are written as digits; each field follows the message after a single space.
  EXPECT_EQ(line_of(Level::Info, fields, false),
            "2024-05-01T09:03:07.000042Z  INFO qel_lsp::server: QEL repo discovered "
            "root=\"/r/\\\"q\\\"\\n\" uri=file:///r/a.md count=-3\n");
  // With no fields the message ends the line. ERROR is already five wide, so one space precedes
  // it, where INFO gets two.
  EXPECT_EQ(line_of(Level::Error, {}, false),
            "2024-05-01T09:03:07.000042Z ERROR qel_lsp::server: QEL repo discovered\n");
}

TEST(LogLine, ColouredLayout) {
  const std::array fields{text("version", "0.3.0"), number("n", 4)};
  // Coloured output dims the timestamp, the target and each '='; colours the level (green for
  // INFO); italicises field names; and leaves values plain.
  EXPECT_EQ(line_of(Level::Info, fields, true),
            "\x1b[2m2024-05-01T09:03:07.000042Z\x1b[0m \x1b[32m INFO\x1b[0m "
            "\x1b[2mqel_lsp::server:\x1b[0m QEL repo discovered "
            "\x1b[3mversion\x1b[0m\x1b[2m=\x1b[0m\"0.3.0\" \x1b[3mn\x1b[0m\x1b[2m=\x1b[0m4\n");
}

TEST(LogLine, LevelWordsAndColours) {
  const std::pair<Level, std::string_view> cases[] = {
      {Level::Trace, "\x1b[35mTRACE\x1b[0m"}, {Level::Debug, "\x1b[34mDEBUG\x1b[0m"},
      {Level::Info, "\x1b[32m INFO\x1b[0m"},  {Level::Warn, "\x1b[33m WARN\x1b[0m"},
      {Level::Error, "\x1b[31mERROR\x1b[0m"},
  };
  for (const auto& [level, word] : cases) {
    const auto coloured = line_of(level, {}, true);
    // The coloured level begins after the first space, the one that follows the timestamp, and is
    // compared over the length of its escape-wrapped word.
    EXPECT_EQ(coloured.substr(coloured.find(' ') + 1, word.size()), word);
    // Plain: the word alone, always five characters wide so targets line up.
    const auto plain = line_of(level, {}, false);
    // A plain timestamp is 27 characters, so the level starts at offset 28. substr(5, 5) drops the
    // five-byte colour prefix, leaving the padded word, e.g. " INFO", followed by a space.
    EXPECT_EQ(plain.substr(28, 6), std::string(word.substr(5, 5)) + " ");
  }
}

TEST(LogLine, TimestampIsUtcWithTruncatedMicroseconds) {
  const std::pair<system_clock::time_point, std::string_view> cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000000Z"},
      {at(2024y / 2 / 29, 23h + 59min + 59s + 999999us), "2024-02-29T23:59:59.999999Z"},
      // Before the epoch the fraction still counts up within its second.
      {system_clock::time_point{} - 1us, "1969-12-31T23:59:59.999999Z"},
      // Nanoseconds are cut, never rounded up into the next microsecond.
      {system_clock::time_point{duration_cast<system_clock::duration>(1999ns)},
       "1970-01-01T00:00:00.000001Z"},
  };
  // Each time starts from an empty string, because append_timestamp appends and the whole string
  // is compared.
  for (const auto& [when, expected] : cases) {
    std::string out;
    append_timestamp(out, when);
    EXPECT_EQ(out, expected);
  }
}

// Overrides one environment variable for a scope: it saves the prior value, or its absence, then
// restores it on destruction. Copying is deleted because two copies would each restore.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // getenv's result is copied into old_ before set runs, since the setenv or unsetenv inside set
    // may invalidate that pointer.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~EnvVar() { set(old_); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  // nullopt removes the variable. An empty string is a distinct value, and the table shows that an
  // empty filter is kept as empty rather than treated as unset.
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Borrowed, not copied: the name must outlive this object, as the string literals here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LogConfig, FromEnvironment) {
  struct Case {
    std::optional<std::string> filter_var;
    std::optional<std::string> no_color;
    std::string filter;
    bool colour;
  };
  // Rows show that an unset filter, an unparsable one ("qel_lsp=chatty") and non-UTF-8 bytes all
  // give "info", while an empty one stays empty. Colour is off for NO_COLOR set to "1" or "no",
  // and stays on when NO_COLOR is unset, empty or "\xFF".
  const Case cases[] = {
      {std::nullopt, std::nullopt, "info", true},
      {"debug", "", "debug", true},
      {"", "1", "", false},
      {"qel_lsp=debug,warn", "no", "qel_lsp=debug,warn", false},
      {"qel_lsp=chatty", std::nullopt, "info", true},
      {"deb\xFFug", "\xFF", "info", true},
  };
  for (const auto& c : cases) {
    // Both guards are declared inside the loop body, so each row's variables are restored at the
    // end of its iteration, before the next row sets them.
    EnvVar filter("QEL_LSP_LOG", c.filter_var);
    EnvVar no_color("NO_COLOR", c.no_color);
    const auto config = config_from_environment();
    EXPECT_EQ(config.filter, c.filter) << c.filter_var.value_or("<unset>");
    EXPECT_EQ(config.colour, c.colour) << c.no_color.value_or("<unset>");
  }
}

// The process-wide log, captured; each test installs what it needs.
class LogEmit : public ::testing::Test {
 protected:
  // An empty filter with colour off lets nothing through, so later tests see only the events their
  // own install allows.
  void TearDown() override { install({"", false}); }
};

TEST_F(LogEmit, WritesEnabledEventsAsWholeLines) {
  // CapturedStderr keeps each write apart, so the size of writes() shows how many lines went out,
  // one write each.
  CapturedStderr captured;
  // The Debug event on qel_lsp::server passes through the qel_lsp=debug prefix; Info on walk falls
  // to the bare warn and is dropped; Warn on walk passes.
  install({"qel_lsp=debug,warn", false});
  QEL_LOG(Debug, "qel_lsp::server", "did open", display("uri", "file:///a"));
  QEL_LOG(Info, "walk", "not shown");
  QEL_LOG(Warn, "walk", "shown");
  const auto writes = captured.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_THAT(writes[0], ::testing::MatchesRegex(
                             "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z "
                             "DEBUG qel_lsp::server: did open uri=file:///a\n"));
  // Two spaces before WARN: one separates it from the timestamp, the other pads the level to five
  // characters.
  EXPECT_THAT(writes[1], ::testing::EndsWith("  WARN walk: shown\n"));
}

TEST_F(LogEmit, DisabledEventsFormatNoField) {
  CapturedStderr captured;
  install({"info", true});
  int formatted = 0;
  // costly counts how often it is evaluated. A count of zero after the hidden Debug event shows
  // that QEL_LOG checks the filter before it evaluates the field arguments.
  auto costly = [&] {
    ++formatted;
    return number("n", 1);
  };
  QEL_LOG(Debug, "qel_lsp", "hidden", costly());
  EXPECT_EQ(formatted, 0);
  QEL_LOG(Info, "qel_lsp", "shown", costly());
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(captured.writes().size(), 1u);
}

TEST_F(LogEmit, EmptyFilterLogsNothingAndInvalidMeansInfo) {
  CapturedStderr captured;
  // An empty filter drops even Error. The unparsable filter installed next falls back to info, so
  // only the Info event is written.
  install({"", false});
  QEL_LOG(Error, "qel_lsp", "nothing");
  install({"qel_lsp=loud", false});
  QEL_LOG(Debug, "qel_lsp", "not at info");
  QEL_LOG(Info, "qel_lsp", "at info");
  const auto writes = captured.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_THAT(writes[0], ::testing::EndsWith(" INFO qel_lsp: at info\n"));
}

TEST_F(LogEmit, LinesFromManyThreadsNeverOverlap) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> torn{false};
  std::atomic<int> lines{0};
  // inside counts the writer calls in progress, so a nonzero value from fetch_add means two writes
  // overlapped; torn means the text is not exactly one line with a single final newline. The yield
  // widens the window in which an overlap could show. The previous writer is kept to be put back
  // afterwards.
  const auto previous = replace_writer([&](std::string_view text) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) torn = true;
    ++lines;
    std::this_thread::yield();
    inside.fetch_sub(1);
    return std::error_code{};
  });
  install({"trace", true});
  constexpr int THREADS = 8;
  constexpr int EVENTS = 200;
  {
    // The jthreads join in their destructors at the end of this block, so all events are written
    // before the writer is restored and the counters are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < EVENTS; ++i) {
          QEL_LOG(Trace, "qel_lsp", "event", number("thread", t), text("i", std::to_string(i)));
        }
      });
    }
  }
  replace_writer(previous);
  EXPECT_FALSE(overlapped.load());
  EXPECT_FALSE(torn.load());
  // 8 threads × 200 events = 1600 writer calls, one for each line.
  EXPECT_EQ(lines.load(), THREADS * EVENTS);
}

TEST_F(LogEmit, FailedWriteIsReportedAndTheEventDropped) {
  std::vector<std::string> seen;
  bool fail_next = true;
  // Only the first call fails, because exchange clears fail_next as it reads it; that call reports
  // no space on device and records nothing.
  const auto previous = replace_writer([&](std::string_view text) -> std::error_code {
    if (std::exchange(fail_next, false)) return std::make_error_code(std::errc::no_space_on_device);
    seen.emplace_back(text);
    return {};
  });
  install({"info", false});
  QEL_LOG(Info, "qel_lsp", "lost");
  QEL_LOG(Info, "qel_lsp", "kept");
  replace_writer(previous);
  // The failed "lost" line is not retried. The next write is a report that names the error's
  // message, and the write after it is "kept".
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_THAT(seen[0], ::testing::HasSubstr("log event dropped"));
  EXPECT_THAT(seen[0], ::testing::HasSubstr(std::make_error_code(std::errc::no_space_on_device).message()));
  EXPECT_THAT(seen[0], ::testing::Not(::testing::HasSubstr("lost")));
  EXPECT_THAT(seen[1], ::testing::EndsWith(" INFO qel_lsp: kept\n"));
}

}  // namespace
}  // namespace qel::log

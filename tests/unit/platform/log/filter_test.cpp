/*
 * Checks that filter directive lists parse and then decide, for each event level and target,
 * whether the event passes. The first test walks a table of filter text, level, target and
 * expected verdict through Filter::parse and enabled. The second shows that one malformed
 * directive makes parse return no value for the whole list. The table covers bare levels, bare
 * targets, target=level pairs, plain prefix matching, longest-target precedence and a later
 * duplicate beating an earlier one.
 */
#include "platform/log/filter.hpp"

#include <gtest/gtest.h>

namespace qel::log {
namespace {

// One row of the table: the filter text, the level and target of one event, and whether enabled
// must return true for it.
struct Case {
  std::string_view filter;
  Level level;
  std::string_view target;
  bool enabled;
};

// Worked example from the table: with "warn,qel_lsp=debug", an Info event on "walk" matches only
// the bare warn, so it is refused; on "qel_lsp" the longer qel_lsp=debug directive decides, so
// Info passes.
TEST(Filter, DecidesByTheLongestMatchingTarget) {
  const Case cases[] = {
      {"info", Level::Info, "qel_lsp", true},
      {"info", Level::Warn, "walk", true},
      {"info", Level::Debug, "qel_lsp::server", false},
      {"debug", Level::Debug, "qel_lsp::server", true},
      {"debug", Level::Trace, "qel_lsp::server", false},
      {"trace", Level::Trace, "anything", true},
      {"", Level::Error, "qel_lsp", false},
      {",,", Level::Error, "qel_lsp", false},
      {"off", Level::Error, "qel_lsp", false},
      {"error", Level::Warn, "qel_lsp", false},
      // A target alone lets through every level of that target and nothing of the others.
      {"qel_lsp", Level::Trace, "qel_lsp::server", true},
      {"qel_lsp", Level::Error, "lsp", false},
      {"qel_lsp=debug", Level::Debug, "qel_lsp::server", true},
      {"qel_lsp=debug", Level::Info, "walk", false},
      // Plain prefix, not path segments.
      {"qel=trace", Level::Trace, "qel_lsp", true},
      {"warn,qel_lsp=debug", Level::Info, "qel_lsp", true},
      {"warn,qel_lsp=debug", Level::Info, "walk", false},
      {"warn,qel_lsp=debug", Level::Warn, "walk", true},
      // The longer target decides, in either order, also when it is the stricter one.
      {"qel_lsp=debug,qel_lsp::server=warn", Level::Info, "qel_lsp::server", false},
      {"qel_lsp::server=warn,qel_lsp=debug", Level::Info, "qel_lsp::server", false},
      {"qel_lsp::server=warn,qel_lsp=debug", Level::Debug, "qel_lsp::lsp", true},
      {"error,qel_lsp=off", Level::Error, "qel_lsp", false},
      {"trace,qel_lsp=off", Level::Error, "lsp", true},
      // Same target twice: the later directive wins.
      {"info,debug", Level::Debug, "x", true},
      {"debug,info", Level::Debug, "x", false},
      {"qel_lsp=trace,qel_lsp=warn", Level::Info, "qel_lsp", false},
      {"INFO,Qel_lsp=DEBUG", Level::Debug, "Qel_lsp", true},
      {",debug,,", Level::Debug, "x", true},
  };
  for (const auto& c : cases) {
    // Each row parses its own filter, so no state carries over between rows; an ASSERT failure
    // here ends the whole test, not just this row.
    const auto filter = Filter::parse(c.filter);
    ASSERT_TRUE(filter.has_value()) << c.filter;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled)
        << "filter \"" << c.filter << "\" target " << c.target << " level " << int(c.level);
  }
}

TEST(Filter, RefusesTheWholeListForOneBadDirective) {
  // Refused forms are an unknown level word, an empty target, an empty level, a second '=',
  // bracket or brace selectors, a space inside a target and a leading space. "info,qel_lsp=loud"
  // is refused even though its first directive is fine.
  for (std::string_view text : {"qel_lsp=verbose", "=debug", "qel_lsp=", "a=b=c",
                                "info,qel_lsp=loud", "[span]=debug", "qel_lsp[request]=debug",
                                "qel_lsp{id=1}", "qel lsp=debug", " info"}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace qel::log

// Character references as CommonMark resolves them.
#include "platform/markdown/entities.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qel::markdown {
namespace {

std::string resolved(std::string_view ref) {
  std::array<char, 4> scratch{};
  return std::string(resolve_character_reference(ref, scratch));
}

TEST(CharacterReference, Resolves) {
  struct Case {
    std::string_view ref;
    std::string_view text;
  };
  const Case cases[] = {
      // Named: the whole HTML5 list, first and last names included, case-sensitive.
      {"&amp;", "&"},
      {"&AMP;", "&"},
      {"&AElig;", "\u00c6"},
      {"&zwnj;", "\u200c"},
      {"&nbsp;", "\u00a0"},
      {"&CounterClockwiseContourIntegral;", "\u2233"},
      {"&NotNestedGreaterGreater;", "\u2aa2\u0338"},
      {"&bsol;", "\\"},
      {"&quot;", "\""},
      {"&Amp;", "&Amp;"},
      {"&bogus;", "&bogus;"},
      {"&amp", "&amp"},
      // Numeric: decimal and hex, as many leading zeros as come.
      {"&#65;", "A"},
      {"&#x41;", "A"},
      {"&#X41;", "A"},
      {"&#0000065;", "A"},
      {"&#x7F;", "\x7f"},
      {"&#x80;", "\u0080"},
      {"&#x7FF;", "\u07ff"},
      {"&#x800;", "\u0800"},
      {"&#xFFFF;", "\uffff"},
      {"&#x10000;", "\U00010000"},
      {"&#1114111;", "\U0010FFFF"},
      // Zero, surrogates and values past U+10FFFF stand for U+FFFD, however long.
      {"&#0;", "\ufffd"},
      {"&#xD800;", "\ufffd"},
      {"&#xDFFF;", "\ufffd"},
      {"&#xD7FF;", "\ud7ff"},
      {"&#xE000;", "\ue000"},
      {"&#x110000;", "\ufffd"},
      {"&#99999999999999999999;", "\ufffd"},
      // What is no reference stays as it is.
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#12a;", "&#12a;"},
      {"&#xG;", "&#xG;"},
      {"&;", "&;"},
      {"amp;", "amp;"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(resolved(c.ref), c.text);
  }
}

}  // namespace
}  // namespace qel::markdown

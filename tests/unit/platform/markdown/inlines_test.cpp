// The inline parser: content in, the projected events out (adjacent texts merged, empty ones
// dropped), for the hard parts one table each; then the CommonMark examples that are paragraphs
// of inlines only, and the link reference definitions.
#include "platform/markdown/inlines.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/utf8.hpp"
#include "support/hostile_markdown.hpp"
#include "support/testing.hpp"

namespace qel::markdown::detail {
namespace {

// Events as one line each: "text:foo", "code:x", "soft", "hard"; adjacent texts merged (also
// across blocks), empty ones dropped.
class Projection {
 public:
  void add(const Event& event) {
    switch (event.kind) {
      case Ev::Text:
        if (event.text.empty()) return;
        if (!last_was_text_) lines_.emplace_back("text:");
        lines_.back() += event.text;
        last_was_text_ = true;
        return;
      case Ev::Code: lines_.push_back("code:" + std::string(event.text)); break;
      case Ev::SoftBreak: lines_.emplace_back("soft"); break;
      case Ev::HardBreak: lines_.emplace_back("hard"); break;
      default: lines_.emplace_back("unexpected event"); break;
    }
    last_was_text_ = false;
  }
  void parse(std::string_view content, const LinkLabels& labels) {
    InlineParser parser(labels);
    parser.parse(
        content, [](void* self, const Event& event) { static_cast<Projection*>(self)->add(event); }, this);
  }
  [[nodiscard]] std::string str() const {
    std::string out;
    for (const auto& line : lines_) out += line + "\n";
    return out;
  }

 private:
  std::vector<std::string> lines_;
  bool last_was_text_ = false;
};

std::string project(std::string_view content, const LinkLabels& labels) {
  Projection projection;
  projection.parse(content, labels);
  return projection.str();
}

LinkLabels labels_of(std::initializer_list<std::string_view> labels) {
  LinkLabels out;
  for (const auto label : labels) out.add(label);
  return out;
}

struct Case {
  std::string_view content;
  std::string_view events;
};

void check(const Case* begin, const Case* end, const LinkLabels& labels) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(utf8::quoted(c->content));
    EXPECT_EQ(project(c->content, labels), c->events);
  }
}

template <std::size_t N>
void check(const Case (&cases)[N], const LinkLabels& labels = {}) {
  check(cases, cases + N, labels);
}

TEST(Inlines, EmphasisFollowsTheDelimiterRules) {
  const Case cases[] = {
      {"*a* **b** ***c***", "text:a b c\n"},
      // Rule of three: a run that can open and close pairs with one whose length sums to a
      // multiple of 3 only when both are multiples of 3.
      {"src/**/*.rs", "text:src/**/*.rs\n"},
      {"(*) and (**)", "text:(*) and (**)\n"},
      {"*foo**bar**baz*", "text:foobarbaz\n"},
      {"*foo**bar*", "text:foo**bar\n"},
      {"foo***bar***baz", "text:foobarbaz\n"},
      {"foo******bar*********baz", "text:foobar***baz\n"},
      {"**foo*", "text:*foo\n"},
      {"*foo**", "text:foo*\n"},
      {"*a **b** c*", "text:a b c\n"},
      // Flanking: white space and punctuation, Unicode ones included.
      {"a * b *", "text:a * b *\n"},
      {"*\u00a0a*", "text:*\u00a0a*\n"},
      {"*\u201ca\u201d*", "text:\u201ca\u201d\n"},
      {"a*\u201cb\u201d*c", "text:a*\u201cb\u201d*c\n"},
      {"*\u00a3*a", "text:*\u00a3*a\n"},
      {"\u00a3*a*\u00a3", "text:\u00a3a\u00a3\n"},
      // "_" does not open or close inside a word; "*" does.
      {"snake_case_name", "text:snake_case_name\n"},
      {"_\u043f\u0440\u0438_\u0441\u0442\u0430\u043d\u0438\u0435", "text:_\u043f\u0440\u0438_\u0441\u0442\u0430\u043d\u0438\u0435\n"},
      {"a*b*c", "text:abc\n"},
      {"_a_b", "text:_a_b\n"},
      {"(_a_)", "text:(a)\n"},
      {"__a__", "text:a\n"},
      // Escaped delimiters are text and split runs.
      {"\\*a*", "text:*a*\n"},
      {"*a\\*", "text:*a*\n"},
      {"**a\\**", "text:*a*\n"},
      // Runs alternate: every one is a run of its own, pairs form within a kind only.
      {"*_*_", "text:__\n"},
      {"*a _b* c_", "text:a _b c_\n"},
  };
  check(cases);
}

TEST(Inlines, LinksAndImagesKeepTheirTextOnly) {
  const Case cases[] = {
      {"[a](/u)", "text:a\n"},
      {"[a *b*](/u \"t\") c", "text:a b c\n"},
      {"[a](<b c> 't')", "text:a\n"},
      {"[a](\n/u\n\"t\"\n)", "text:a\n"},
      {"[a]()", "text:a\n"},
      {"[a](b(c)d)", "text:a\n"},
      {"[a](b(c)", "text:[a](b(c)\n"},
      {"[a](b c)", "text:[a](b c)\n"},
      {"[a](<b)c>)", "text:a\n"},
      {"[a](<b>c)", "text:[a](c)\n"},
      {"[a](\\(b)", "text:a\n"},
      // An image is its description's inlines, a link inside it too.
      {"![a *b*](/i)", "text:a b\n"},
      {"![a [b](/u)](/i)", "text:a b\n"},
      // A link holds no link: the inner one forms, the outer brackets are text.
      {"[a [b](/u) c](/v)", "text:[a b c](/v)\n"},
      {"[a ![b](/i) c](/v)", "text:a b c\n"},
      {"[[[a](/u)]](/v)", "text:[[a]](/v)\n"},
      {"![[[a](/u)]](/v)", "text:[a]\n"},
      // Code spans, autolinks and raw HTML bind tighter than brackets.
      {"[a `](/u)` b", "text:[a \ncode:](/u)\ntext: b\n"},
      {"[a<http://x/?q=](/u)>", "text:[ahttp://x/?q=](/u)\n"},
      {"[a <b c=\"](/u)\">", "text:[a \n"},
      // Emphasis does not cross a link's edge.
      {"*[a*](/u)", "text:*a*\n"},
      {"[*a](/u)*", "text:*a*\n"},
      {"**a [b**](/u)", "text:**a b**\n"},
      // Brackets with nothing after them.
      {"[a] b [c", "text:[a] b [c\n"},
      {"]a[", "text:]a[\n"},
      {"\\[a](/u)", "text:[a](/u)\n"},
  };
  check(cases);
}

TEST(Inlines, ReferenceLinksUseTheDefinedLabels) {
  const auto labels = labels_of({"foo", "Bar  Baz", "\u1e9e", "*"});
  const Case cases[] = {
      {"[x][foo]", "text:x\n"},
      {"[x][FOO]", "text:x\n"},
      {"[x][ bar\nbaz ]", "text:x\n"},
      {"[foo][]", "text:foo\n"},
      {"[foo]", "text:foo\n"},
      {"[Foo] []", "text:Foo []\n"},
      {"![foo]", "text:foo\n"},
      // Unicode case: U+1E9E, "SS" and "ss" are one label.
      {"[ss]", "text:ss\n"},
      {"[SS]", "text:SS\n"},
      {"[\u00df]", "text:\u00df\n"},
      // A full reference that is not defined is no link, and does not fall back to the text.
      {"[foo][nope]", "text:[foo][nope]\n"},
      {"[x][nope][foo]", "text:[x]nope\n"},
      {"[nope]", "text:[nope]\n"},
      // A label holds no bracket: the outer "[...]" is no shortcut.
      {"[a [foo] b]", "text:[a foo b]\n"},
      {"[[foo]]", "text:[foo]\n"},
      // The label is the text as written, before escapes and references: "\*" is not "*".
      {"[\\*]", "text:[*]\n"},
      {"[*]", "text:*\n"},
      {"[foo] (x)", "text:foo (x)\n"},
      {"[x][foo", "text:[x][foo\n"},
  };
  check(cases, labels);
}

TEST(Inlines, CodeSpansAreNormalised) {
  const Case cases[] = {
      {"`a`", "code:a\n"},
      {"`` a`b ``", "code:a`b\n"},
      {"` `` `", "code:``\n"},
      {"`  a  `", "code: a \n"},
      {"`   `", "code:   \n"},
      {"`a\nb`", "code:a b\n"},
      {"`\na\n`", "code:a\n"},
      {"`\ta\t`", "code:\ta\t\n"},
      {"`a\\`b`", "code:a\\\ntext:b`\n"},
      {"``a`", "text:``a`\n"},
      {"`a``b`", "code:a``b\n"},
      {"\\`a`", "text:`a`\n"},
      {"\\``a`", "text:`\ncode:a\n"},
      {"` a &amp; *b* `", "code:a &amp; *b*\n"},
      {"` `` ``` `` ` ``` `", "code:`` ``` ``\ntext: ``` `\n"},
      {"`a` `b` ``c`` ```", "code:a\ntext: \ncode:b\ntext: \ncode:c\ntext: ```\n"},
  };
  check(cases);
}

TEST(Inlines, ReferencesEscapesAndAutolinks) {
  const Case cases[] = {
      {"&amp; &copy; &#35; &#x22; &#X22;", "text:& \u00a9 # \" \"\n"},
      {"&#0; &#xD800; &#1114112;", "text:\ufffd \ufffd \ufffd\n"},
      // At most 7 decimal or 6 hex digits; unknown names stay as written.
      {"&#12345678; &#x1234567;", "text:&#12345678; &#x1234567;\n"},
      {"&#1234567; &#x10FFFF;", "text:\ufffd \U0010ffff\n"},
      {"&nosuch; &amp &#; &#x;", "text:&nosuch; &amp &#; &#x;\n"},
      {"&#10;", "text:\n\n"},
      {"\\&amp; \\\\ \\a \\", "text:&amp; \\ \\a \\\n"},
      {"<http://a.b/c?d=e&amp;f> <a@b.c>", "text:http://a.b/c?d=e&amp;f a@b.c\n"},
      {"<http://a b> <a+b:c> <a@b> <x:y>", "text:<http://a b> a+b:c a@b <x:y>\n"},
      {"<MAILTO:A@B.C> <a@-b.c>", "text:MAILTO:A@B.C <a@-b.c>\n"},
      {"<http://a/*b*>*c*", "text:http://a/*b*c\n"},
  };
  check(cases);
}

TEST(Inlines, RawHtmlIsDropped) {
  const Case cases[] = {
      {"a <b c=\"d\" e='f' g=h i /> j", "text:a  j\n"},
      {"a <b\nc=\"d\nd\">e</b > f", "text:a e f\n"},
      {"<!-- c --> <!--> <!---> <!---->x", "text:   x\n"},
      {"<!-- a -- b -->x", "text:x\n"},
      {"<? p ?>x<!DOCTYPE html>y<![CDATA[ <z> ]]>w", "text:xyw\n"},
      {"<a b=\"c>d", "text:<a b=\"c>d\n"},
      {"<1a> <a 1b> <a b='c'd> </a b> <a/ > <!-- x", "text:<1a> <a 1b> <a b='c'd> </a b> <a/ > <!-- x\n"},
      {"<a *b*>*c*", "text:<a b>c\n"},
      {"<!x", "text:<!x\n"},
  };
  check(cases);
}

TEST(Inlines, LineEndsBecomeBreaks) {
  const Case cases[] = {
      {"a\nb", "text:a\nsoft\ntext:b\n"},
      {"a \nb", "text:a\nsoft\ntext:b\n"},
      {"a  \nb", "text:a\nhard\ntext:b\n"},
      {"a     \nb", "text:a\nhard\ntext:b\n"},
      {"a\\\nb", "text:a\nhard\ntext:b\n"},
      {"a\\\\\nb", "text:a\\\nsoft\ntext:b\n"},
      // A tab before the line end stays (only spaces go).
      {"a\t\nb", "text:a\t\nsoft\ntext:b\n"},
      {"a \t\nb", "text:a \t\nsoft\ntext:b\n"},
      {"*a*  \nb", "text:a\nhard\ntext:b\n"},
      {"`a  \nb`", "code:a   b\n"},
      {"a\\", "text:a\\\n"},
      {"[a  \nb](/u)", "text:a\nhard\ntext:b\n"},
  };
  check(cases);
}

// The shapes that make a naive parser quadratic still read as CommonMark says.
TEST(Inlines, HostileShapesReadAsWritten) {
  const auto labels = labels_of({"a"});
  const std::size_t n = 2000;
  EXPECT_EQ(project(testing::repeated("![[]()", n), labels), "text:" + testing::repeated("![", n) + "\n");
  EXPECT_EQ(project(std::string(n, '['), labels), "text:" + std::string(n, '[') + "\n");
  // "[a][a]" is one full reference; "[a](" a shortcut before a "(" that opens no destination.
  EXPECT_EQ(project(testing::repeated("[a]", n), labels), "text:" + std::string(n / 2, 'a') + "\n");
  EXPECT_EQ(project(testing::repeated("[a](", n), labels), "text:" + testing::repeated("a(", n) + "\n");
  EXPECT_EQ(project(testing::repeated("[b](", n), labels), "text:" + testing::repeated("[b](", n) + "\n");
  EXPECT_EQ(project(testing::repeated("<!--", n), labels), "text:" + testing::repeated("<!--", n) + "\n");
  EXPECT_EQ(project(testing::repeated("&#", n), labels), "text:" + testing::repeated("&#", n) + "\n");
  // Backtick runs of growing length, each alone: none closes.
  std::string ticks;
  for (std::size_t length = 1; length <= 60; ++length) ticks += std::string(length, '`') + " ";
  ticks.pop_back();
  EXPECT_EQ(project(ticks, labels), "text:" + ticks + "\n");
}

TEST(ReferenceDefinitions, ReportTheirLengthAndLabel) {
  struct DefinitionCase {
    std::string_view content;
    std::size_t length;  // 0: no definition
    std::string_view label;
  };
  const DefinitionCase cases[] = {
      {"[a]: /u", 7, "A"},
      {"[a]: /u\nrest", 8, "a"},
      {"[a]:/u 't'\nrest", 11, "a"},
      {"[a]:\n/u\n't'\nrest", 12, "a"},
      {"[a]: <> \"t\"  \n", 14, "a"},
      {"[a]: <b c>", 10, "a"},
      {"[ a\nb ]: /u", 11, "A B"},
      {"[a]: /u (t)", 11, "a"},
      // A title that leaves more on its line drops out; the definition ends before it.
      {"[a]: /u\n't' x", 8, "a"},
      {"[a]: /u 't' x", 0, ""},
      {"[a]: /u x", 0, ""},
      {"[a]: /u 't\nrest", 0, ""},
      {"[a]:", 0, ""},
      {"[a]:\n", 0, ""},
      {"[]: /u", 0, ""},
      {"[ \u00a0]: /u", 0, ""},
      {"[a]b: /u", 0, ""},
      {"[a[b]: /u", 0, ""},
      {"[a\\]b]: /u", 10, "a\\]b"},
      {"[a]: <b", 0, ""},
      {"[a]: (b", 0, ""},
      {"a: /u", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8::quoted(c.content));
    LinkLabels labels;
    EXPECT_EQ(parse_reference_definition(c.content, labels), c.length);
    if (!c.label.empty()) {
      EXPECT_TRUE(labels.contains(c.label));
    }
    EXPECT_EQ(labels.empty(), c.length == 0);
  }
}

TEST(ReferenceDefinitions, LabelsOfNineHundredNinetyNineCharactersAtMost) {
  LinkLabels labels;
  const std::string longest(999, 'x');
  EXPECT_GT(parse_reference_definition("[" + longest + "]: /u", labels), 0U);
  EXPECT_EQ(parse_reference_definition("[" + longest + "y]: /u", labels), 0U);
  EXPECT_EQ(project("[" + longest + "]", labels), "text:" + longest + "\n");
  EXPECT_EQ(project("[a][" + longest + "]", labels), "text:a\n");
}

// Every example of the CommonMark spec that is one paragraph of inlines, or such paragraphs
// and link reference definitions separated by blank lines, with the lines handed over as the
// block parser hands them over.
bool consists_of(std::string_view line, char c, std::size_t at_least) {
  std::size_t count = 0;
  for (const char x : line) {
    if (x == c) {
      ++count;
    } else if (x != ' ' && x != '\t') {
      return false;
    }
  }
  return count >= at_least;
}

// A line that may start an HTML block: a start condition of kinds 1 to 6, or a line that is one
// tag (kind 7; judged loosely, which only leaves out more examples).
bool starts_html_block(std::string_view rest) {
  if (rest.size() < 2 || rest[0] != '<') return false;
  if (rest[1] == '!' || rest[1] == '?') return true;
  std::size_t i = rest[1] == '/' ? 2 : 1;
  const std::size_t name_start = i;
  while (i < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[i])) || rest[i] == '-')) ++i;
  if (i == name_start || !std::isalpha(static_cast<unsigned char>(rest[name_start]))) return false;
  if (i < rest.size() && rest[i] != ' ' && rest[i] != '\t' && rest[i] != '>' && rest[i] != '/') return false;
  std::string name(rest.substr(name_start, i - name_start));
  for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  static const std::set<std::string, std::less<>> BLOCK_NAMES = {
      "address", "article", "aside", "base", "basefont", "blockquote", "body", "caption", "center", "col",
      "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure",
      "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hr",
      "html", "iframe", "legend", "li", "link", "main", "menu", "menuitem", "nav", "noframes", "ol",
      "optgroup", "option", "p", "param", "search", "section", "summary", "table", "tbody", "td", "tfoot",
      "th", "thead", "title", "tr", "track", "ul", "pre", "script", "style", "textarea"};
  if (BLOCK_NAMES.contains(name)) return true;
  const std::string_view trimmed = rest.substr(0, rest.find_last_not_of(" \t") + 1);
  return trimmed.back() == '>' && std::ranges::count(trimmed, '<') == 1 && std::ranges::count(trimmed, '>') == 1;
}

// Whether a line of the example could be anything but paragraph text or a definition.
bool has_block_structure(std::string_view markdown) {
  std::size_t start = 0;
  bool paragraph_start = true;
  while (start < markdown.size()) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    const std::string_view line = markdown.substr(start, end - start);
    start = end + 1;
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos) {
      paragraph_start = true;
      continue;
    }
    if (paragraph_start && (indent >= 4 || line[indent] == '\t')) return true;
    paragraph_start = false;
    const std::string_view rest = line.substr(indent);
    const char c = rest.front();
    if (c == '>' || rest.starts_with("```") || rest.starts_with("~~~") || starts_html_block(rest)) return true;
    const std::size_t hashes = rest.find_first_not_of('#');
    if (hashes >= 1 && hashes <= 6 && (hashes == std::string_view::npos || rest[hashes] == ' ' || rest[hashes] == '\t')) {
      return true;
    }
    if (consists_of(rest, '=', 1) || consists_of(rest, '-', 1) || consists_of(rest, '*', 3) ||
        consists_of(rest, '_', 3)) {
      return true;
    }
    if ((c == '-' || c == '+' || c == '*') && (rest.size() == 1 || rest[1] == ' ' || rest[1] == '\t')) return true;
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits > 0 && digits <= 9 && digits != std::string_view::npos && (rest[digits] == '.' || rest[digits] == ')')) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> paragraphs_of(std::string_view markdown) {
  std::vector<std::string> paragraphs;
  std::string current;
  std::size_t start = 0;
  while (start < markdown.size()) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(start, end - start);
    start = end + 1;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
      if (!current.empty()) paragraphs.push_back(std::move(current));
      current.clear();
      continue;
    }
    if (!current.empty()) current += '\n';
    current += line.substr(first);
  }
  if (!current.empty()) paragraphs.push_back(std::move(current));
  for (auto& p : paragraphs) p.erase(p.find_last_not_of(" \t") + 1);
  return paragraphs;
}

std::string expected_projection(simdjson::dom::array events) {
  std::string out;
  bool last_was_text = false;
  for (const auto event : events) {
    simdjson::dom::array fields = event.get_array();
    const std::string_view kind = fields.at(0).get_string();
    if (kind == "text") {
      const std::string_view text = fields.at(1).get_string();
      if (text.empty()) continue;
      if (!last_was_text) out += "text:";
      out += text;
      last_was_text = true;
      continue;
    }
    if (last_was_text) out += "\n";
    last_was_text = false;
    if (kind == "code") {
      out += "code:" + std::string(fields.at(1).get_string().value()) + "\n";
    } else if (kind == "softbreak") {
      out += "soft\n";
    } else if (kind == "hardbreak") {
      out += "hard\n";
    } else {
      out += "block event\n";
    }
  }
  if (last_was_text) out += "\n";
  return out;
}

TEST(Inlines, CommonMarkParagraphExamples) {
  QEL_SKIP_WITHOUT_TESTDATA("markdown/commonmark-0.31.2.json");
  const auto file = testing::testdata_dir() / "markdown" / "commonmark-0.31.2.json";
  simdjson::padded_string json;
  ASSERT_EQ(simdjson::padded_string::load(file.string()).get(json), simdjson::SUCCESS);
  simdjson::dom::parser parser;
  simdjson::dom::array vectors;
  ASSERT_EQ(parser.parse(json).get_array().get(vectors), simdjson::SUCCESS);
  int run = 0;
  int passed = 0;
  std::string failures;
  for (const auto vector : vectors) {
    const std::string_view name = vector["name"].get_string();
    const std::string_view markdown = vector["markdown"].get_string();
    if (has_block_structure(markdown)) continue;
    const std::string want = expected_projection(vector["events"].get_array());
    if (want.find("block event") != std::string::npos) continue;
    // Definitions first (they apply above them), then each paragraph's inlines.
    LinkLabels labels;
    std::vector<std::string_view> contents;
    const auto paragraphs = paragraphs_of(markdown);
    for (const auto& paragraph : paragraphs) {
      std::string_view rest = paragraph;
      while (const std::size_t length = parse_reference_definition(rest, labels)) rest.remove_prefix(length);
      if (!rest.empty()) contents.push_back(rest);
    }
    Projection got;
    for (const auto content : contents) got.parse(content, labels);
    ++run;
    if (got.str() == want) {
      ++passed;
    } else {
      failures += std::string(name) + ": " + utf8::quoted(markdown) + "\n  want " + utf8::quoted(want) + "\n  got  " +
                  utf8::quoted(got.str()) + "\n";
    }
  }
  std::cout << "CommonMark paragraph examples: " << passed << " of " << run << " pass\n";
  EXPECT_EQ(failures, "");
  EXPECT_GT(run, 0);
}

}  // namespace
}  // namespace qel::markdown::detail

// Stand-in until the inline parser lands: content as one text, no definitions.
#include "platform/markdown/inlines.hpp"
namespace qel::markdown::detail {
// Each call inserts the label exactly as written, without normalising it.
void LinkLabels::add(std::string_view label) { labels_.emplace(label); }
bool LinkLabels::contains(std::string_view label) const { return labels_.contains(std::string(label)); }
// Always returns 0, so no content is ever taken as a reference definition.
std::size_t parse_reference_definition(std::string_view, LinkLabels&) { return 0; }
// Sends each line of `content` as one Text event, with a SoftBreak between lines. For example,
// "a\nb" gives Text "a", SoftBreak, Text "b", and an empty line gives an empty Text.
void InlineParser::parse(std::string_view content, EventSink sink, void* context) {
  std::size_t start = 0;
  for (;;) {
    const auto nl = content.find('\n', start);
    // On the last line `nl` is npos, so `nl - start` wraps around; substr clamps it to the rest of
    // the content.
    sink(context, Event{Ev::Text, 0, content.substr(start, nl - start)});
    if (nl == std::string_view::npos) break;
    sink(context, Event{Ev::SoftBreak, 0, {}});
    start = nl + 1;
  }
}
}

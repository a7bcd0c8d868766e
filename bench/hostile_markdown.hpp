#pragma once
// Markdown of the shapes that drive a parser into its quadratic or memory-hungry corners, design
// and arrow documents among them, and an ordinary design document to compare them with. Each is
// built to about `bytes`.
#include <cstddef>
#include <string>
#include <string_view>

namespace qel::bench {

// An arrow document whose one References item is `![[]()` repeated.
std::string arrow_doc_of_images(std::size_t bytes);
// A design document of one line: `- ` nested half of it deep, then "deep", then `[` repeated.
std::string design_doc_of_nested_items(std::size_t bytes);
// A design document whose decisions table has one body row of "`| " repeated.
std::string design_doc_of_code_pipes(std::size_t bytes);
// A design document whose decisions table has a header of 2,000 columns and one-cell rows.
std::string design_doc_of_wide_table(std::size_t bytes);
// A design document whose sections each hold six small tables, every one followed by a code
// block, repeated to size.
std::string design_doc_of_tables_and_fences(std::size_t bytes);

// Shapes that either kind of document may hold.
//
// `[a]: <...>` whose destination is half the text, then `[a] ` repeated.
std::string uses_of_one_long_definition(std::size_t bytes);
// Lines of `[x](y)`, one paragraph.
std::string lines_of_links(std::size_t bytes);
// Lines of `](` and of `[` in turn, one paragraph.
std::string lines_of_closers_and_openers(std::size_t bytes);
// `unit` repeated, as one line: `[`, `*a **`, `*_`, `**__`, `<`, `<a`, `&#`, `>` ...
std::string one_line_of(std::string_view unit, std::size_t bytes);
// Runs of backticks of lengths 1 to k in turn, each run followed by a letter; k is chosen so the
// text holds about four rounds, so that most runs find their closing run a quarter of the text on.
std::string growing_backtick_runs(std::size_t bytes);
// Lines of `>` 5,000 times then `a`: each line opens (or continues) 5,000 block quotes.
std::string deep_quote_lines(std::size_t bytes);
// Lines of `- ` 5,000 times then `a`: each line closes the last line's 5,000 list items and opens
// as many.
std::string deep_item_lines(std::size_t bytes);
// Lines `- a`, each indented two columns more than the last: every line nests one list item
// deeper, down to the end of the text.
std::string staircase_items(std::size_t bytes);
// `[a]: /u` defined again on every line, then one use `[a]`.
std::string definitions_of_one_label(std::size_t bytes);

// A design document as people write them: headings, prose with markup, lists, code blocks and a
// decisions table that takes about half of it.
std::string ordinary_design_doc(std::size_t bytes);

}  // namespace qel::bench

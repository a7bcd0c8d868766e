#pragma once
// GFM's tables, read by md4c as Debian ships it. Internal to the markdown readers.
//
// md4c's tables differ from GFM's where it is stricter, more lenient or unbounded:
//  1. a delimiter cell needs three characters ("---", ":-:") where one "-" is enough;
//  2. a table's header must be the first line of its paragraph, where GFM also takes the last
//     line of paragraph text ("Options:" and then the table, without a blank line between);
//  3. a table runs to the next blank line or container, where GFM also ends it at a heading, a
//     code fence, an HTML block or indented code, which md4c would read as more rows;
//  4. a header with another number of cells than the delimiter row still makes a table;
//  5. a table may be of any width, every body row padded to it, so a wide header over many short
//     rows costs their product.
// gfm_tables() rewrites a copy of the text so that md4c reads GFM's tables: short delimiter rows
// widened; a blank line put before a header that follows paragraph text, and before a block that
// follows a table; a backslash before the last cell of a delimiter row under a header of another
// width, or of more than MAX_TABLE_COLUMNS cells, which then is no delimiter row at all (read as
// text, or as a body row's cells past its table's width, it shows what it showed before).
// What stays md4c's: a pipe inside a code span splits no cell (GFM splits it unless escaped),
// and indented code after a table inside a list or blockquote stays rows.
//
// Where a paragraph and a table are, only md4c knows, so it is asked: the text is parsed up to a
// few times before the final pass, and only while the last pass changed something.
#include <cstddef>
#include <string>
#include <string_view>

namespace qel::markdown {

inline constexpr std::size_t MAX_TABLE_COLUMNS = 128;

// The text md4c should read for `text` with its tables extension on: `text` itself when nothing
// needs rewriting, otherwise a view of `storage`, which then holds the rewritten copy.
[[nodiscard]] std::string_view gfm_tables(std::string_view text, std::string& storage);

}  // namespace qel::markdown

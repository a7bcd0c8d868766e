#pragma once
// Design and arrow documents of the shapes that drive a markdown parser into its quadratic
// corners, and an ordinary design document to compare them with. Each is built to about `bytes`.
#include <cstddef>
#include <string>

namespace qel::bench {

// An arrow document whose one References item is `![[]()` repeated.
std::string arrow_doc_of_images(std::size_t bytes);
// A design document of one line: `- ` nested half of it deep, then "deep", then `[` repeated.
std::string design_doc_of_nested_items(std::size_t bytes);
// A design document whose decisions table has one body row of "`| " repeated.
std::string design_doc_of_code_pipes(std::size_t bytes);
// A design document whose decisions table has a header of 2,000 columns and one-cell rows.
std::string design_doc_of_wide_table(std::size_t bytes);
// A design document as people write them: headings, prose with markup, lists, code blocks and a
// decisions table that takes about half of it.
std::string ordinary_design_doc(std::size_t bytes);

}  // namespace qel::bench

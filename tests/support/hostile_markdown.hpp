#pragma once
// Markdown documents that drive a parser with quadratic corners into minutes of work, or
// gigabytes of memory, for the tests that a load of them stays quick: the shapes of a report
// against the document readers, each well past the size at which the old parser took seconds.
#include <cstddef>
#include <string>
#include <string_view>

namespace qel::testing {

// `unit` written `times` times.
[[nodiscard]] std::string repeated(std::string_view unit, std::size_t times);

// An arrow document: one HLD item of `![[]()` 350 000 times (2 MB); it reads as "![" repeated.
[[nodiscard]] std::string arrow_doc_of_images();
// One line: `- ` 160 000 times, "deep", `[` 160 000 times (a design or an arrow document).
[[nodiscard]] std::string nested_items_then_brackets();
// A design document whose decisions table has one body row of "`| " 80 000 times.
[[nodiscard]] std::string design_doc_of_code_pipes();
// A design document whose decisions table has a header of 2 000 columns over `rows` rows of "x".
[[nodiscard]] std::string design_doc_of_wide_table(std::size_t rows);

}  // namespace qel::testing

#pragma once
// Link labels as the reader compares them. Internal to the reader.
#include <string>
#include <string_view>

namespace qel::markdown::detail {

// Writes into `out` the form under which `label` (the text between the brackets, as written)
// matches: as the reference JavaScript implementation has it, so that the shared vectors hold.
// Trimmed of JavaScript's white space (which includes U+00A0 and U+FEFF), runs of spaces, tabs and
// line ends made one blank, every character through its lower-then-upper case mapping. Bytes that
// are no character are kept. Empty when the label is blank, which defines nothing.
void normalize_label(std::string_view label, std::string& out);

}  // namespace qel::markdown::detail

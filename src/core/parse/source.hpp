#pragma once
// "@spec" citations: which spec ids a line, a file and a whole repository cite.
//
// A line cites when "@spec" stands on it followed by a non-word character or the line's end;
// it then cites every id-shaped word on it (before the keyword too) that holds an ASCII digit.
// Word characters are Unicode's: alphabetic, marks, decimal digits, connector punctuation and
// the two join controls, so 'ÉAUTH-1' or 'AUTH-1é' hold no id and '@spec_v2' is no keyword.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/ids.hpp"
#include "core/model/records.hpp"

namespace qel {

// One cited id and its byte span [start, end) in the line.
struct CitedSpecId {
  SpecId id;
  std::size_t start;
  std::size_t end;
};

// The ids a line cites, in line order, repeats included. `line` is UTF-8 without its line end;
// a line that is not valid UTF-8 cites nothing. Any thread; never fails.
[[nodiscard]] std::vector<CitedSpecId> find_spec_ids_in_line(std::string_view line);

// The kind of a citing file, from its path alone (every component counts, folders above the
// repository root included):
//  - extension "md", "yml" or "yaml": Doc when the path holds both a "specs" and a "docs"
//    component, else Other;
//  - a "tests" or "test" component: Test;
//  - a file name holding ".test.", ".spec." or "_test.", or beginning with "test_": Test;
//  - extension c, h, rs, ts, js, py, go, rb, kt, cs, tsx, jsx, cpp, hpp, java, scala or swift: Source;
//  - anything else: Other.
// Names and extensions compare exactly, case-sensitively.
[[nodiscard]] CitationKind citation_kind(const std::filesystem::path& path);

// Appends the citations of one file's whole text, lines numbered from 1 by the line rule.
void scan_file_citations(std::string_view text, const std::filesystem::path& path, std::vector<Citation>& out);

// Calls each(index, line, ids) for every line of `text` that cites, in order: its 0-based index
// by the line rule, the line without its line end, and the ids find_spec_ids_in_line finds on it
// (never none; the callee may take them). Lines without the keyword are skipped unread.
void for_each_citing_line(std::string_view text,
                          const std::function<void(std::size_t index, std::string_view line,
                                                   std::vector<CitedSpecId>& ids)>& each);

// Every citation of the regular files below `root` that the walk admits (hidden entries and
// ignore rules skip files; links are not followed) and that are valid UTF-8, in walk order, then
// line order, then position. Whatever cannot be walked or read is passed over; never fails.
// Files are read and scanned on a few threads; the list is the same as one thread would build.
// Once `stop` is requested it returns soon, with a list that is then incomplete.
[[nodiscard]] std::vector<Citation> collect_citations(const std::filesystem::path& root,
                                                      std::stop_token stop = {});

// Reads one file for collect_citations: in chunks, so memory stays bounded whatever the file's
// size, with the same result as reading the file whole and calling scan_file_citations. Only a
// line that cites is ever held whole; longer lines without the keyword are skipped through.
class CitationFileScanner {
 public:
  struct Limits {
    std::size_t chunk = std::size_t{256} << 10;     // bytes per read
    std::size_t long_line = std::size_t{1} << 20;   // a line beyond this is no longer buffered
  };

  CitationFileScanner() : CitationFileScanner(Limits{}) {}
  explicit CitationFileScanner(Limits limits);

  // Appends the file's citations, which share `path`, and returns true; returns false and
  // appends nothing when the file cannot be opened or read or is not valid UTF-8 as a whole.
  bool scan(std::filesystem::path path, std::vector<Citation>& out);

 private:
  Limits limits_;
  std::unique_ptr<char[]> buffer_;
  std::string line_;
  std::vector<std::pair<SpecId, std::size_t>> found_;
};

}  // namespace qel

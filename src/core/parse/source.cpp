#include "core/parse/source.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/base/utf8.hpp"
#include "platform/walk/reader.hpp"
#include "platform/walk/walk.hpp"

namespace qel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view KEYWORD = "@spec";

// Line counting runs over nearly every byte of a file that cites, so it goes eight bytes at a time.
std::size_t count_newlines(std::string_view s) {
  constexpr std::uint64_t NL = 0x0A0A0A0A0A0A0A0AULL;
  constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
  std::size_t n = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const std::uint64_t x = w ^ NL;  // a zero byte where w had "\n"
    const std::uint64_t t = ~(((x & LOW7) + LOW7) | x | LOW7) >> 7;  // 1 in each byte that was zero
    n += static_cast<std::size_t>((t * 0x0101010101010101ULL) >> 56);  // sum of the bytes (portable popcount)
  }
  for (; i < s.size(); ++i) n += s[i] == '\n';
  return n;
}

bool has_ascii_digit(std::string_view s) {
  return std::ranges::any_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Calls emit(id, line number) for each citation in `text`, whose lines are all whole: each ends
// in "\n" except perhaps the last, which then ends the file. Only the lines around a keyword
// candidate are looked at, and lines are counted only up to there. Returns the number of the line
// just past `text` when asked to count through to the end.
template <class Emit>
std::size_t scan_lines(std::string_view text, std::size_t first_line, bool count_to_end, Emit&& emit) {
  std::size_t line_no = first_line;
  std::size_t counted = 0;  // newlines before this offset are in line_no
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(KEYWORD, pos)) != std::string_view::npos;) {
    const std::size_t before = text.rfind('\n', hit);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t nl = text.find('\n', hit);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    line_no += count_newlines(text.substr(counted, start - counted));
    counted = start;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    for (CitedSpecId& c : find_spec_ids_in_line(line)) emit(std::move(c.id), line_no);
    pos = end == text.size() ? end : end + 1;
  }
  if (count_to_end) line_no += count_newlines(text.substr(counted));
  return line_no;
}

bool is_source_extension(std::string_view ext) {
  static constexpr std::string_view LIST[] = {"c",   "h",   "rs",  "ts",  "js",  "py",   "go",    "rb",   "kt",
                                              "cs",  "tsx", "jsx", "cpp", "hpp", "java", "scala", "swift"};
  return std::ranges::find(LIST, ext) != std::end(LIST);
}

}  // namespace

std::vector<CitedSpecId> find_spec_ids_in_line(std::string_view line) {
  std::vector<CitedSpecId> out;
  if (!AT_SPEC_KEYWORD_RE().is_match(line)) return out;
  const regex::Regex& ids = SPEC_ID_IN_TEXT_RE();
  for (std::size_t pos = 0; auto m = ids.find(line, pos);) {
    const regex::Span span = m->whole();
    pos = span.end;
    const std::string_view word = span.in(line);
    if (!has_ascii_digit(word)) continue;
    if (auto id = spec_id_new(word)) out.push_back(CitedSpecId{std::move(*id), span.start, span.end});
  }
  return out;
}

CitationKind citation_kind(const fs::path& path) {
  bool specs = false, docs = false, test_folder = false;
  std::string_view name;
  bool has_name = false;
  for (const fs::path& part : path) {
    const std::string& s = part.native();
    // Roots, drive prefixes, "." and the empty piece after a trailing separator are not names,
    // and do not end the path either; ".." leaves it without a file name.
    if (part.has_root_name() || part.has_root_directory() || s.empty() || s == ".") continue;
    if (s == "..") {
      has_name = false;
      continue;
    }
    name = s;
    has_name = true;
    specs = specs || s == "specs";
    docs = docs || s == "docs";
    test_folder = test_folder || s == "tests" || s == "test";
  }
  std::string_view ext;
  bool has_ext = false;
  if (has_name) {
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
      ext = name.substr(dot + 1);
      has_ext = utf8::is_valid(ext);
    }
  }
  if (has_ext && (ext == "md" || ext == "yml" || ext == "yaml")) {
    return specs && docs ? CitationKind::Doc : CitationKind::Other;
  }
  if (test_folder) return CitationKind::Test;
  if (has_name && utf8::is_valid(name) &&
      (name.find(".test.") != std::string_view::npos || name.find(".spec.") != std::string_view::npos ||
       name.find("_test.") != std::string_view::npos || name.ends_with("_test.go") || name.starts_with("test_"))) {
    return CitationKind::Test;
  }
  if (has_ext && is_source_extension(ext)) return CitationKind::Source;
  return CitationKind::Other;
}

void scan_file_citations(std::string_view text, const fs::path& path, std::vector<Citation>& out) {
  const CitationKind kind = citation_kind(path);
  scan_lines(text, 1, false, [&](SpecId&& id, std::size_t line) {
    out.push_back(Citation{std::move(id), path, line, kind});
  });
}

std::vector<Citation> collect_citations(const fs::path& root) {
  std::vector<Citation> out;
  CitationFileScanner scanner;
  walk::Walker walker(root);
  while (auto item = walker.next()) {
    if (!item->has_value() || (*item)->type != walk::FileType::File) continue;
    (void)scanner.scan((*item)->path, out);
  }
  return out;
}

CitationFileScanner::CitationFileScanner(Limits limits) : limits_(limits) {
  limits_.chunk = std::max<std::size_t>(limits_.chunk, 1);
}

// The buffer holds the bytes from the start of the current, unfinished line onwards. A line that
// grows past long_line is let go ("skipped through"): we only remember where it began and whether
// the keyword occurs in it, and read it once more, whole, if it does.
bool CitationFileScanner::scan(const fs::path& path, std::vector<Citation>& out) {
  auto file = walk::FileReader::open(path);
  if (!file) return false;
  found_.clear();
  auto emit = [this](SpecId&& id, std::size_t line) { found_.emplace_back(std::move(id), line); };

  const std::size_t chunk = limits_.chunk;
  if (buffer_.size() < limits_.long_line + chunk + 1) buffer_.resize(limits_.long_line + chunk + 1);
  char* const buf = buffer_.data();
  utf8::StreamValidator utf8;
  std::size_t held = 0;         // bytes in buf
  std::uint64_t held_at = 0;    // file offset of buf[0]
  std::uint64_t read_to = 0;    // file offset past the last byte read
  std::size_t line_no = 1;      // number of the line that starts at buf[0] (or was skipped through)
  bool skipping = false;
  bool skipped_hit = false;
  std::uint64_t skipped_start = 0;
  std::string tail;  // the last bytes of a skipped line, for a keyword cut by a chunk boundary

  // Reads a skipped line [start, end) again, whole, and scans it.
  auto rescan = [&](std::uint64_t start, std::uint64_t end, bool ends_in_newline) {
    line_.resize(static_cast<std::size_t>(end - start));
    for (std::size_t got = 0; got < line_.size();) {
      auto n = file->read_at(start + got, line_.data() + got, line_.size() - got);
      if (!n || *n == 0) return false;
      got += *n;
    }
    std::string_view line = line_;
    if (ends_in_newline && line.ends_with('\r')) line.remove_suffix(1);
    for (CitedSpecId& c : find_spec_ids_in_line(line)) emit(std::move(c.id), line_no);
    return true;
  };
  auto keep_tail = [&](std::string_view more) {
    tail += more.substr(more.size() - std::min<std::size_t>(more.size(), KEYWORD.size() - 1));
    if (tail.size() >= KEYWORD.size()) tail.erase(0, tail.size() - (KEYWORD.size() - 1));
  };

  while (true) {
    auto n = file->read(buf + held, chunk);
    if (!n) return false;
    if (*n == 0) break;
    std::string_view fresh(buf + held, *n);
    if (!utf8.feed(fresh)) return false;
    read_to += *n;

    std::size_t new_from = held;
    if (skipping) {
      const std::size_t nl = fresh.find('\n');
      const std::string_view part = fresh.substr(0, nl);
      if (!skipped_hit) {
        const std::string joint = tail + std::string(part.substr(0, KEYWORD.size() - 1));
        skipped_hit = joint.find(KEYWORD) != std::string::npos || part.find(KEYWORD) != std::string_view::npos;
      }
      if (nl == std::string_view::npos) {
        keep_tail(part);
        continue;
      }
      const std::uint64_t line_end = read_to - *n + nl;
      if (skipped_hit && !rescan(skipped_start, line_end, true)) return false;
      ++line_no;
      skipping = false;
      held = *n - nl - 1;
      std::memmove(buf, fresh.data() + nl + 1, held);
      held_at = line_end + 1;
      new_from = 0;
    } else {
      held += *n;
    }

    const std::size_t last_nl = std::string_view(buf + new_from, held - new_from).rfind('\n');
    if (last_nl != std::string_view::npos) {
      const std::size_t whole = new_from + last_nl + 1;
      line_no = scan_lines(std::string_view(buf, whole), line_no, true, emit);
      held -= whole;
      std::memmove(buf, buf + whole, held);
      held_at += whole;
    }
    if (held > limits_.long_line) {
      const std::string_view line(buf, held);
      skipping = true;
      skipped_hit = line.find(KEYWORD) != std::string_view::npos;
      skipped_start = held_at;
      tail.clear();
      keep_tail(line);
      held = 0;
    }
  }
  if (!utf8.finish()) return false;
  if (skipping) {
    if (skipped_hit && !rescan(skipped_start, read_to, false)) return false;
  } else {
    scan_lines(std::string_view(buf, held), line_no, false, emit);
  }

  const CitationKind kind = citation_kind(path);
  for (auto& [id, line] : found_) out.push_back(Citation{std::move(id), path, line, kind});
  return true;
}

}  // namespace qel

#include "core/parse/source.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/parse/citation_patterns.hpp"
#include "platform/base/utf8.hpp"
#include "platform/walk/reader.hpp"
#include "platform/walk/walk.hpp"

namespace qel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view KEYWORD = "@spec";

// Line counting runs over nearly every byte of a file that cites, so it goes sixteen bytes at a
// time where SSE2 is there (every x86-64), and eight at a time elsewhere.
std::size_t count_newlines(std::string_view s) {
  std::size_t n = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (s.size() - i >= 16) {
    // Each byte lane counts up to 255 hits before the lanes are summed.
    __m128i lanes = zero;
    const std::size_t blocks = std::min<std::size_t>((s.size() - i) / 16, 255);
    for (std::size_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, nl));  // a hit is -1
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);  // two 64-bit sums of eight lanes each
    n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  constexpr std::uint64_t NL = 0x0A0A0A0A0A0A0A0AULL;
  constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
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

// A repository's list runs to hundreds of thousands of citations. Growing it fourfold rather than
// twofold halves the copying and the fresh pages each regrowth touches; capacity never written
// to costs address space, not memory.
void append_citations(std::vector<Citation>& out, std::vector<Citation>& more) {
  if (out.capacity() - out.size() < more.size()) {
    out.reserve(std::max(out.size() + more.size(), std::max<std::size_t>(1024, out.capacity() * 4)));
  }
  std::ranges::move(more, std::back_inserter(out));
}

bool has_ascii_digit(std::string_view s) {
  return std::ranges::any_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// A line handler for scan_lines that passes each cited id on to emit(id, line number).
template <class Emit>
auto citing(Emit& emit) {
  return [&emit](std::string_view line, std::size_t line_no) {
    for (CitedSpecId& c : find_spec_ids_in_line(line)) emit(std::move(c.id), line_no);
  };
}

// Calls on_line(line, line number) for each line of `text` that holds the keyword, without its
// line end; the lines of `text` are all whole: each ends in "\n" except perhaps the last, which
// then ends the file. Only the lines around a keyword candidate are looked at, and lines are
// counted only up to there. Returns the number of the line just past `text` when asked to count
// through to the end.
template <class OnLine>
std::size_t scan_lines(std::string_view text, std::size_t first_line, bool count_to_end, OnLine&& on_line) {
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
    on_line(line, line_no);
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

// ---- the two patterns, read by hand ----
//
// A backtracking engine keeps state for every repeat of the id pattern's hyphen group, so an id of
// a few thousand groups outgrows its stack; and nearly every citing line is ASCII, where the word
// characters are just [A-Za-z0-9_]. These read a line exactly as AT_SPEC_KEYWORD_RE and
// SPEC_ID_IN_TEXT_RE do, in one pass, and ask the engine only whether a non-ASCII character next
// to a keyword or an id is a word character.

bool is_ascii_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the character that starts at byte `i` of a well-formed line is a word character.
bool is_word_char_at(std::string_view line, std::size_t i) {
  if (static_cast<unsigned char>(line[i]) < 0x80) return is_ascii_word_char(line[i]);
  const auto c = utf8::decode(line, i);
  return c && WORD_CHAR_RE().is_match(line.substr(i, c->length), regex::Utf8::Valid);
}

// Whether the character that ends just before byte `i` (> 0) of a well-formed line is one.
bool is_word_char_before(std::string_view line, std::size_t i) {
  std::size_t start = i - 1;
  while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
  return is_word_char_at(line, start);
}

bool is_id_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool has_keyword(std::string_view line) {
  for (std::size_t at = line.find(KEYWORD); at != std::string_view::npos; at = line.find(KEYWORD, at + 1)) {
    const std::size_t after = at + KEYWORD.size();
    if (after == line.size() || !is_word_char_at(line, after)) return true;
  }
  return false;
}

// Where the id pattern's match starting at `start` (an upper-case letter after a non-word
// character) ends, or npos. The greedy run "HEAD-S1-...-Sk" is the longest candidate; when a word
// character follows it, the engine backtracks to the end of S(k-1), which a hyphen follows,
// and with a single segment it has nothing left to give back.
std::size_t id_end(std::string_view line, std::size_t start) {
  std::size_t i = start + 1;
  while (i < line.size() && is_id_char(line[i])) ++i;
  std::size_t previous = std::string_view::npos;
  std::size_t last = std::string_view::npos;
  while (i + 1 < line.size() && line[i] == '-' && is_id_char(line[i + 1])) {
    i += 2;
    while (i < line.size() && is_id_char(line[i])) ++i;
    previous = last;
    last = i;
  }
  if (last == std::string_view::npos) return last;
  if (last == line.size() || !is_word_char_at(line, last)) return last;
  return previous;
}

// Calls emit(line, start, end) for every match of the id pattern, leftmost first, each search
// resuming where the last match ended.
template <class Emit>
void for_each_id_word(std::string_view line, Emit&& emit) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] < 'A' || line[i] > 'Z' || (i > 0 && is_word_char_before(line, i))) continue;
    const std::size_t end = id_end(line, i);
    if (end == std::string_view::npos) continue;
    emit(line, i, end);
    i = end - 1;
  }
}

// ---- scanning files on several threads ----

// Reading and scanning the files is nearly all of a citation walk's time. The walk hands its files
// out in batches; a few threads scan them, and the walking thread takes the results back in walk
// order, so the list is exactly what one thread would build.
constexpr std::size_t FILES_PER_BATCH = 32;
// The walk runs at most this many batches ahead of the scanning; when it gets there it scans one
// batch itself. So only a few batches of paths and of results wait in memory at any time.
constexpr std::size_t BATCHES_AHEAD = 8;
// Threads that scan besides the walking one: two more reach most of the gain; more would compete
// with the rest of the load and with the editor's requests for little return.
constexpr unsigned SCAN_HELPERS = 2;

class ScanQueue {
 public:
  explicit ScanQueue(std::stop_token stop) : stop_(std::move(stop)) {}

  // Adds a batch of files in walk order, then moves the results that are ready to `out`.
  void push(std::vector<fs::path> files, CitationFileScanner& scanner, std::vector<Citation>& out) {
    std::unique_lock lock(mutex_);
    batches_.emplace_back().files = std::move(files);
    changed_.notify_one();
    while (batches_.size() - claimed_ > BATCHES_AHEAD) scan_one(lock, scanner);
    take_ready(lock, out);
  }

  // After the last push: scans what is left, alongside the helpers, and moves every result to `out`.
  // A scan that threw rethrows here, when its batch's turn comes.
  void finish(CitationFileScanner& scanner, std::vector<Citation>& out) {
    std::unique_lock lock(mutex_);
    walk_over_ = true;
    changed_.notify_all();
    while (taken_ < batches_.size()) {
      if (claimed_ < batches_.size()) {
        scan_one(lock, scanner);
      } else if (!batches_[taken_].done) {
        changed_.wait(lock);
      }
      take_ready(lock, out);
    }
  }

  // A helper's whole life: scans batches until the walk is over and none is left, or until closed.
  void help() {
    CitationFileScanner scanner;
    std::unique_lock lock(mutex_);
    while (!closed_) {
      if (claimed_ < batches_.size()) {
        scan_one(lock, scanner);
      } else if (walk_over_) {
        return;
      } else {
        changed_.wait(lock);
      }
    }
  }

  // Lets the helpers go without waiting for more work (the walking thread is leaving early).
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  struct Batch {
    std::vector<fs::path> files;
    std::vector<Citation> found;
    std::exception_ptr failure;
    bool done = false;
  };

  // Scans the oldest unclaimed batch with the lock released; its results stay in the batch.
  void scan_one(std::unique_lock<std::mutex>& lock, CitationFileScanner& scanner) {
    Batch& batch = batches_[claimed_++];  // a deque's elements stay put while it grows
    lock.unlock();
    try {
      for (fs::path& file : batch.files) {
        if (stop_.stop_requested()) break;
        (void)scanner.scan(std::move(file), batch.found);
      }
    } catch (...) {
      batch.failure = std::current_exception();
    }
    batch.files = std::vector<fs::path>();  // `= {}` would keep the capacity
    lock.lock();
    batch.done = true;
    changed_.notify_all();
  }

  void take_ready(std::unique_lock<std::mutex>& lock, std::vector<Citation>& out) {
    while (taken_ < batches_.size() && batches_[taken_].done) {
      Batch& batch = batches_[taken_++];
      lock.unlock();
      if (batch.failure) std::rethrow_exception(batch.failure);
      append_citations(out, batch.found);
      batch.found = std::vector<Citation>();
      lock.lock();
    }
  }

  std::stop_token stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> batches_;
  std::size_t claimed_ = 0;  // batches before this one are being scanned or done
  std::size_t taken_ = 0;    // batches before this one have their results in the output
  bool walk_over_ = false;
  bool closed_ = false;
};

// The helper threads of one walk; however the walk ends, they are let go and joined.
class ScanHelpers {
 public:
  explicit ScanHelpers(ScanQueue& queue) : queue_(queue) {
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned count = std::min(SCAN_HELPERS, cores > 1 ? cores - 1 : 0);
    try {
      for (unsigned i = 0; i < count; ++i) threads_.emplace_back([&queue] { queue.help(); });
    } catch (const std::system_error&) {
      // No more threads to be had: the ones there are, the walking thread included, do the work.
    }
  }
  ScanHelpers(const ScanHelpers&) = delete;
  ScanHelpers& operator=(const ScanHelpers&) = delete;
  ~ScanHelpers() { queue_.close(); }  // the threads are joined after this, as members

 private:
  ScanQueue& queue_;
  std::vector<std::jthread> threads_;
};

}  // namespace

std::vector<CitedSpecId> find_spec_ids_in_line(std::string_view line) {
  std::vector<CitedSpecId> out;
  if (line.find(KEYWORD) == std::string_view::npos) return out;
  // The patterns match nothing in a line that is not UTF-8, and the reading above relies on it.
  if (!utf8::is_valid(line) || !has_keyword(line)) return out;
  for_each_id_word(line, [&out](std::string_view text, std::size_t start, std::size_t end) {
    const std::string_view word = text.substr(start, end - start);
    if (!has_ascii_digit(word)) return;
    if (auto id = spec_id_new(word)) out.push_back(CitedSpecId{std::move(*id), start, end});
  });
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
  std::shared_ptr<const fs::path> shared;
  auto emit = [&](SpecId&& id, std::size_t line) {
    if (!shared) shared = std::make_shared<const fs::path>(path);
    out.push_back(Citation{std::move(id), shared, line, kind});
  };
  scan_lines(text, 1, false, citing(emit));
}

void for_each_citing_line(std::string_view text,
                          const std::function<void(std::size_t, std::string_view, std::vector<CitedSpecId>&)>& each) {
  scan_lines(text, 0, false, [&each](std::string_view line, std::size_t index) {
    auto ids = find_spec_ids_in_line(line);
    if (!ids.empty()) each(index, line, ids);
  });
}

std::vector<Citation> collect_citations(const fs::path& root, std::stop_token stop) {
  std::vector<Citation> out;
  CitationFileScanner scanner;
  ScanQueue queue(stop);
  ScanHelpers helpers(queue);
  std::vector<fs::path> batch;
  walk::Walker walker(root);
  while (auto item = walker.next()) {
    if (stop.stop_requested()) return out;
    if (!item->has_value() || (*item)->type != walk::FileType::File) continue;
    batch.push_back((*item)->path());
    if (batch.size() == FILES_PER_BATCH) queue.push(std::exchange(batch, {}), scanner, out);
  }
  if (!batch.empty()) queue.push(std::move(batch), scanner, out);
  queue.finish(scanner, out);
  return out;
}

CitationFileScanner::CitationFileScanner(Limits limits) : limits_(limits) {
  limits_.chunk = std::max<std::size_t>(limits_.chunk, 1);
}

// The buffer holds the bytes from the start of the current, unfinished line onwards. A line that
// grows past long_line is let go ("skipped through"): we only remember where it began and whether
// the keyword occurs in it, and read it once more, whole, if it does.
bool CitationFileScanner::scan(fs::path path, std::vector<Citation>& out) {
  auto file = walk::FileReader::open(path);
  if (!file) return false;
  found_.clear();
  auto emit = [this](SpecId&& id, std::size_t line) { found_.emplace_back(std::move(id), line); };

  const std::size_t chunk = limits_.chunk;
  // Left uninitialised: most files fill only its first pages, and only those need to be touched.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(limits_.long_line + chunk + 1);
  char* const buf = buffer_.get();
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
      line_no = scan_lines(std::string_view(buf, whole), line_no, true, citing(emit));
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
    scan_lines(std::string_view(buf, held), line_no, false, citing(emit));
  }

  if (found_.empty()) return true;
  const CitationKind kind = citation_kind(path);
  const auto shared = std::make_shared<const fs::path>(std::move(path));
  for (auto& [id, line] : found_) out.push_back(Citation{std::move(id), shared, line, kind});
  return true;
}

}  // namespace qel

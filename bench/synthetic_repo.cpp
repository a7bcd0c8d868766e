/*
 * Writes a synthetic repository to disk for the benchmarks and records what it holds in a facts
 * file at its root, so later runs can reuse the tree instead of rebuilding it. ensure_repo
 * compares the stamp stored in that file with the shape's stamp; on a mismatch it deletes the
 * folder, runs a Writer, then writes the facts. Writer draws every random choice from one
 * generator seeded with shape.seed, and run() calls its steps in a fixed order because each one
 * uses state left by the steps before it. The ids collected while writing the spec files feed
 * plan_citations, whose hot ids feed cited_id, and write_tree sizes its text from the files and
 * bytes already counted. admitted adds a file and its bytes to the facts; kept_out counts only
 * hidden files.
 */
#include "synthetic_repo.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace qel::bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* FACTS_FILE = ".qel-bench-facts";
// The number of areas is spec_files / 20, at least 1, and each area writes exactly this many spec
// files, so the count actually written is rounded down to a multiple of 20.
constexpr std::size_t SPEC_FILES_PER_AREA = 20;
constexpr std::size_t HOT_IDS = 10;

// Spelled out: GCC 12 warns falsely (-Wrestrict) on a literal + std::to_string(...).
std::string numbered(std::string_view prefix, std::size_t n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

// Creates missing parent folders first. Throws runtime_error if the open, the full write or the
// close fails; the close runs even after a short write, so the handle is released before the
// throw.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path.string());
}

// Area names such as "KALO" or "MIRE2": upper-case words, unique per area.
std::string area_word(std::size_t area) {
  // The tens digit and the units digit each pick a syllable, and any hundreds are appended as a
  // number. For example, 5 gives "KASO", 105 gives "KASO1" and 123 gives "MINU1", so no two areas
  // share a word.
  static const char* const SYLLABLES[] = {"KA", "LO", "MI", "NU", "RE", "SO", "TA", "VI", "ZE", "PO"};
  std::string word = SYLLABLES[area / 10 % 10];
  word += SYLLABLES[area % 10];
  if (area >= 100) word += std::to_string(area / 100);
  return word;
}

class Writer {
 public:
  Writer(const fs::path& root, const RepoShape& shape) : root_(root), shape_(shape), rng_(shape.seed) {
    // Building the pool is the first thing to consume random numbers, so every later draw depends
    // on it keeping its place in this order.
    build_line_pool();
  }

  RepoFacts run() {
    facts_.root = root_;
    write_git_folder();
    write_qel_documents();
    plan_citations();
    write_tree();
    write_probes();
    return facts_;
  }

 private:
  // Returns a uniform value in [0, n-1]; every caller passes a non-zero size.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // True with probability p; any p of 1 or more is always true.
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  // Files the loader is expected to read: each one adds to facts_.files and facts_.bytes.
  void admitted(const fs::path& p, std::string_view content) {
    write_file(p, content);
    ++facts_.files;
    facts_.bytes += content.size();
  }
  // Files the walk must skip: only facts_.hidden_files grows, and their bytes stay out of
  // facts_.bytes.
  void kept_out(const fs::path& p, std::string_view content) {
    write_file(p, content);
    ++facts_.hidden_files;
  }

  // ---- the QEL documents ----

  void write_qel_documents() {
    admitted(root_ / "docs/arrows/index.yaml", "schema_version: 2\n");
    const std::size_t areas = std::max<std::size_t>(1, shape_.spec_files / SPEC_FILES_PER_AREA);
    for (std::size_t a = 0; a < areas; ++a) {
      const std::string word = area_word(a);
      const fs::path area_dir = root_ / "docs/intent" / ("area-" + word);
      for (std::size_t f = 0; f < SPEC_FILES_PER_AREA; ++f) {
        std::string text = "---\nprefix: " + word + "\nowner: team " + word + "\n---\n\n# " + word + " part " +
                           std::to_string(f) + "\n\nWhat this part of the system promises, in statements that code "
                           "and tests cite.\n\n";
        std::size_t line = 9;  // 0-based index of the next line
        for (std::size_t e = 0; e < ENTRIES_PER_SPEC_FILE; ++e) {
          // Numbers run on across the files of one area: file f, entry e gets f *
          // ENTRIES_PER_SPEC_FILE + e + 1, so each id is unique within its area.
          const std::size_t n = f * ENTRIES_PER_SPEC_FILE + e + 1;
          const std::string id = word + "-" + std::to_string(n);
          const std::size_t roll = pick(20);
          // Of the 20 rolls, 12 give 'x', 5 give a blank and 3 give 'D'.
          const char marker = roll < 12 ? 'x' : roll < 17 ? ' ' : 'D';
          text += "- [";
          text += marker;
          text += "] **" + id + "**: " + sentence(60 + pick(80)) + "\n";
          ids_.push_back(id);
          // Records each id's file and 0-based line; plan_citations reads this back for
          // hot_spec_line.
          id_place_.emplace(id, std::pair(area_dir / (numbered("part", f) + "-specs.md"), line));
          ++line;
          if (e == 4) {
            text += "\nMore statements follow.\n\n";
            // The inserted text is three lines (a blank, the sentence and a blank), which keeps
            // `line` in step with the file.
            line += 3;
          }
        }
        text += "\n**LLD**: docs/llds/" + word + ".md\n\n**Implementing artifacts**:\n- `src/" + word + "/`\n";
        const fs::path path = area_dir / (numbered("part", f) + "-specs.md");
        admitted(path, text);
        ++facts_.spec_files;
        facts_.entries += ENTRIES_PER_SPEC_FILE;
        facts_.spec_bytes += text.size();
      }
      admitted(area_dir / (word + "-design.md"),
               "# Design of " + word + "\n\n## Decisions and Alternatives\n\n| Decision | Chosen | Rejected | Why |\n"
               "|---|---|---|---|\n| storage | files | database | simpler |\n| format | yaml | json [inferred] | "
               "readable |\n\n## Other\n\nText.\n");
      admitted(area_dir / "decisions" / "0001-first.md", "# Why " + word + " is split this way\n\nBecause.\n");
      admitted(root_ / "docs/arrows" / (word + ".md"),
               "# Arrow " + word + "\n\n## References\n\n### HLD\n- docs/hld.md\n\n### LLD\n- docs/llds/" + word +
                   ".md\n\n### Code\n- `src/" + word + "/`\n\n### Tests\n- tests/" + word + "\n");
      admitted(root_ / "docs/decisions" / (numbered("", 1000 + a) + "-decision.md"), "# Top decision " + word + "\n");
    }
  }

  // ---- citations ----

  void plan_citations() {
    // Spreads the hot ids across the list at index k * size / 10 + 3. For example, with 400 ids
    // they are indices 3, 43, 83 and so on up to 363.
    for (std::size_t k = 0; k < HOT_IDS; ++k) hot_.push_back(ids_[(k * ids_.size()) / HOT_IDS + 3]);
    facts_.hot_id = hot_.front();
    facts_.typical_id = ids_[ids_.size() / 2 + 7];
    // Moves one id on if the middle id is already hot, so the probe's two citations name different
    // ids.
    if (std::ranges::find(hot_, facts_.typical_id) != hot_.end()) facts_.typical_id = ids_[ids_.size() / 2 + 8];
    const auto& place = id_place_.at(facts_.hot_id);
    facts_.hot_spec_file = place.first;
    facts_.hot_spec_line = place.second;
    // A few characters of a typical id: its area and the first digits of its number.
    const std::string& typical = facts_.typical_id;
    // Keeps the id up to its hyphen plus two more characters, lower-cased. For example, "KALO-137"
    // gives "kalo-13".
    facts_.short_query = typical.substr(0, std::min(typical.size(), typical.find('-') + 3));
    for (char& c : facts_.short_query) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  // One in twenty citations goes to a handful of hot ids, one in two hundred to an id nothing defines.
  std::string cited_id() {
    // Rolls 0 to 9 (10 of 200) pick a hot id, roll 10 picks one of GONE-1 to GONE-50, and the rest
    // pick any defined id uniformly.
    const std::size_t roll = pick(200);
    if (roll < 10) return hot_[pick(hot_.size())];
    if (roll == 10) return numbered("GONE-", pick(50) + 1);
    return ids_[pick(ids_.size())];
  }

  // A citing line, the way people write them; `count` receives the ids it cites.
  std::string citation_line(std::size_t& count) {
    std::string line;
    // Cases 2 and 5 cite two ids and the other four cite one, so a citing line averages 8/6 ids;
    // write_tree depends on that ratio.
    switch (pick(6)) {
      case 0: line = "// @spec " + cited_id(); count += 1; break;
      case 1: line = "    /// @spec " + cited_id(); count += 1; break;
      case 2: line = "# implements @spec: " + cited_id() + ", " + cited_id(); count += 2; break;
      case 3: line = "  * @spec " + cited_id() + " \u2014 covers the naïve größe case"; count += 1; break;
      case 4: line = "    // see READ-ONLY and @spec " + cited_id(); count += 1; break;
      default: line = "        assert(check()); // @spec " + cited_id() + " @spec " + cited_id(); count += 2; break;
    }
    // One line in ten ends in CRLF, here and in the pool.
    line += pick(10) == 0 ? "\r\n" : "\n";
    return line;
  }

  // ---- file contents ----

  void build_line_pool() {
    static const char* const WORDS[] = {"let",    "value",  "config", "return", "result", "match",  "self",
                                        "parse",  "index",  "async",  "await",  "buffer", "string", "error",
                                        "naïve",  "größe",  "中文",     "données", "struct", "impl",   "vector",
                                        "option", "handle", "spec",   "ids",    "walker", "ignore", "line"};
    static const char* const PREFIXES[] = {"", "    ", "        ", "// ", "    // ", "# ", "  * "};
    // The pool holds 4096 lines of 3 to 14 words. Three rolls in 120 append a near miss, so that
    // the scanner sees "@" words that must not count as citations.
    for (int i = 0; i < 4096; ++i) {
      std::string line = PREFIXES[pick(std::size(PREFIXES))];
      const std::size_t n = 3 + pick(12);
      for (std::size_t w = 0; w < n; ++w) {
        if (w > 0) line += ' ';
        line += WORDS[pick(sizeof WORDS / sizeof *WORDS)];
      }
      // Near misses: an "@" word that is not the keyword, and id-shaped words without a digit.
      switch (pick(120)) {
        case 0: line += " @param name the user's email@example.com"; break;
        case 1: line += " see the @specimen of READ-ONLY"; break;
        case 2: line += " @spec_v2 is not a keyword"; break;
        default: break;
      }
      line += pick(10) == 0 ? "\r\n" : "\n";
      pool_.push_back(std::move(line));
    }
    words_ = std::vector<std::string>(std::begin(WORDS), std::end(WORDS));
  }

  std::string sentence(std::size_t size) {
    // Appends words until the text reaches `size`, so the result is at least size + 1 bytes once
    // the period is added.
    std::string out = "The system shall";
    while (out.size() < size) out += " " + words_[pick(words_.size())];
    return out + ".";
  }

  // Text of about `size` bytes from whole lines, citing at the tree's rate; adds what it cites to `count`.
  std::string text(std::size_t size, std::size_t& count) {
    std::string out;
    out.reserve(size + 256);
    // Adds whole lines until `size` is reached, so the output can overshoot by one pool line plus
    // one citing line.
    while (out.size() < size) {
      const std::string& line = pool_[pick(pool_.size())];
      out += line;
      // The chance grows with the line's length, so citing lines come at about cite_rate_ per byte
      // whatever the line lengths. cite_rate_ stays 0 until write_tree sets it, and every call of
      // text() comes after that point.
      if (chance(static_cast<double>(line.size()) * cite_rate_)) out += citation_line(count);
    }
    return out;
  }

  std::string binary(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
      // Each 64-bit draw fills eight bytes, lowest byte first; the last draw is cut short when
      // size is not a multiple of 8.
      const std::uint64_t r = rng_();
      for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(r >> (8 * k));
    }
    return out;
  }

  // One long line, as bundlers write it; some cite near their end.
  std::string minified(std::size_t size, std::size_t& count) {
    std::string out;
    out.reserve(size + 64);
    static const char* const BITS[] = {"function(a,b){return a+b}", ";var x=", "\"str\"", ",{k:1,v:[2,3]}", "@media "};
    while (out.size() < size) out += BITS[pick(std::size(BITS))];
    // Half of the bundles end in one citation inside a block comment.
    if (pick(2) == 0) {
      out += "/* @spec " + cited_id() + " */";
      ++count;
    }
    out += '\n';
    return out;
  }

  // ---- the tree ----

  void write_git_folder() {
    write_file(root_ / ".git" / "HEAD", "ref: refs/heads/main\n");
    // The *.bak pattern here is what the old.rs.bak files in write_tree are counted as kept out
    // by.
    write_file(root_ / ".git" / "info" / "exclude", "*.bak\n");
    for (int i = 0; i < 50; ++i) kept_out(root_ / ".git" / "objects" / std::to_string(i) / "obj", binary(4096));
    admitted(root_ / ".gitignore", "target/\n*.log\nnode_modules/\n");
    admitted(root_ / ".ignore", "vendor/\n");
  }

  void write_tree() {
    // At this point facts_.files holds the QEL documents and the two ignore files.
    const std::size_t docs = facts_.files;  // written so far: the QEL documents and the ignore files
    // Blobs take a quarter of the byte budget at one per 1000 files, and bundles take a twentieth
    // at one per 2000 files. Each count is at least 1, so 600 files give one of each.
    const std::size_t blob_count = std::max<std::size_t>(1, shape_.files / 1000);
    const std::size_t blob_size = shape_.bytes / 4 / blob_count;
    const std::size_t mini_count = std::max<std::size_t>(1, shape_.files / 2000);
    const std::size_t mini_size = shape_.bytes / 20 / mini_count;
    const std::size_t fixed = docs + blob_count + mini_count + 4;  // README, Cargo.toml and the two probes
    // If the fixed files leave fewer than 11 slots, 10 text files are written anyway.
    const std::size_t text_count = shape_.files > fixed + 10 ? shape_.files - fixed : 10;
    // The min keeps the subtraction from wrapping when blobs, bundles and documents already exceed
    // the budget.
    const std::size_t text_bytes =
        shape_.bytes - std::min(shape_.bytes, blob_size * blob_count + mini_size * mini_count + facts_.bytes);
    const std::size_t text_mean = std::max<std::size_t>(200, text_bytes / text_count);
    // Bytes of pool text between citing lines, so that the whole tree cites about shape_.citations times.
    const double ids_per_line = 8.0 / 6.0;
    // Gives citing lines per byte of text, counting the big document. For example, 10,000
    // citations over 40 MB is 10000 / 1.333 / 40e6, about 1.9e-4, so a pool line of about 60 bytes
    // cites roughly once in 90.
    cite_rate_ = static_cast<double>(shape_.citations) / ids_per_line /
                 static_cast<double>(text_mean * text_count + BIG_DOCUMENT_BYTES);

    std::size_t& cited = facts_.citations;
    std::size_t ignored_cites = 0;  // written where the walk never reads
    admitted(root_ / "README.md", text(2000, cited));
    admitted(root_ / "Cargo.toml", text(500, cited));
    for (std::size_t i = 0; i < blob_count; ++i) {
      admitted(root_ / "assets" / (numbered("blob", i) + ".bin"), binary(blob_size));
    }
    for (std::size_t i = 0; i < mini_count; ++i) {
      admitted(root_ / "web" / "dist" / (numbered("bundle", i) + ".min.js"), minified(mini_size, cited));
    }

    static const char* const TOPS[] = {"src", "tests", "docs/specs", "web/src", "tools", "crates/core/src", "crates/lsp/src"};
    static const char* const EXTS[] = {".rs", ".ts", ".py", ".go", ".c", ".md", ".yaml", ".txt", ".java", ".cpp"};
    std::size_t written = 0;
    // Keeps making folders until text_count files are written; the folder index also decides which
    // ignore cases a folder gets.
    for (std::size_t folder = 0; written < text_count; ++folder) {
      // Folders two to four levels below a top folder, about forty files each.
      fs::path dir = root_ / TOPS[folder % std::size(TOPS)];
      const std::size_t depth = 2 + pick(3);
      for (std::size_t d = 0; d < depth; ++d) dir /= numbered("m", pick(6));
      dir /= numbered("f", folder);
      // Puts 20 to 60 files in each folder, capped by how many are still owed.
      const std::size_t here = std::min<std::size_t>(text_count - written, 20 + pick(41));
      for (std::size_t k = 0; k < here; ++k) {
        // Sizes spread from a tenth to twice the mean.
        const std::size_t size = text_mean / 10 + pick(text_mean * 19 / 10 + 1);
        admitted(dir / (numbered("file", k) + EXTS[pick(std::size(EXTS))]), text(size, cited));
      }
      written += here;
      // What the walk must keep out: build output, logs, nested ignore files, caches, hidden folders.
      if (folder % 10 == 0) {
        for (int k = 0; k < 20; ++k) kept_out(dir / "target" / "debug" / (numbered("o", k) + ".rs"), text(text_mean, ignored_cites));
        kept_out(dir / "run.log", text(text_mean, ignored_cites));
        kept_out(dir / "old.rs.bak", text(text_mean, ignored_cites));
      }
      if (folder % 15 == 0) {
        kept_out(dir / ".gitignore", "*.tmp\n!keep.tmp\ngenerated/\n");
        for (int k = 0; k < 5; ++k) kept_out(dir / (numbered("scratch", k) + ".tmp"), text(text_mean, ignored_cites));
        for (int k = 0; k < 3; ++k) kept_out(dir / "sub" / "generated" / (numbered("g", k) + ".rs"), text(text_mean, ignored_cites));
        // Stays admitted through the negated !keep.tmp line in the nested ignore file, so its
        // citations count.
        admitted(dir / "keep.tmp", text(1000, cited));
      }
      if (folder % 25 == 0) {
        for (int k = 0; k < 10; ++k) kept_out(dir / ".cache" / numbered("c", k), text(text_mean, ignored_cites));
        for (int k = 0; k < 10; ++k) kept_out(dir / "node_modules" / "pkg" / (numbered("i", k) + ".js"), text(text_mean, ignored_cites));
      }
    }
    // Kept out by the root .ignore file written in write_git_folder.
    for (int k = 0; k < 50; ++k) kept_out(root_ / "vendor" / "lib" / (numbered("v", k) + ".c"), text(text_mean, ignored_cites));
  }

  void write_probes() {
    std::size_t& cited = facts_.citations;
    std::string big = "// The document an editor keeps open while its user types.\n";
    for (int k = 1; k <= 5; ++k) {
      big += "// @spec " + numbered("GONE-", 100 + k) + "\n";  // nothing defines these
      ++cited;
    }
    // Leaves 64 bytes of slack, then pads with newlines and truncates, so the document is exactly
    // BIG_DOCUMENT_BYTES long and ends in a newline.
    big += text(BIG_DOCUMENT_BYTES - big.size() - 64, cited);
    while (big.size() < BIG_DOCUMENT_BYTES) big += "\n";
    big.resize(BIG_DOCUMENT_BYTES);
    big.back() = '\n';
    facts_.big_document = root_ / "src" / "editor" / "document.rs";
    admitted(facts_.big_document, big);

    facts_.probe_document = root_ / "src" / "probe" / "probe.rs";
    admitted(facts_.probe_document,
             "// @spec " + facts_.hot_id + "\n// @spec " + facts_.typical_id + "\n// @spec \nfn probe() {}\n");
    cited += 2;
  }

  fs::path root_;
  RepoShape shape_;
  std::mt19937_64 rng_;
  RepoFacts facts_;
  std::vector<std::string> pool_;
  std::vector<std::string> words_;
  std::vector<std::string> ids_;
  // Maps each defined id to its spec file and the 0-based line of its entry.
  std::map<std::string, std::pair<fs::path, std::size_t>> id_place_;
  std::vector<std::string> hot_;
  // Citing lines per byte of pool text; set in write_tree.
  double cite_rate_ = 0;
};

// One "key value" pair per line, starting with the shape's stamp.
void write_facts(const fs::path& root, const RepoShape& shape, const RepoFacts& f) {
  std::ofstream out(root / FACTS_FILE);
  out << "stamp " << shape.stamp() << "\n"
      << "files " << f.files << "\nbytes " << f.bytes << "\nhidden_files " << f.hidden_files << "\n"
      << "spec_files " << f.spec_files << "\nentries " << f.entries << "\nspec_bytes " << f.spec_bytes << "\n"
      << "citations " << f.citations << "\n"
      << "big_document " << f.big_document.string() << "\nprobe_document " << f.probe_document.string() << "\n"
      << "hot_spec_file " << f.hot_spec_file.string() << "\nhot_spec_line " << f.hot_spec_line << "\n"
      << "hot_id " << f.hot_id << "\ntypical_id " << f.typical_id << "\nshort_query " << f.short_query << "\n";
  if (!out) throw std::runtime_error("cannot write the facts of " + root.string());
}

// A missing file gives an empty map. Each line is split at its first space, so a value that
// contains spaces, such as a path, stays whole.
std::map<std::string, std::string> facts_map(const fs::path& dir) {
  std::map<std::string, std::string> kv;
  std::ifstream in(dir / FACTS_FILE);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    if (space != std::string::npos) kv[line.substr(0, space)] = line.substr(space + 1);
  }
  return kv;
}

}  // namespace

RepoShape RepoShape::scaled(double factor) {
  auto times = [factor](std::size_t n) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(static_cast<double>(n) * factor)));
  };
  RepoShape s;
  // Floors of 600 files, 4,000,000 bytes and 20 spec files hold at any factor; citations only keep
  // the floor of 1 that times() gives.
  s.files = std::max<std::size_t>(times(s.files), 600);
  s.bytes = std::max<std::size_t>(times(s.bytes), 4'000'000);
  s.spec_files = std::max<std::size_t>(times(s.spec_files), 20);
  s.citations = times(s.citations);
  return s;
}

std::string RepoShape::stamp() const {
  // Any change to a count or to the seed changes the stamp, which makes ensure_repo regenerate the
  // tree.
  return "v2 " + std::to_string(files) + " " + std::to_string(bytes) + " " + std::to_string(spec_files) + " " +
         std::to_string(citations) + " " + std::to_string(seed);
}

fs::path default_repo_dir(const RepoShape& shape) {
  // The name holds only files, whole megabytes and the seed. Shapes that differ elsewhere share
  // the folder, and the stamp check rewrites it.
  return fs::temp_directory_path() / ("qel-bench-repo-" + std::to_string(shape.files) + "-" +
                                      std::to_string(shape.bytes / 1'000'000) + "-" + std::to_string(shape.seed));
}

RepoFacts read_facts(const fs::path& dir) {
  auto kv = facts_map(dir);
  // Throws if the facts file is missing or empty; at() throws on any missing key and stoull throws
  // on a value that is not a number.
  if (kv.empty()) throw std::runtime_error(dir.string() + " holds no generated repository");
  auto num = [&](const char* key) { return static_cast<std::size_t>(std::stoull(kv.at(key))); };
  RepoFacts f;
  f.root = dir;
  f.files = num("files");
  f.bytes = num("bytes");
  f.hidden_files = num("hidden_files");
  f.spec_files = num("spec_files");
  f.entries = num("entries");
  f.spec_bytes = num("spec_bytes");
  f.citations = num("citations");
  f.big_document = kv.at("big_document");
  f.probe_document = kv.at("probe_document");
  f.hot_spec_file = kv.at("hot_spec_file");
  f.hot_spec_line = num("hot_spec_line");
  f.hot_id = kv.at("hot_id");
  f.typical_id = kv.at("typical_id");
  f.short_query = kv.at("short_query");
  return f;
}

RepoFacts ensure_repo(const fs::path& dir, const RepoShape& shape) {
  // A missing facts file gives no stamp, so the check fails and the tree is rebuilt.
  if (auto kv = facts_map(dir); kv["stamp"] == shape.stamp()) return read_facts(dir);
  // Deletes the old tree so that files written for an earlier shape cannot stay in the folder the
  // walk reads.
  if (fs::exists(dir)) fs::remove_all(dir);
  std::fprintf(stderr, "generating %s ...\n", dir.c_str());
  const auto t0 = std::chrono::steady_clock::now();
  // The root is absolute and normalized, so every path recorded in the facts is absolute.
  const fs::path root = fs::absolute(dir).lexically_normal();
  RepoFacts facts = Writer(root, shape).run();
  // The facts are written only after the Writer finishes, so a generation that was interrupted
  // leaves no stamp and is redone on the next run.
  write_facts(root, shape, facts);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "  %zu files (%.1f MB) admitted, %zu kept out; %zu spec files, %zu entries, %zu citations; %.1f s\n",
               facts.files, static_cast<double>(facts.bytes) / 1e6, facts.hidden_files, facts.spec_files,
               facts.entries, facts.citations, secs);
  return facts;
}

}  // namespace qel::bench

/*
 * Writes a synthetic repository that is fully determined by its seed. A Generator owns one
 * mt19937_64 stream and, at construction, a pool of 4096 lines drawn from it; it then hands out
 * text made of pool lines, random binary and minified one-line content. generate_tree lays out a
 * fake .git, root ignore files, binary blobs, minified bundles and folders of text files under
 * seven top folders, adding files that ignore rules or hidden names keep out. Each file goes
 * through one of two lambdas: admitted counts its file and bytes in TreeStats, hidden counts only
 * ignored_files. Every draw comes from the one stream in a fixed order, so changing the order of
 * calls changes the whole tree for a seed.
 */
#include "gen_tree.hpp"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel::bench {
namespace {

namespace fs = std::filesystem;

// Spelled out: GCC 12 warns falsely (-Wrestrict) on a literal + std::to_string(...).
std::string numbered(const char* prefix, std::size_t n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

class Generator {
 public:
  // Building the pool here consumes the stream's first draws before any file content is drawn.
  explicit Generator(std::uint64_t seed) : rng_(seed) { build_line_pool(); }

  // Returns 0 to n-1 uniformly; callers pass n of at least 1.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // Text of about `size` bytes built from whole lines of the pool.
  std::string text(std::size_t size) {
    std::string out;
    out.reserve(size + 128);
    while (out.size() < size) out += lines_[pick(lines_.size())];
    return out;
  }

  std::string binary(std::size_t size) {
    std::string out(size, '\0');
    // Each 64-bit draw fills 8 bytes, low byte first; a size of 10 takes two draws, the second
    // filling only 2 bytes.
    for (std::size_t i = 0; i < size; i += 8) {
      const std::uint64_t r = rng_();
      for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(r >> (8 * k));
    }
    return out;
  }

  // One long line, as bundlers write it; some cite near their end.
  std::string minified(std::size_t size) {
    std::string out;
    out.reserve(size + 64);
    static const char* const bits[] = {"function(a,b){return a+b}", ";var x=", "\"str\"", ",{k:1,v:[2,3]}", "@media "};
    while (out.size() < size) out += bits[pick(5)];
    // Half the bundles end in a WEB-1 to WEB-900 citation, placed after the size is reached so it
    // sits at the far end of the long line.
    if (pick(2) == 0) out += "/* @spec WEB-" + std::to_string(pick(900) + 1) + " */";
    out += '\n';
    return out;
  }

 private:
  void build_line_pool() {
    static const char* const words[] = {"let",    "value",  "config", "return", "result", "match",  "self",
                                        "parse",  "index",  "async",  "await",  "buffer", "string", "error",
                                        "naïve",  "größe",  "中文",     "données", "struct", "impl",   "vector",
                                        "option", "handle", "spec",   "ids",    "walker", "ignore", "line"};
    static const char* const prefixes[] = {"", "    ", "        ", "// ", "    // ", "# ", "  * "};
    for (int i = 0; i < 4096; ++i) {
      std::string line = prefixes[pick(7)];
      // Each line has 3 to 14 words.
      const std::size_t n = 3 + pick(12);
      for (std::size_t w = 0; w < n; ++w) {
        if (w > 0) line += ' ';
        line += words[pick(sizeof words / sizeof *words)];
      }
      // Each case below hits about 1 line in 240: a single AUTH citation (1 to 500), a line naming
      // two CORE ids, and two lines that contain an @ or the letters spec without being a plain
      // @spec citation.
      switch (pick(240)) {
        case 0:
          line += " @spec AUTH-" + std::to_string(pick(500) + 1);
          break;
        case 1:
          line += " implements @spec: CORE-" + std::to_string(pick(99) + 1) + ", CORE-" + std::to_string(pick(99) + 1);
          break;
        case 2:
          line += " @param name the user's email@example.com";
          break;
        case 3:
          line += " see the @specification of READ-ONLY";
          break;
        default:
          break;
      }
      // About one line in ten ends in CRLF.
      line += pick(10) == 0 ? "\r\n" : "\n";
      lines_.push_back(std::move(line));
    }
  }

  std::mt19937_64 rng_;
  std::vector<std::string> lines_;
};

}  // namespace

TreeStats generate_tree(const fs::path& root, const TreeShape& shape) {
  // The tree is only written into a fresh root, never merged into an existing one.
  if (fs::exists(root)) throw std::runtime_error(root.string() + " exists already");
  Generator gen(shape.seed);
  TreeStats stats;
  auto admitted = [&](const fs::path& p, const std::string& content) {
    write_file(p, content);
    ++stats.files;
    stats.bytes += content.size();
  };
  auto hidden = [&](const fs::path& p, const std::string& content) {
    write_file(p, content);
    ++stats.ignored_files;
  };

  // Roughly a quarter of the bytes in a few binary blobs, a twentieth in minified one-liners.
  const std::size_t blob_count = std::max<std::size_t>(1, shape.files / 1000);
  const std::size_t blob_size = shape.bytes / 4 / blob_count;
  const std::size_t mini_count = std::max<std::size_t>(1, shape.files / 2000);
  const std::size_t mini_size = shape.bytes / 20 / mini_count;
  const std::size_t text_count = shape.files - blob_count - mini_count - 4;
  const std::size_t text_mean = (shape.bytes - blob_size * blob_count - mini_size * mini_count) / text_count;

  // HEAD is counted in neither field of the stats.
  write_file(root / ".git" / "HEAD", "ref: refs/heads/main\n");
  // Fifty binary objects under .git, counted as ignored.
  for (int i = 0; i < 50; ++i) hidden(root / ".git" / "objects" / std::to_string(i) / "obj", gen.binary(4096));
  admitted(root / ".gitignore", "target/\n*.log\nnode_modules/\n");
  admitted(root / ".ignore", "vendor/\n");
  admitted(root / "README.md", gen.text(2000));
  admitted(root / "Cargo.toml", gen.text(500));

  for (std::size_t i = 0; i < blob_count; ++i) {
    admitted(root / "assets" / (numbered("blob", i) + ".bin"), gen.binary(blob_size));
  }
  for (std::size_t i = 0; i < mini_count; ++i) {
    admitted(root / "web" / "dist" / (numbered("bundle", i) + ".min.js"), gen.minified(mini_size));
  }

  static const char* const tops[] = {"src", "tests", "docs/specs", "web/src", "tools", "crates/core/src", "crates/lsp/src"};
  static const char* const exts[] = {".rs", ".ts", ".py", ".go", ".c", ".md", ".yaml", ".txt", ".java", ".cpp"};
  std::size_t written = 0;
  // Folders take the seven top folders in turn, by folder % 7.
  for (std::size_t folder = 0; written < text_count; ++folder) {
    // Folders two to four levels below a top folder, about forty files each.
    fs::path dir = root / tops[folder % 7];
    const std::size_t depth = 2 + gen.pick(3);
    // Each level is one of m0 to m5, so folders often share parents; the final f<folder> keeps
    // every folder distinct.
    for (std::size_t d = 0; d < depth; ++d) dir /= numbered("m", gen.pick(6));
    dir /= numbered("f", folder);
    // Twenty to sixty files per folder, capped at what is left so that written ends exactly at
    // text_count.
    const std::size_t here = std::min<std::size_t>(text_count - written, 20 + gen.pick(41));
    for (std::size_t k = 0; k < here; ++k) {
      // Sizes spread from a tenth to twice the mean.
      const std::size_t size = text_mean / 10 + gen.pick(text_mean * 19 / 10 + 1);
      admitted(dir / (numbered("file", k) + exts[gen.pick(10)]), gen.text(size));
    }
    written += here;
    // What the walk must keep out: build output, logs, nested ignore files, hidden folders.
    if (folder % 10 == 0) {
      for (int k = 0; k < 20; ++k) hidden(dir / "target" / "debug" / (numbered("o", k) + ".rs"), gen.text(text_mean));
      hidden(dir / "run.log", gen.text(text_mean));
    }
    if (folder % 15 == 0) {
      // The nested .gitignore counts as an admitted file but adds no bytes; *.tmp hides the
      // scratch files and the negation keeps keep.tmp admitted.
      write_file(dir / ".gitignore", "*.tmp\n!keep.tmp\n");
      ++stats.files;
      for (int k = 0; k < 5; ++k) hidden(dir / (numbered("scratch", k) + ".tmp"), gen.text(text_mean));
      admitted(dir / "keep.tmp", gen.text(1000));
    }
    if (folder % 25 == 0) {
      // Every 25th folder gets a hidden .cache folder and a node_modules package.
      for (int k = 0; k < 10; ++k) hidden(dir / ".cache" / (numbered("c", k)), gen.text(text_mean));
      for (int k = 0; k < 10; ++k) hidden(dir / "node_modules" / "pkg" / (numbered("i", k) + ".js"), gen.text(text_mean));
    }
  }
  // The vendor folder is kept out by the root .ignore.
  for (int k = 0; k < 50; ++k) hidden(root / "vendor" / "lib" / (numbered("v", k) + ".c"), gen.text(text_mean));
  return stats;
}

}  // namespace qel::bench

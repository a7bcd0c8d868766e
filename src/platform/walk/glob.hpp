#pragma once
// Shell globs as git reads them in ignore files, compiled once and matched many times.
//
// Syntax: "?" is one byte, "*" any run of bytes, "[...]" a set of bytes ("!" or "^" first negates,
// "]" first is a member, "a-z" a byte range, "[:alpha:]" and the other POSIX character classes as
// the C locale defines them), "\x" the byte x itself. Matching is byte by byte and case-sensitive.
//
// In Mode::Path (the one ignore files use) "*", "?" and sets never match "/", and "**" spans
// folders when it forms a whole path component: "**/x" matches x in any folder (the top one
// included), "a/**/b" matches a/b, a/x/b, a/x/y/b, and a trailing "/**" matches everything below
// (at least one more component, possibly empty). A "**" that is not a whole component is a "*".
// In Mode::Plain "/" is an ordinary byte and "**" is a "*".
//
// A malformed pattern (a set that is never closed, an unknown class name, a trailing "\") is not
// an error: like git, it simply matches nothing.
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::walk {

class Glob {
 public:
  enum class Mode : std::uint8_t { Path, Plain };

  explicit Glob(std::string_view pattern, Mode mode = Mode::Path);

  [[nodiscard]] bool matches(std::string_view text) const noexcept;

 private:
  enum class Kind : std::uint8_t { Byte, Any, Set, Star };
  struct Token {
    Kind kind;
    unsigned char byte;  // Kind::Byte
    std::uint32_t set;   // Kind::Set: index into sets_
  };
  // A run of tokens [begin, end) that matches one path component; a globstar matches any number.
  struct Piece {
    std::uint32_t begin;
    std::uint32_t end;
    bool globstar;
  };
  // Most ignore patterns are a name, "*.ext" or "name*"; those skip the general matcher.
  enum class Shape : std::uint8_t { Never, Literal, Suffix, Prefix, General };

  [[nodiscard]] bool match_piece(const Piece& piece, std::string_view text) const noexcept;
  [[nodiscard]] bool match_pieces(std::string_view text) const noexcept;

  Mode mode_;
  Shape shape_ = Shape::General;
  std::string literal_;
  std::vector<Token> tokens_;
  std::vector<std::bitset<256>> sets_;
  std::vector<Piece> pieces_;
  bool has_globstar_ = false;
};

}  // namespace qel::walk

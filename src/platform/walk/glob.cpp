#include "platform/walk/glob.hpp"

#include <algorithm>
#include <optional>

namespace qel::walk {
namespace {

using ByteSet = std::bitset<256>;

// The POSIX classes in the C locale; bytes above 127 belong to none.
std::optional<ByteSet> posix_class(std::string_view name) {
  auto make = [](auto pred) {
    ByteSet s;
    for (int c = 0; c < 128; ++c) s[static_cast<std::size_t>(c)] = pred(c);
    return s;
  };
  auto upper = [](int c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](int c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](int c) { return c >= '0' && c <= '9'; };
  auto alpha = [&](int c) { return upper(c) || lower(c); };
  auto graph = [](int c) { return c > 32 && c < 127; };
  if (name == "alnum") return make([&](int c) { return alpha(c) || digit(c); });
  if (name == "alpha") return make(alpha);
  if (name == "blank") return make([](int c) { return c == ' ' || c == '\t'; });
  if (name == "cntrl") return make([](int c) { return c < 32 || c == 127; });
  if (name == "digit") return make(digit);
  if (name == "graph") return make(graph);
  if (name == "lower") return make(lower);
  if (name == "print") return make([&](int c) { return graph(c) || c == ' '; });
  if (name == "punct") return make([&](int c) { return graph(c) && !alpha(c) && !digit(c); });
  if (name == "space") return make([](int c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
  if (name == "upper") return make(upper);
  if (name == "xdigit") {
    return make([&](int c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
  }
  return std::nullopt;
}

// Reads the set that starts with the "[" at `i`; on success `i` ends just past its "]".
// Nothing when the set is malformed, which makes the whole pattern match nothing.
std::optional<ByteSet> parse_set(std::string_view p, std::size_t& i) {
  std::size_t j = i + 1;
  bool negate = false;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negate = true;
    ++j;
  }
  ByteSet set;
  int prev = -1;  // the last single member, which a following "-" turns into a range start
  for (bool first = true;; first = false) {
    if (j >= p.size()) return std::nullopt;
    auto c = static_cast<unsigned char>(p[j]);
    if (c == ']' && !first) {
      ++j;
      break;
    }
    if (c == '\\') {
      if (++j >= p.size()) return std::nullopt;
      c = static_cast<unsigned char>(p[j++]);
      set[c] = true;
      prev = c;
      continue;
    }
    if (c == '-' && prev >= 0 && j + 1 < p.size() && p[j + 1] != ']') {
      j += 1;
      auto hi = static_cast<unsigned char>(p[j]);
      if (hi == '\\') {
        if (++j >= p.size()) return std::nullopt;
        hi = static_cast<unsigned char>(p[j]);
      }
      ++j;
      for (int b = prev; b <= hi; ++b) set[static_cast<std::size_t>(b)] = true;
      prev = -1;
      continue;
    }
    if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      const std::size_t name_start = j + 2;
      const std::size_t close = p.find(']', name_start);
      if (close == std::string_view::npos) return std::nullopt;
      if (close > name_start && p[close - 1] == ':') {
        auto cls = posix_class(p.substr(name_start, close - 1 - name_start));
        if (!cls) return std::nullopt;
        set |= *cls;
        prev = -1;
        j = close + 1;
        continue;
      }
      // No ":]" before the next "]": the "[" is an ordinary member.
    }
    set[c] = true;
    prev = c;
    ++j;
  }
  i = j;
  if (negate) set.flip();
  return set;
}

}  // namespace

Glob::Glob(std::string_view p, Mode mode) : mode_(mode) {
  // Most patterns hold no special byte at all. They need no tokens, which would cost eight bytes
  // for each byte of the pattern: an ignore file may hold a line of many megabytes.
  if (p.find_first_of("\\[?*") == std::string_view::npos) {
    shape_ = Shape::Literal;
    literal_ = p;
    return;
  }
  const bool path = mode == Mode::Path;
  std::uint32_t piece_begin = 0;
  auto end_piece = [&] {
    const auto end = static_cast<std::uint32_t>(tokens_.size());
    const bool globstar =
        path && end - piece_begin >= 2 &&
        std::all_of(tokens_.begin() + piece_begin, tokens_.end(), [](const Token& t) { return t.kind == Kind::Star; });
    has_globstar_ = has_globstar_ || globstar;
    pieces_.push_back(Piece{piece_begin, end, globstar});
    piece_begin = end;
  };
  for (std::size_t i = 0; i < p.size();) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '\\') {
      if (i + 1 >= p.size()) {
        shape_ = Shape::Never;
        return;
      }
      const auto b = static_cast<unsigned char>(p[i + 1]);
      i += 2;
      if (b == '/' && path) {
        end_piece();
      } else {
        tokens_.push_back(Token{Kind::Byte, b, 0});
      }
    } else if (c == '[') {
      auto set = parse_set(p, i);
      if (!set) {
        shape_ = Shape::Never;
        return;
      }
      if (path) set->reset('/');
      tokens_.push_back(Token{Kind::Set, 0, static_cast<std::uint32_t>(sets_.size())});
      sets_.push_back(*set);
    } else {
      ++i;
      if (c == '/' && path) {
        end_piece();
      } else {
        const Kind k = c == '?' ? Kind::Any : c == '*' ? Kind::Star : Kind::Byte;
        tokens_.push_back(Token{k, c, 0});
      }
    }
  }
  end_piece();

  const auto stars = std::count_if(tokens_.begin(), tokens_.end(), [](const Token& t) { return t.kind == Kind::Star; });
  const bool only_bytes_and_stars =
      std::all_of(tokens_.begin(), tokens_.end(), [](const Token& t) { return t.kind == Kind::Byte || t.kind == Kind::Star; });
  if (!only_bytes_and_stars || stars > 1 || (stars == 1 && pieces_.size() != 1)) return;
  if (stars == 0) {
    shape_ = Shape::Literal;
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
      if (k > 0) literal_ += '/';
      for (auto t = pieces_[k].begin; t < pieces_[k].end; ++t) literal_ += static_cast<char>(tokens_[t].byte);
    }
  } else if (tokens_.front().kind == Kind::Star) {
    shape_ = Shape::Suffix;
    for (auto t = tokens_.begin() + 1; t != tokens_.end(); ++t) literal_ += static_cast<char>(t->byte);
  } else if (tokens_.back().kind == Kind::Star) {
    shape_ = Shape::Prefix;
    for (auto t = tokens_.begin(); t + 1 != tokens_.end(); ++t) literal_ += static_cast<char>(t->byte);
  }
}

bool Glob::matches(std::string_view text) const noexcept {
  const bool one_component = mode_ == Mode::Plain || text.find('/') == std::string_view::npos;
  switch (shape_) {
    case Shape::Never:
      return false;
    case Shape::Literal:
      return text == literal_;
    case Shape::Suffix:
      return one_component && text.ends_with(literal_);
    case Shape::Prefix:
      return one_component && text.starts_with(literal_);
    case Shape::General:
      break;
  }
  if (mode_ == Mode::Plain) return match_piece(pieces_.front(), text);
  return match_pieces(text);
}

// One component against a run without globstars. A single backtrack point suffices: letting an
// earlier "*" take more can never help where the latest "*" taking more does not.
bool Glob::match_piece(const Piece& piece, std::string_view t) const noexcept {
  std::uint32_t pi = piece.begin;
  std::size_t ti = 0;
  std::uint32_t star = piece.end;  // none yet
  std::size_t star_ti = 0;
  while (ti < t.size()) {
    if (pi < piece.end) {
      const Token& tok = tokens_[pi];
      if (tok.kind == Kind::Star) {
        star = pi++;
        star_ti = ti;
        continue;
      }
      const auto c = static_cast<unsigned char>(t[ti]);
      const bool ok = tok.kind == Kind::Any || (tok.kind == Kind::Byte && tok.byte == c) ||
                      (tok.kind == Kind::Set && sets_[tok.set][c]);
      if (ok) {
        ++pi;
        ++ti;
        continue;
      }
    }
    if (star == piece.end) return false;
    pi = star + 1;
    ti = ++star_ti;
  }
  while (pi < piece.end && tokens_[pi].kind == Kind::Star) ++pi;
  return pi == piece.end;
}

bool Glob::match_pieces(std::string_view text) const noexcept {
  if (!has_globstar_) {
    std::size_t pos = 0;
    for (const Piece& piece : pieces_) {
      if (pos > text.size()) return false;
      const std::size_t slash = std::min(text.find('/', pos), text.size());
      if (!match_piece(piece, text.substr(pos, slash - pos))) return false;
      pos = slash + 1;
    }
    return pos == text.size() + 1;
  }

  thread_local std::vector<std::string_view> comps;
  comps.clear();
  for (std::size_t pos = 0;;) {
    const std::size_t slash = text.find('/', pos);
    if (slash == std::string_view::npos) {
      comps.push_back(text.substr(pos));
      break;
    }
    comps.push_back(text.substr(pos, slash - pos));
    pos = slash + 1;
  }
  const std::size_t n = comps.size();
  auto run_matches = [&](std::size_t first_piece, std::size_t last_piece, std::size_t at) {
    for (std::size_t k = first_piece; k < last_piece; ++k) {
      if (!match_piece(pieces_[k], comps[at + (k - first_piece)])) return false;
    }
    return true;
  };

  // The runs between globstars are matched left to right, each at its earliest place: a run that
  // ends sooner leaves the rest more room, and the last run is pinned to the end of the text.
  std::size_t k = 0;
  while (k < pieces_.size() && !pieces_[k].globstar) ++k;
  if (k > n || !run_matches(0, k, 0)) return false;
  std::size_t cur = k;
  while (true) {
    const std::size_t start = k + 1;  // pieces_[k] is a globstar
    std::size_t end = start;
    while (end < pieces_.size() && !pieces_[end].globstar) ++end;
    const std::size_t len = end - start;
    if (end == pieces_.size()) {
      // A trailing "**" still needs the "/" before it, that is at least one more component.
      if (len == 0) return n - cur >= 1;
      return n >= len && n - len >= cur && run_matches(start, end, n - len);
    }
    std::size_t at = cur;
    while (at + len <= n && !run_matches(start, end, at)) ++at;
    if (at + len > n) return false;
    cur = at + len;
    k = end;
  }
}

}  // namespace qel::walk

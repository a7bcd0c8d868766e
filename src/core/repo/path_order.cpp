#include "core/repo/path_order.hpp"

#include <string_view>

namespace qel {
namespace {

using Char = std::filesystem::path::value_type;
using View = std::basic_string_view<Char>;

constexpr bool is_separator(Char c) noexcept {
  return c == Char('/') || c == std::filesystem::path::preferred_separator;
}

// Walks the names of a path without allocating; std::filesystem::path's own iterator builds a
// path per component, which is too dear for sorting thousands of paths.
class Components {
 public:
  explicit Components(View text) noexcept : text_(text) {}

  // Whether the path starts at a root; consumes it.
  bool take_root() noexcept {
    if (text_.empty() || !is_separator(text_.front())) return false;
    skip_separators();
    return true;
  }

  // The next name, or nothing at the end. Interior "." names say nothing and are passed over.
  bool next(View& out) noexcept {
    for (;;) {
      skip_separators();
      if (text_.empty()) return false;
      std::size_t n = 0;
      while (n < text_.size() && !is_separator(text_[n])) ++n;
      out = text_.substr(0, n);
      text_.remove_prefix(n);
      if (out.size() == 1 && out[0] == Char('.') && !first_) continue;
      first_ = false;
      return true;
    }
  }

 private:
  void skip_separators() noexcept {
    while (!text_.empty() && is_separator(text_.front())) text_.remove_prefix(1);
  }

  View text_;
  bool first_ = true;
};

std::strong_ordering compare_names(View a, View b) noexcept {
  // char_traits compares as unsigned, which is byte order for UTF-8 names.
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

std::strong_ordering path_order(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  Components ca{View{a.native()}};
  Components cb{View{b.native()}};
  const bool ra = ca.take_root();
  const bool rb = cb.take_root();
  if (ra != rb) return ra ? std::strong_ordering::less : std::strong_ordering::greater;
  for (;;) {
    View na;
    View nb;
    const bool ha = ca.next(na);
    const bool hb = cb.next(nb);
    if (!ha || !hb) return ha == hb ? std::strong_ordering::equal : ha ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_names(na, nb); c != 0) return c;
  }
}

}  // namespace qel

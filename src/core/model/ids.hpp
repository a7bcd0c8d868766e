#pragma once
// Validated identifiers: spec ids, git commit ids and segment ids.
// A value of these types can only be built by its constructor function, so it always
// satisfies its type's rule. Values compare and order by their bytes.
#include <algorithm>
#include <compare>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/model/error.hpp"

namespace qel {

template <class Tag>
class ValidatedText {
 public:
  [[nodiscard]] std::string_view text() const noexcept { return text_; }
  [[nodiscard]] const std::string& str() const noexcept { return text_; }
  friend bool operator==(const ValidatedText&, const ValidatedText&) = default;
  friend std::strong_ordering operator<=>(const ValidatedText& a, const ValidatedText& b) noexcept {
    return a.text_.compare(b.text_) <=> 0;
  }

 private:
  explicit ValidatedText(std::string_view text) : text_(text) {}
  friend Tag;
  std::string text_;
};

struct SpecIdTag;
struct GitShaTag;
struct SegmentIdTag;
using SpecId = ValidatedText<SpecIdTag>;
using GitSha = ValidatedText<GitShaTag>;
using SegmentId = ValidatedText<SegmentIdTag>;

// "^[A-Z][A-Z0-9]*(?:-[A-Z0-9]+)+$" and at least one ASCII digit. Ids of any length.
[[nodiscard]] std::expected<SpecId, CoreError> spec_id_new(std::string_view text);
// True when the whole of `text` matches "^[A-Z][A-Z0-9]*(?:-[A-Z0-9]+)+$", digit or not: one pass
// over the text, whatever its length.
[[nodiscard]] bool is_spec_id_shaped(std::string_view text) noexcept;
// "^[0-9a-f]{7,40}$"
[[nodiscard]] std::expected<GitSha, CoreError> git_sha_new(std::string_view text);
// "^[a-z](?:[a-z0-9-]*[a-z0-9])?$"
[[nodiscard]] std::expected<SegmentId, CoreError> segment_id_new(std::string_view text);

// The constructors' access point; not for direct use.
struct SpecIdTag {
  static SpecId make(std::string_view t) { return SpecId(t); }
};
struct GitShaTag {
  static GitSha make(std::string_view t) { return GitSha(t); }
};
struct SegmentIdTag {
  static SegmentId make(std::string_view t) { return SegmentId(t); }
};

}  // namespace qel

// A spec id is shown as its text exactly: width, fill and precision are ignored.
template <class Tag>
struct fmt::formatter<qel::ValidatedText<Tag>> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  auto format(const qel::ValidatedText<Tag>& id, fmt::format_context& ctx) const {
    return std::copy(id.text().begin(), id.text().end(), ctx.out());
  }
};

namespace qel {
// Writes a spec id's text unchanged.
inline std::string spec_id_display(const SpecId& id) { return id.str(); }
}  // namespace qel

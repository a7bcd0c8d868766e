#pragma once
// The one line rule of the whole system.
//
// A text is cut after each "\n"; a piece loses that "\n" and one "\r" directly before it.
// The piece after the last "\n" is a line only when it is not empty, and it keeps a trailing
// "\r". So a final "\n" starts no extra line, an empty text has no lines, "a\r" is the line
// "a\r" and "\n\n" is two empty lines. Lines are numbered from 1.
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace qel {

class Lines {
 public:
  explicit Lines(std::string_view text) noexcept : text_(text) {}

  class iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    std::string_view operator*() const noexcept { return line_; }
    iterator& operator++() noexcept {
      advance();
      return *this;
    }
    iterator operator++(int) noexcept {
      auto old = *this;
      advance();
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.pos_ == b.pos_; }

   private:
    friend class Lines;
    iterator(std::string_view text, std::size_t pos) noexcept : text_(text), pos_(pos) { load(); }
    void load() noexcept {
      if (pos_ >= text_.size()) {
        pos_ = NPOS;
        return;
      }
      const auto nl = text_.find('\n', pos_);
      if (nl == std::string_view::npos) {
        line_ = text_.substr(pos_);
        next_ = text_.size();
      } else {
        line_ = text_.substr(pos_, nl - pos_);
        if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
        next_ = nl + 1;
      }
    }
    void advance() noexcept {
      pos_ = next_;
      load();
    }
    static constexpr std::size_t NPOS = static_cast<std::size_t>(-1);
    std::string_view text_;
    std::size_t pos_ = NPOS;
    std::size_t next_ = NPOS;
    std::string_view line_;
  };

  [[nodiscard]] iterator begin() const noexcept { return iterator(text_, 0); }
  [[nodiscard]] iterator end() const noexcept { return iterator(); }

 private:
  std::string_view text_;
};

// The line at 0-based `index` by the line rule, or nothing past the last line.
[[nodiscard]] inline std::optional<std::string_view> line_at_index(std::string_view text,
                                                                   std::size_t index) noexcept {
  for (std::string_view line : Lines(text)) {
    if (index-- == 0) return line;
  }
  return std::nullopt;
}

}  // namespace qel

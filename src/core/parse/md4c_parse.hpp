#pragma once
// Running md4c with a C++ handler: the one place that knows md4c's callback table and its limits.
// Internal to the markdown readers (markdown_events.cpp, gfm_tables.cpp).
#include <md4c.h>

#include <climits>
#include <cstddef>
#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace qel::markdown::md4c {

// md4c counts sizes and offsets in 32 bits, and blocks and lines in ints; this much text stays
// well inside both.
inline constexpr std::size_t MAX_BYTES = std::size_t{128} << 20;
static_assert(MAX_BYTES < UINT_MAX);

inline bool is_line_end(char c) noexcept { return c == '\n' || c == '\r'; }

// `text` cut to MAX_BYTES: after the last line end within them, or, when they hold none, before
// the character that straddles the bound, with room left for a line end (line_ended below).
[[nodiscard]] inline std::string_view bounded(std::string_view text) noexcept {
  if (text.size() <= MAX_BYTES) return text;
  const auto cut = text.substr(0, MAX_BYTES).find_last_of("\r\n");
  if (cut != std::string_view::npos) return text.substr(0, cut + 1);
  std::size_t end = MAX_BYTES - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// `text`, or a copy of it in `storage` with "\n" added when its last line has no line end.
// md4c 0.4.8 reads the byte after its input when the last line is unended and starts with a digit
// (looking for an ordered-list delimiter): past the end of the buffer, or into the rest of a text
// that a cut view does not hold, which could change what it reads. An ended text is never read
// past, and a final line end changes nothing CommonMark reads.
[[nodiscard]] inline std::string_view line_ended(std::string_view text, std::string& storage) {
  if (text.empty() || is_line_end(text.back())) return text;
  storage.reserve(text.size() + 1);
  storage.assign(text);
  storage += '\n';
  return storage;
}

// md4c's callbacks forwarding to a handler's members:
//   on_enter_block(MD_BLOCKTYPE, void* detail), on_leave_block(MD_BLOCKTYPE, void* detail),
//   on_enter_span(MD_SPANTYPE), on_leave_span(MD_SPANTYPE), on_text(MD_TEXTTYPE, std::string_view).
// An exception from the handler stops md4c through its abort return and is rethrown by parse(),
// never thrown through md4c's C frames; the handler is not called again.
template <class Handler>
struct Callbacks {
  Handler* handler;
  std::exception_ptr failure;

  template <class Body>
  static int call(void* userdata, const Body& body) noexcept {
    auto* self = static_cast<Callbacks*>(userdata);
    if (self->failure) return -1;
    try {
      body(*self->handler);
      return 0;
    } catch (...) {
      self->failure = std::current_exception();
      return -1;  // md4c passes only a negative value up through all its levels
    }
  }
  static int enter_block(MD_BLOCKTYPE type, void* detail, void* userdata) noexcept {
    return call(userdata, [&](Handler& h) { h.on_enter_block(type, detail); });
  }
  static int leave_block(MD_BLOCKTYPE type, void* detail, void* userdata) noexcept {
    return call(userdata, [&](Handler& h) { h.on_leave_block(type, detail); });
  }
  static int enter_span(MD_SPANTYPE type, void*, void* userdata) noexcept {
    return call(userdata, [&](Handler& h) { h.on_enter_span(type); });
  }
  static int leave_span(MD_SPANTYPE type, void*, void* userdata) noexcept {
    return call(userdata, [&](Handler& h) { h.on_leave_span(type); });
  }
  static int text(MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size, void* userdata) noexcept {
    return call(userdata, [&](Handler& h) { h.on_text(type, std::string_view(data, size)); });
  }
};

// Parses `text` (cut to MAX_BYTES) with md4c's `flags`, calling `handler` in document order.
template <class Handler>
void parse(std::string_view text, unsigned flags, Handler& handler) {
  text = bounded(text);
  Callbacks<Handler> callbacks{&handler, nullptr};
  MD_PARSER parser{};
  parser.flags = flags;
  parser.enter_block = &Callbacks<Handler>::enter_block;
  parser.leave_block = &Callbacks<Handler>::leave_block;
  parser.enter_span = &Callbacks<Handler>::enter_span;
  parser.leave_span = &Callbacks<Handler>::leave_span;
  parser.text = &Callbacks<Handler>::text;
  const int rc = md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &callbacks);
  if (callbacks.failure) std::rethrow_exception(callbacks.failure);
  if (rc != 0) throw std::bad_alloc();  // md4c fails on its own only when memory runs out
}

}  // namespace qel::markdown::md4c

#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regex/regex.hpp"

#include <pcre2.h>

#include <string>

#include "platform/base/panic.hpp"

namespace qel::regex {
namespace {

constexpr std::uint32_t COMPILE_OPTIONS = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;

// One scratch block per thread, sized for every pattern we use, so concurrent searches never
// wait for each other and a search allocates nothing.
pcre2_match_data* scratch() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(Match::MAX_GROUPS, nullptr);
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

int run(void* code, bool jit, std::string_view subject, std::size_t start, Utf8 utf8, pcre2_match_data* data) {
  auto* c = static_cast<pcre2_code*>(code);
  const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
  // The JIT's own entry skips the argument and encoding checks, which a checked subject does not
  // need; the hottest patterns run on short texts, where those checks cost as much as the match.
  if (jit && utf8 == Utf8::Valid) return pcre2_jit_match(c, s, subject.size(), start, 0, data, nullptr);
  const std::uint32_t options = utf8 == Utf8::Valid ? PCRE2_NO_UTF_CHECK : 0;
  return pcre2_match(c, s, subject.size(), start, options, data, nullptr);
}

}  // namespace

Regex::Regex(std::string_view name, std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   COMPILE_OPTIONS, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(error, buf, sizeof buf);
    throw Panic(std::string(name) + " compiles: " + reinterpret_cast<const char*>(buf) +
                " at offset " + std::to_string(offset));
  }
  // JIT is an optimisation only; the interpreter gives identical results without it.
  jit_ = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  std::uint32_t count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
  if (count + 1 > Match::MAX_GROUPS) {
    pcre2_code_free(code);
    throw Panic(std::string(name) + " compiles: too many capture groups");
  }
  code_ = code;
  group_count_ = count;
}

Regex::~Regex() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

bool Regex::is_match(std::string_view subject, Utf8 utf8) const {
  return run(code_, jit_, subject, 0, utf8, scratch()) >= 0;
}

std::optional<Match> Regex::find(std::string_view subject, std::size_t start, Utf8 utf8) const {
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* data = scratch();
  const int rc = run(code_, jit_, subject, start, utf8, data);
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  Match m;
  for (unsigned i = 0; i <= group_count_; ++i) {
    if (ov[2 * i] != PCRE2_UNSET) m.groups[i] = Span{ov[2 * i], ov[2 * i + 1]};
  }
  return m;
}

}  // namespace qel::regex

#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regex/regex.hpp"

#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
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

int run(pcre2_code* code, bool jit, std::string_view subject, std::size_t start, Utf8 utf8,
        pcre2_match_data* data) {
  const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
  // The JIT's own entry skips the argument and encoding checks, which a checked subject does not
  // need; the hottest patterns run on short texts, where those checks cost as much as the match.
  if (jit && utf8 == Utf8::Valid) return pcre2_jit_match(code, s, subject.size(), start, 0, data, nullptr);
  const std::uint32_t options = utf8 == Utf8::Valid ? PCRE2_NO_UTF_CHECK : 0;
  return pcre2_match(code, s, subject.size(), start, options, data, nullptr);
}

bool is_resource_limit(int rc) {
  return rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
         rc == PCRE2_ERROR_HEAPLIMIT;
}

// The engine says which bytes of an unchecked subject are not UTF-8 with a code of its own.
bool is_utf8_error(int rc) { return rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21; }

// The engine's default match and depth limits (ten million steps) are past what a linear pattern
// needs on a line of text, but not on a subject of megabytes. The second run gets this many steps
// a byte on top: enough for any linear pattern, while one that backtracks without end still stops
// after work in proportion to its subject.
constexpr std::uint64_t DEFAULT_STEPS = 10'000'000;
constexpr std::uint64_t STEPS_PER_BYTE = 64;

struct FreeMatchContext {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct FreeMatchData {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

std::string error_text(int rc) {
  PCRE2_UCHAR buf[256];
  if (pcre2_get_error_message(rc, buf, sizeof buf) < 0) return "error " + std::to_string(rc);
  return reinterpret_cast<const char*>(buf);
}

}  // namespace

Regex::Regex(std::string_view name, std::string_view pattern) : name_(name) {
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

bool Regex::search(std::string_view subject, std::size_t start, Utf8 utf8, Match* groups) const {
  auto* code = static_cast<pcre2_code*>(code_);
  pcre2_match_data* data = scratch();
  int rc = run(code, jit_, subject, start, utf8, data);
  std::unique_ptr<pcre2_match_data, FreeMatchData> retry;
  if (is_resource_limit(rc)) {
    // A block of its own: the interpreter keeps its backtracking frames in the match data, and a
    // long subject's frames should not stay with the thread once this search is over.
    retry.reset(pcre2_match_data_create(Match::MAX_GROUPS, nullptr));
    const std::unique_ptr<pcre2_match_context, FreeMatchContext> limits(pcre2_match_context_create(nullptr));
    if (!retry || !limits) throw Panic(name_ + " matches: out of memory");
    const std::uint64_t steps = DEFAULT_STEPS + STEPS_PER_BYTE * (subject.size() - start);
    const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(steps, UINT32_MAX));
    pcre2_set_match_limit(limits.get(), limit);
    pcre2_set_depth_limit(limits.get(), limit);
    data = retry.get();
    const std::uint32_t options = PCRE2_NO_JIT | (utf8 == Utf8::Valid ? PCRE2_NO_UTF_CHECK : 0);
    rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options, data,
                     limits.get());
  }
  if (rc == PCRE2_ERROR_NOMATCH || (utf8 == Utf8::Unchecked && is_utf8_error(rc))) return false;
  if (rc < 0) throw Panic(name_ + " matches: " + error_text(rc));
  if (groups != nullptr) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    for (unsigned i = 0; i <= group_count_; ++i) {
      if (ov[2 * i] != PCRE2_UNSET) groups->groups[i] = Span{ov[2 * i], ov[2 * i + 1]};
    }
  }
  return true;
}

bool Regex::is_match(std::string_view subject, Utf8 utf8) const {
  return search(subject, 0, utf8, nullptr);
}

std::optional<Match> Regex::find(std::string_view subject, std::size_t start, Utf8 utf8) const {
  if (start > subject.size()) return std::nullopt;
  Match m;
  if (!search(subject, start, utf8, &m)) return std::nullopt;
  return m;
}

}  // namespace qel::regex

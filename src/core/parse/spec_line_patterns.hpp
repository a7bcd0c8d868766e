#pragma once
// The four patterns that define the lines of a spec file. The reader matches lines without them,
// in one pass each, and its tests hold that reading to these.
//
// `\s` is written as [\p{White_Space}] because PCRE2's `\s` is not quite that set in every mode
// (U+0085 is the odd one out), and trims elsewhere use exactly White_Space.
#include "platform/regex/regex.hpp"

namespace qel {

QEL_REGEX_STATIC(SPEC_LINE_RE, R"(^- \[([ xD])\] \*\*([A-Z][A-Z0-9]*(?:-[A-Z0-9]+)+)\*\*: (.+)$)")
QEL_REGEX_STATIC(LLD_HEADER_RE, R"(^\*\*LLD\*\*:[\p{White_Space}]+(.+?)[\p{White_Space}]*$)")
QEL_REGEX_STATIC(IMPL_ARTIFACTS_HEADER_RE, R"(^\*\*Implementing artifacts\*\*:[\p{White_Space}]*$)")
QEL_REGEX_STATIC(BULLET_LINE_RE, R"(^- (.+?)[\p{White_Space}]*$)")

}  // namespace qel

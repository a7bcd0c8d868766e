#pragma once
// The two patterns that define a citation. The scanner reads lines without them, in one pass,
// asking the engine only whether a non-ASCII character is a word character; its tests hold that
// reading to these.
#include "platform/regex/regex.hpp"

namespace qel {

#define QEL_WORD_CHAR "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]"
// One word character: the whole subject is that one character.
QEL_REGEX_STATIC(WORD_CHAR_RE, "^" QEL_WORD_CHAR)
// "@spec" and a word boundary after it.
QEL_REGEX_STATIC(AT_SPEC_KEYWORD_RE, "@spec(?!" QEL_WORD_CHAR ")")
// An id-shaped word between word boundaries: the longest one at each start, leftmost first.
QEL_REGEX_STATIC(SPEC_ID_IN_TEXT_RE, "(?<!" QEL_WORD_CHAR ")[A-Z][A-Z0-9]*(?:-[A-Z0-9]+)+(?!" QEL_WORD_CHAR ")")
#undef QEL_WORD_CHAR

}  // namespace qel

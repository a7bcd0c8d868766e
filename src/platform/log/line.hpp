#pragma once
// The layout of one log line, separate from the clock and the writer so it can be checked byte
// for byte:
//   2024-05-01T09:03:07.000042Z  INFO qel_lsp::server: QEL repo discovered root="/home/me/repo"\n
// With colours, each styled piece is wrapped in an SGR sequence and a reset: the timestamp faint,
// the level word in its colour, the target with its colon faint, each field name italic and
// its "=" faint. The message and the values are never styled.
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"

namespace qel::log {

// Appends the UTC time with microseconds ("YYYY-MM-DDTHH:MM:SS.ffffffZ"), or "<unknown time>"
// for an instant whose year does not fit in four digits.
void append_timestamp(std::string& out, std::chrono::system_clock::time_point when);

// Appends the whole line, "\n" included.
void append_line(std::string& out, std::chrono::system_clock::time_point when, Level level,
                 std::string_view target, std::string_view message, std::span<const Field> fields,
                 bool colour);

}  // namespace qel::log

#pragma once
// Standard input and output for the protocol, as blocking-pool jobs awaited from a coroutine, so
// the main thread keeps serving while the editor is slow to write or to read.
//
// Reads are abandoned at shutdown rather than waited for: an editor may keep the pipe open
// without sending anything, and the process must still end. Writes are waited for, so an answer
// that has started leaves whole. A small write that cannot block is made at once instead.
#include <asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace qel::rt {

// A stream of this process: 0 standard input, 1 standard output (or any descriptor, for tests).
using Stream = int;
inline constexpr Stream STDIN = 0;
inline constexpr Stream STDOUT = 1;

// Readies the standard streams before anything is written to them. A reader of standard output or
// standard error that has gone away then makes a write fail (the log drops the line) instead of
// ending the process by SIGPIPE; on Windows all three streams are binary, so "\n" is written as
// itself and Content-Length counts what is sent. run() calls it first.
void prepare_standard_streams();

// Up to `max_bytes`, waiting until `min_bytes` of them have come (at least one, at most
// `max_bytes`) or the input ends; empty at the end of input. Interrupted reads are retried; a
// failure after some bytes have come gives those bytes, and the next read meets it again.
// Stdin is switched to binary mode on Windows.
[[nodiscard]] std::expected<std::string, std::error_code> read_some(Stream stream, std::size_t max_bytes,
                                                                    std::size_t min_bytes = 1);
// The same into `buffer` (up to its size): the count read, 0 at the end of input.
[[nodiscard]] std::expected<std::size_t, std::error_code> read_into(Stream stream, std::span<char> buffer,
                                                                    std::size_t min_bytes = 1);
// All of `bytes`, retrying short and interrupted writes. A reader that has gone away is a failed
// write (broken pipe), never a signal: the first call makes the process ignore SIGPIPE.
[[nodiscard]] std::expected<void, std::error_code> write_all(Stream stream, std::string_view bytes);

// As much of `bytes` as goes out now without any chance of blocking: all of a message that fits
// into a pipe's atomic write (PIPE_BUF bytes) when the pipe has room for it, else nothing (and
// always nothing where the system offers no such promise). Failures are left for write_all.
[[nodiscard]] std::size_t write_now(Stream stream, std::string_view bytes);

// The same as jobs on the pool for blocking work. A fault inside the job (only running out of
// memory can cause one) is a qel::Panic in the awaiting coroutine.
[[nodiscard]] asio::awaitable<std::expected<std::string, std::error_code>> read_stdin(
    std::size_t max_bytes = 64 * 1024, Stream stream = STDIN, std::size_t min_bytes = 1);
// write_stdout tries write_now first, on the awaiting thread.
[[nodiscard]] asio::awaitable<std::expected<void, std::error_code>> write_stdout(
    std::string bytes, Stream stream = STDOUT);

// Asks for a larger pipe buffer when `stream` is a pipe (where the system allows it), so that a
// large message crosses in a few rounds rather than many, each of which wakes both ends. Only a
// hint: nothing changes where it cannot be done.
void widen_pipe(Stream stream);

}  // namespace qel::rt

#include "platform/runtime/stdio.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include "support/testing.hpp"

namespace qel::rt {
namespace {

// A pipe stands in for the editor's end of standard input and output.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    close_write();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  [[nodiscard]] int read_end() const { return fds_[0]; }
  [[nodiscard]] int write_end() const { return fds_[1]; }
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  void close_read() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(Stdio, ReadsWhatArrivesThenTheEnd) {
  Pipe pipe;
  ASSERT_TRUE(write_all(pipe.write_end(), "Content-Length: 2\r\n\r\n{}").has_value());
  // Fewer bytes than asked for: a read returns what is there instead of waiting for more.
  EXPECT_EQ(read_some(pipe.read_end(), 1024).value(), "Content-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(write_all(pipe.write_end(), "abcdef").has_value());
  EXPECT_EQ(read_some(pipe.read_end(), 4).value(), "abcd");
  EXPECT_EQ(read_some(pipe.read_end(), 4).value(), "ef");
  pipe.close_write();
  EXPECT_EQ(read_some(pipe.read_end(), 4).value(), "");
}

TEST(Stdio, WaitsForTheLeastItIsAskedFor) {
  Pipe pipe;
  std::thread writer([&] {
    (void)write_all(pipe.write_end(), "abc");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)write_all(pipe.write_end(), "defgh");
  });
  // Five wanted: the read goes on past "abc"; it takes what has come, up to the most allowed.
  EXPECT_EQ(read_some(pipe.read_end(), 7, 5).value(), "abcdefg");
  writer.join();
  pipe.close_write();
  // Less when the input ends first, and then nothing.
  EXPECT_EQ(read_some(pipe.read_end(), 7, 5).value(), "h");
  EXPECT_EQ(read_some(pipe.read_end(), 7, 5).value(), "");
}

TEST(Stdio, FailuresAreErrorsNotFaults) {
  Pipe pipe;
  const int read_end = pipe.read_end();
  EXPECT_FALSE(write_all(read_end, "x").has_value());
  EXPECT_FALSE(read_some(pipe.write_end(), 4).has_value());
}

// The editor closed its end of our output: the write fails with a reason and the process lives on.
TEST(Stdio, ReaderThatWentAwayIsAFailedWrite) {
  Pipe pipe;
  pipe.close_read();
  const auto written = write_all(pipe.write_end(), "Content-Length: 2\r\n\r\n{}");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), std::errc::broken_pipe);
}

// A write made at once must never block: only a small one, only into a pipe with room for it.
TEST(Stdio, WritesNowOnlyWhatCannotBlock) {
  Pipe pipe;
  EXPECT_EQ(write_now(pipe.write_end(), "Content-Length: 2\r\n\r\n{}"), 23u);
  EXPECT_EQ(read_some(pipe.read_end(), 1024).value(), "Content-Length: 2\r\n\r\n{}");
  EXPECT_EQ(write_now(pipe.write_end(), std::string(PIPE_BUF + 1, 'x')), 0u);  // might block
  EXPECT_EQ(write_now(pipe.write_end(), ""), 0u);

  // A full pipe: nothing is written.
  const int flags = ::fcntl(pipe.write_end(), F_GETFL);
  ASSERT_EQ(::fcntl(pipe.write_end(), F_SETFL, flags | O_NONBLOCK), 0);
  const std::string block(4096, 'y');
  while (::write(pipe.write_end(), block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(::fcntl(pipe.write_end(), F_SETFL, flags), 0);
  EXPECT_EQ(write_now(pipe.write_end(), "z"), 0u);

  // Not a pipe, or a pipe nobody reads: left for the blocking write, which reports the failure.
  testing::TempDir dir;
  const auto path = dir.path() / "out";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  EXPECT_EQ(write_now(file, "x"), 0u);
  ::close(file);
  Pipe unread;
  unread.close_read();
  EXPECT_EQ(write_now(unread.write_end(), "x"), 0u);
  EXPECT_EQ(write_all(unread.write_end(), "x").error(), std::errc::broken_pipe);
}

TEST(Stdio, AwaitedFromTheMainThread) {
  Pipe in;
  Runtime runtime(1);
  const std::string sent(100000, 'x');  // more than a pipe holds: the write waits for the reads
  bool written = false;
  auto writer = [&]() -> asio::awaitable<void> {
    written = (co_await write_stdout(sent, in.write_end())).has_value();
  };
  runtime.block_on([&]() -> asio::awaitable<void> {
    asio::co_spawn(co_await asio::this_coro::executor, writer, rethrow);
    std::string all;
    while (all.size() < 100000) {
      const auto chunk = co_await read_stdin(64 * 1024, in.read_end());
      if (!chunk || chunk->empty()) break;
      all += *chunk;
    }
    EXPECT_EQ(all, sent);
    while (!written) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }());
}

// The transport's way: a widened pipe, read into the caller's buffer until enough has come.
TEST(Stdio, ReadsIntoTheCallersBuffer) {
  Pipe in;
  widen_pipe(in.read_end());
  widen_pipe(-1);  // no stream at all: nothing happens
  const std::string sent = std::string(300000, 'x') + "end";
  std::thread writer([&] { (void)write_all(in.write_end(), sent); });
  std::vector<char> room(400000);
  EXPECT_EQ(read_into(in.read_end(), room, sent.size()).value(), sent.size());
  writer.join();
  EXPECT_EQ(std::string_view(room.data(), sent.size()), sent);
  in.close_write();
  EXPECT_EQ(read_into(in.read_end(), room).value(), 0u);
}

}  // namespace
}  // namespace qel::rt
#endif

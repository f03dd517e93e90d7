/*
 * Checks reading a whole file into memory under a limit for its size and one for the length of its
 * lines. Each test works in its own temporary directory, and a table pairs files, a folder and
 * endless devices with the fault and line number they must give. FIFOs cover input whose size is
 * not known beforehand, and a wait that only the user's stop can end.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/stat.h>

#include <csignal>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/FileRead.h"
#include "platform/Interrupt.h"

namespace tvx::platform {
namespace {

namespace fs = std::filesystem;
using Fault = FileContents::Fault;

// The directory's name holds the process id and the test's name, so tests running side by side do
// not share files. It is cleared before use as well, because process ids come round again.
class ReadWholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tvx-fileread-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its path is handed out. Binary mode keeps "\r\n" as written.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(ReadWholeFileTest, ReadsWithinItsBoundsAndRefusesBeyondThem) {
  const fs::path sparse = dir_ / "sparse";
  std::ofstream(sparse).close();
  fs::resize_file(sparse, uint64_t{1} << 32);  // refused by its size: reading it would take long
  struct Case {
    const char* what;
    fs::path path;
    uint64_t maxSize;
    size_t maxLine;
    Fault fault;
    // Lines count from 1, and 0 means that no line is at fault. A maxLine of 0 sets no limit for
    // lines. "ab\r\ncd\n" has exactly the 7 bytes allowed and passes with a maxLine of 2, so the
    // line end, "\r" included, does not count.
    uint64_t line;
  } cases[] = {
      {"whole file", Write("ok", "ab\r\ncd\n"), 7, 2, Fault::kNone, 0},
      {"empty file", Write("empty", ""), 0, 1, Fault::kNone, 0},
      {"missing", dir_ / "none", 10, 0, Fault::kMissing, 0},
      {"folder", dir_, 10, 0, Fault::kFolder, 0},
      {"one byte too many", Write("big", "12345678"), 7, 0, Fault::kTooLarge, 0},
      {"regular file far too large", sparse, 1000, 0, Fault::kTooLarge, 0},
#ifndef _WIN32
      {"device without end", "/dev/zero", 100000, 0, Fault::kTooLarge, 0},
      {"device without a line end", "/dev/zero", 100000, 600, Fault::kLineTooLong, 1},
#endif
      {"third line too long", Write("lines", "ab\ncd\nefg\n"), 100, 2, Fault::kLineTooLong, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FileContents got = ReadWholeFile(c.path, c.maxSize, c.maxLine);
    EXPECT_EQ(got.fault, c.fault);
    EXPECT_EQ(got.line, c.line);
    if (c.fault != Fault::kNone) {
      EXPECT_TRUE(got.bytes.empty());
    }
  }
  EXPECT_EQ(ReadWholeFile(dir_ / "ok", 100).bytes, "ab\r\ncd\n");
}

#ifndef _WIN32  // a FIFO is a POSIX thing
TEST_F(ReadWholeFileTest, AFifoIsReadOnceToItsEnd) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // More than a pipe usually holds, so the writer blocks until the reader has taken a part, and
  // one read call is not enough. The size is also exactly the limit passed below, which must still
  // be accepted.
  const std::string text(200000, 'x');
  // Opening a FIFO for writing waits for a reader, so this needs a thread of its own.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
  const FileContents got = ReadWholeFile(fifo, text.size());
  writer.join();
  EXPECT_EQ(got.fault, Fault::kNone);
  EXPECT_EQ(got.bytes, text);
}

// Opening a FIFO that no one writes waits for a writer: the user's stop must end that wait too.
TEST_F(ReadWholeFileTest, AFifoThatNoOneWritesIsLeftOnTheUsersStop) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread stop([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SetInterruptSignal(SIGINT);
  });
  const FileContents got = ReadWholeFile(fifo, 100);
  stop.join();
  // The signal is state outside the test: left set, it could interrupt reads in later tests.
  SetInterruptSignal(0);
  EXPECT_EQ(got.fault, Fault::kInterrupted);
}
#endif

}  // namespace
}  // namespace tvx::platform

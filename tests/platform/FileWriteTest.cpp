// New files are whole or absent: a name that exists is left alone, a write cut short leaves
// nothing behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/FileWrite.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace tvx::platform {
namespace {

namespace fs = std::filesystem;

// The directory's name comes from the test's name alone, so a run can meet what an aborted one
// left; the constructor clears it before any test relies on a name being free.
class FileWrite : public ::testing::Test {
 protected:
  FileWrite()
      : dir_(fs::temp_directory_path() /
             ("filewrite-" +
              std::to_string(std::hash<std::string>{}(
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~FileWrite() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A missing file gives an empty string, just like an empty one, so absence has to be checked
// separately.
std::string Contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(FileWrite, ANewFileIsWrittenWholeAndAnExistingNameIsLeftAlone) {
  for (const bool durable : {false, true}) {
    SCOPED_TRACE(durable);
    // Each pass needs its own name, or the second pass would find the first one's file and fail at
    // once.
    const fs::path path = dir_ / (durable ? "durable.txt" : "plain.txt");
    int error = 0;
    const auto write = [&](std::string_view bytes) {
      return durable ? WriteNewFileDurably(path, bytes, error) : WriteNewFile(path, bytes, error);
    };
    ASSERT_TRUE(write("first")) << error;
    EXPECT_EQ(Contents(path), "first");
    EXPECT_FALSE(write("second"));
    EXPECT_EQ(error, EEXIST);
    // The refused write must not have truncated the file either, which the error code alone would
    // not show.
    EXPECT_EQ(Contents(path), "first");
  }
}

#ifndef _WIN32
TEST_F(FileWrite, AWriteCutShortLeavesNoFileBehind) {
  // A full disk, as a child process whose files may not grow beyond 4 bytes.
  const fs::path path = dir_ / "cut.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Going beyond the limit raises SIGXFSZ, which by default ends the process. Once it is
    // ignored, the write fails with EFBIG instead, and the code under test gets to clean up.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    int error = 0;
    const bool written = WriteNewFile(path, "more than four bytes", error);
    // _exit skips the exit handlers and buffered output copied from the parent by fork. Status 0
    // means that the write failed and for the expected reason.
    _exit(!written && error == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to read, so this comes before WEXITSTATUS.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed with EFBIG";
  EXPECT_FALSE(fs::exists(path)) << "a part of it is left behind";
}
#endif

}  // namespace
}  // namespace tvx::platform

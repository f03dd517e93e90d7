/*
 * Reads, checks and replaces whole files of the simulator's state, and creates folders. A function
 * returns false on failure and puts the path and the reason into error; the reading functions hand
 * over their content only on success. Writing goes to a uniquely named file in the same folder
 * first, then a rename puts it in place of the old one.
 */
#include "sim/StateFiles.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <random>

#include "platform/FileRead.h"
#include "platform/SystemError.h"
#include "sim/StationJson.h"

namespace tvx::sim {

namespace {

namespace fs = std::filesystem;

using platform::SystemErrorText;

// A name no other writer of the same folder uses at the same time.
std::string TempSuffix() {
  // Drawn once per process, so that two programs writing in one folder choose different names.
  static const uint64_t process = [] {
    try {
      std::random_device random;
      return uint64_t{random()} << 32 | random();
    } catch (...) {
      // Without a random source only the counter keeps names apart, and that works within one
      // process only.
      return uint64_t{0};
    }
  }();
  static std::atomic<uint64_t> counter{0};
  return "." + UpperHex(process, 16) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
}

std::string Problem(const fs::path& path, const std::string& what) {
  return "Simulatorzustand " + path.string() + ": " + what;
}

// A file stream says only that it failed; errno, cleared before, says why when it can.
std::string StreamProblem(const fs::path& path, const std::string& what, int errnoValue) {
  return Problem(path, errnoValue == 0 ? what : what + ": " + SystemErrorText(errnoValue));
}

}  // namespace

bool ReadFile(const fs::path& path, uint64_t maxSize, std::string& text, std::string& error) {
  using Fault = platform::FileContents::Fault;
  platform::FileContents contents = platform::ReadWholeFile(path, maxSize);
  switch (contents.fault) {
    case Fault::kNone:
      text = std::move(contents.bytes);
      return true;
    // The fault kind is turned back into an errno value so that the message carries the system's
    // own wording.
    case Fault::kMissing:
      error = StreamProblem(path, "lässt sich nicht öffnen", ENOENT);
      return false;
    case Fault::kFolder:
      error = StreamProblem(path, "lässt sich nicht öffnen", EISDIR);
      return false;
    case Fault::kTooLarge:
      error = Problem(path, "größer als " + std::to_string(maxSize) + " Bytes");
      return false;
    case Fault::kUnreadable:
    case Fault::kInterrupted:
    case Fault::kLineTooLong:
      break;
  }
  // A systemError of 0 leaves just the general text.
  error = StreamProblem(path, "Lesefehler", contents.systemError);
  return false;
}

bool ReadExactly(const fs::path& path, uint64_t size, Bytes& bytes, std::string& error) {
  std::error_code ec;
  // The size is compared before the buffer is allocated, so a file of the wrong size costs no
  // memory.
  const uintmax_t actual = fs::file_size(path, ec);
  if (ec) {
    error = Problem(path, SystemErrorText(ec));
    return false;
  }
  if (actual != size) {
    error = Problem(path, std::to_string(actual) + " Bytes, erwartet " + std::to_string(size));
    return false;
  }
  Bytes content(static_cast<size_t>(size));
  // Successful calls do not reset errno, so an old value would be reported as the reason.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(size))) {
    error = StreamProblem(path, "Lesefehler", errno);
    return false;
  }
  bytes = std::move(content);
  return true;
}

bool WriteAtomically(const fs::path& path, std::span<const uint8_t> bytes, std::string& error) {
  // Same folder, because a rename cannot replace a file across file systems.
  const fs::path temp = path.parent_path() / ("." + path.filename().string() + TempSuffix());
  {
    errno = 0;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk may show only here; the stream is tested
    // afterwards.
    out.close();
    if (!out) {
      // Saved before remove can overwrite errno.
      const int reason = errno;
      std::error_code ignored;
      fs::remove(temp, ignored);
      error = StreamProblem(path, "lässt sich nicht schreiben", reason);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    // The target still has its old content; only the temporary file goes.
    fs::remove(temp, ignored);
    error = Problem(path, SystemErrorText(ec));
    return false;
  }
  return true;
}

bool WriteAtomically(const fs::path& path, std::string_view text, std::string& error) {
  return WriteAtomically(
      path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error);
}

bool MakeFolder(const fs::path& folder, std::string& error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The return value is also false for a folder that already exists, so only ec tells of a
  // failure.
  if (ec) {
    error = Problem(folder, SystemErrorText(ec));
    return false;
  }
  return true;
}

}  // namespace tvx::sim

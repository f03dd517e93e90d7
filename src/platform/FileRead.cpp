#include "platform/FileRead.h"

#include <algorithm>
#include <cerrno>

#include "platform/FileSource.h"

namespace tvx::platform {

namespace {

using Fault = FileContents::Fault;

FileContents Failed(Fault fault, int systemError = 0, uint64_t line = 0) {
  FileContents contents;
  contents.fault = fault;
  contents.systemError = systemError;
  contents.line = line;
  return contents;
}

}  // namespace

FileContents ReadWholeFile(const std::filesystem::path& path, uint64_t maxSize, size_t maxLine) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return Failed(Fault::kMissing);
  // Windows refuses to open a folder as "access denied"; say what it is on every system.
  if (status.type() == fs::file_type::directory) return Failed(Fault::kFolder);
  if (status.type() == fs::file_type::regular) {
    const uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > maxSize) return Failed(Fault::kTooLarge);
  }
  FileSource file;
  int systemError = 0;
  if (!file.Open(path, systemError)) return Failed(Fault::kUnreadable, systemError);

  FileContents contents;
  uint64_t line = 1;
  size_t lineLength = 0;
  char chunk[64 * 1024];
  // By chunks and not by the announced size: a pipe has none, and a device may have no end.
  for (;;) {
    size_t got = 0;
    switch (file.Read(chunk, sizeof chunk, got, systemError)) {
      case FileSource::Got::kBytes:
        break;
      case FileSource::Got::kEnd:
        return contents;
      case FileSource::Got::kFailed:
        return Failed(Fault::kUnreadable, systemError);
      case FileSource::Got::kInterrupted:
        return Failed(Fault::kInterrupted);
    }
    if (contents.bytes.size() + got > maxSize) return Failed(Fault::kTooLarge);
    if (maxLine != 0) {
      for (size_t i = 0; i < got; ++i) {
        if (chunk[i] == '\n') {
          ++line;
          lineLength = 0;
        } else if (chunk[i] != '\r' && ++lineLength > maxLine) {
          return Failed(Fault::kLineTooLong, 0, line);
        }
      }
    }
    contents.bytes.append(chunk, got);
  }
}

}  // namespace tvx::platform

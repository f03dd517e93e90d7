#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tvx::platform {

// What reading a whole file gave: its bytes, or why there are none.
struct FileContents {
  enum class Fault {
    kNone,
    kMissing,      // no such file
    kFolder,       // a folder of that name
    kUnreadable,   // cannot be opened or read; systemError says why where the system did
    kTooLarge,     // more than maxSize bytes
    kLineTooLong,  // a line longer than maxLine characters; line names it, from 1
    kInterrupted,  // the user's stop came while a FIFO or a device was awaited
  };
  std::string bytes;
  Fault fault = Fault::kNone;
  int systemError = 0;
  uint64_t line = 0;
};

// A whole file read once, in chunks, never holding more than maxSize bytes: a regular file
// larger than that is refused before it is read, a pipe, a FIFO or a device without end once
// it has given more. With maxLine, a text file whose line runs past it is refused as soon as
// that line is read (its CR LF end not counted), so /dev/zero ends at once. A FIFO that no one
// writes is waited for until someone does, or until the user's stop.
FileContents ReadWholeFile(const std::filesystem::path& path, uint64_t maxSize, size_t maxLine = 0);

}  // namespace tvx::platform

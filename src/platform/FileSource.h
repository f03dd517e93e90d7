#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

namespace tvx::platform {

// A file opened for reading in chunks; one implementation per system. A FIFO that no one
// writes yet is waited for in a way the user's Ctrl-C ends.
class FileSource {
 public:
  enum class Got { kBytes, kEnd, kFailed, kInterrupted };

  FileSource();
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // False with the errno value (0 when the system gave none).
  bool Open(const std::filesystem::path& path, int& systemError);
  // Up to size bytes into buffer, their number in got; kEnd at the end of the file.
  Got Read(char* buffer, size_t size, size_t& got, int& systemError);

 private:
  struct Handle;
  std::unique_ptr<Handle> fHandle;
};

}  // namespace tvx::platform

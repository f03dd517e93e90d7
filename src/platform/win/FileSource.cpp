#include "platform/FileSource.h"

#include <cerrno>
#include <fstream>

namespace tvx::platform {

struct FileSource::Handle {
  std::ifstream file;
};

FileSource::FileSource() : fHandle(std::make_unique<Handle>()) {}
FileSource::~FileSource() = default;

// The wide path: a narrow one would go through the ANSI code page and miss names with umlauts.
bool FileSource::Open(const std::filesystem::path& path, int& systemError) {
  errno = 0;
  fHandle->file.open(path, std::ios::binary);
  systemError = fHandle->file ? 0 : errno;
  return static_cast<bool>(fHandle->file);
}

FileSource::Got FileSource::Read(char* buffer, size_t size, size_t& got, int& systemError) {
  systemError = 0;
  std::ifstream& file = fHandle->file;
  file.read(buffer, static_cast<std::streamsize>(size));
  got = static_cast<size_t>(file.gcount());
  if (got > 0) return Got::kBytes;
  if (file.bad()) {
    systemError = errno;
    return Got::kFailed;
  }
  return Got::kEnd;
}

}  // namespace tvx::platform

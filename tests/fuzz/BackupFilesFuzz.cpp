// A backup's two files as restore reads them: whatever they hold, a refusal with a message, or a
// backup whose read sectors are whole and which writes out as HEX text that reads back the same.
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "cli/BackupFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tvx;
  fuzz::FuzzInput in(data, size);
  const size_t metaSize = in.U16();
  const auto metaBytes = in.Bytes(metaSize);
  const std::string meta(metaBytes.begin(), metaBytes.end());
  const std::string hex(in.RestText());

  std::string error;
  const auto backup = cli::ParseBackup(hex, meta, "fuzz.hex", error);
  if (!backup) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (const device::TSectorCopy& sector : backup->Copy.Sectors) {
    if (sector.Read() && sector.Bytes.size() != sector.Info.SectorSize) std::abort();
  }
  const auto again =
      cli::ParseBackup(cli::BackupHexText(backup->Copy, false), meta, "fuzz.hex", error);
  if (!again) std::abort();
  for (size_t i = 0; i < backup->Copy.Sectors.size(); ++i) {
    if (again->Copy.Sectors[i].Bytes != backup->Copy.Sectors[i].Bytes) std::abort();
  }
  return 0;
}

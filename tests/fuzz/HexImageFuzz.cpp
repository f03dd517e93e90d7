// The image builder over a HEX text's bytes, for a window that a sector map drawn from the
// input gives: it returns an image of exactly the window, or says why not.
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "device/FirmwareImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvx::fuzz::FuzzInput in(data, size);
  const uint32_t base = in.U32();
  uint32_t window = 0;
  for (int sectors = in.Byte() % 8 + 1; sectors > 0; --sectors)
    window += uint32_t{in.U16()} + 1;
  std::string error;
  const auto image = tvx::device::BuildFirmwareEx(base, window, in.RestText(), error);
  if (image ? image->size() != window : error.empty()) std::abort();
  return 0;
}

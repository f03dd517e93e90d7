// The kernel's hot-plug messages as the netlink socket delivers them.
#include <span>

#include "FuzzInput.h"
#include "platform/hidraw/Uevent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tvx::platform::hidraw;
  tvx::fuzz::FuzzInput in(data, size);
  const uint32_t sender = in.Byte() % 2 == 0 ? 0 : in.U32();
  const auto rest = in.Rest();
  (void)ParseKernelUevent(std::span(reinterpret_cast<const char*>(rest.data()), rest.size()),
                          sender);
  return 0;
}

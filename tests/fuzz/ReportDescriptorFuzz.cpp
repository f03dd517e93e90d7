// The report descriptor parser that gives the report lengths: any descriptor a device hands
// over is parsed or refused, and nothing past its end is read.
#include <span>

#include "platform/hidraw/ReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tvx::platform::hidraw::ParseReportDescriptor(std::span(data, size));
  return 0;
}

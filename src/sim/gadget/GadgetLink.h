#pragma once

#include <memory>
#include <string>

#include "sim/Link.h"
#include "sim/gadget/UsbGadget.h"

namespace tvx::sim::gadget {

// Binds the gadget with the station's identity and serves its reports through /dev/hidgN; the
// link's end unbinds it, so that the kernel's host side sees the station leave. nullptr with
// the reason in error when the kernel refuses.
std::unique_ptr<Link> AttachGadget(UsbGadget& gadget, const UsbIdentity& identity,
                                   std::string& error);

}  // namespace tvx::sim::gadget

#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/HidBackend.h"

namespace tvx::platform::win {

GUID ToGuid(const TGUID& guid);

// The device path of every present interface of the class, in SetupAPI's member-index order,
// UTF-8 and in lower case. Empty when SetupAPI cannot list them.
std::vector<std::string> ListInterfacePaths(const TGUID& interfaceClass);

// The same with vendor and product from the HID driver; an interface that cannot be opened to
// ask is left out.
std::vector<HidInterfaceInfo> EnumerateHidInterfaces(const TGUID& interfaceClass);

}  // namespace tvx::platform::win

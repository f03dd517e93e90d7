#include "platform/win/HidEnumeration.h"

#include <setupapi.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "platform/win/HidApi.h"
#include "platform/win/UniqueHandle.h"
#include "platform/win/WinText.h"

namespace tvx::platform::win {

namespace {

class DeviceInfoList {
 public:
  explicit DeviceInfoList(const GUID& guid)
      : set_(SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
  }
  ~DeviceInfoList() {
    if (Valid()) SetupDiDestroyDeviceInfoList(set_);
  }
  DeviceInfoList(const DeviceInfoList&) = delete;
  DeviceInfoList& operator=(const DeviceInfoList&) = delete;

  bool Valid() const { return set_ != INVALID_HANDLE_VALUE; }
  HDEVINFO Get() const { return set_; }

 private:
  HDEVINFO set_;
};

// The device path of one interface; empty when SetupAPI does not give it.
std::wstring DevicePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData) {
  DWORD required = 0;
  SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr);
  constexpr size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
  if (required <= kPathOffset) return {};
  // Storage of 8-byte units keeps the structure aligned.
  std::vector<uint64_t> storage((required + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
  // cbSize is the size of the fixed part, not of the buffer.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr, nullptr)) {
    return {};
  }
  const size_t capacity = (required - kPathOffset) / sizeof(wchar_t);
  return std::wstring(detail->DevicePath, wcsnlen(detail->DevicePath, capacity));
}

}  // namespace

GUID ToGuid(const TGUID& guid) {
  GUID result{};
  result.Data1 = guid.Data1;
  result.Data2 = guid.Data2;
  result.Data3 = guid.Data3;
  for (size_t i = 0; i < sizeof result.Data4; ++i)
    result.Data4[i] = guid.Data4[i];
  return result;
}

std::vector<std::string> ListInterfacePaths(const TGUID& interfaceClass) {
  std::vector<std::string> paths;
  const GUID guid = ToGuid(interfaceClass);
  const DeviceInfoList set(guid);
  if (!set.Valid()) return paths;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    // Ends with ERROR_NO_MORE_ITEMS; any other failure ends the list too.
    if (!SetupDiEnumDeviceInterfaces(set.Get(), nullptr, &guid, index, &interfaceData)) break;
    std::string path = LowerAscii(ToUtf8(DevicePath(set.Get(), interfaceData)));
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<HidInterfaceInfo> EnumerateHidInterfaces(const TGUID& interfaceClass) {
  std::vector<HidInterfaceInfo> interfaces;
  for (std::string& path : ListInterfacePaths(interfaceClass)) {
    // Access 0 asks the driver without reading or writing, which keyboards and mice that the
    // system holds for itself allow too.
    const UniqueHandle device(CreateFileW(ToWide(path).c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    if (!device.Valid()) continue;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(device.Get(), &attributes)) continue;
    interfaces.push_back({std::move(path), attributes.VendorID, attributes.ProductID});
  }
  return interfaces;
}

}  // namespace tvx::platform::win

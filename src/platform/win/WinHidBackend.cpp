#include "platform/win/WinHidBackend.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <system_error>

#include "platform/SystemError.h"
#include "platform/win/HidEnumeration.h"
#include "platform/win/HidWatcher.h"
#include "platform/win/UniqueHandle.h"
#include "platform/win/WinHidPipe.h"
#include "platform/win/WinText.h"

namespace tvx::platform::win {

namespace {

// The control pipe only asks the driver (capabilities, strings, buffer count): access 0 opens
// also a collection that the system holds for itself. Each endpoint pipe takes its one right.
DWORD DesiredAccess(PipeAccess access) {
  switch (access) {
    case PipeAccess::kRead:
      return GENERIC_READ;
    case PipeAccess::kWrite:
      return GENERIC_WRITE;
    case PipeAccess::kControl:
      break;
  }
  return 0;
}

bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_DEV_NOT_EXIST;
}

class WinHidBackend final : public HidBackend {
 public:
  std::vector<HidInterfaceInfo> Enumerate(const TGUID& interfaceClass) override {
    try {
      return EnumerateHidInterfaces(interfaceClass);
    } catch (const std::exception&) {
      return {};
    }
  }

  std::unique_ptr<HidPipe> Open(const std::string& path, PipeAccess access,
                                std::string& error) override {
    try {
      return OpenNow(path, access, error);
    } catch (const std::system_error& exception) {  // Win32 codes and errno values alike
      error = "Gerät kann nicht geöffnet werden: " + SystemErrorText(exception.code());
    } catch (const std::bad_alloc&) {
      error = "Gerät kann nicht geöffnet werden: " + SystemErrorText(ENOMEM);
    } catch (const std::exception&) {
      // Only the standard library throws here, and its texts are English.
      error = "Gerät kann nicht geöffnet werden: unerwarteter Fehler";
    }
    return nullptr;
  }

  std::unique_ptr<HotplugWatcher> CreateWatcher() override {
    return std::make_unique<HidWatcher>();
  }

 private:
  static std::unique_ptr<HidPipe> OpenNow(const std::string& path, PipeAccess access,
                                          std::string& error) {
    // Only a present HID interface is opened: any other path CreateFile would take as well,
    // a file say.
    const std::vector<std::string> paths = ListInterfacePaths(kHidInterfaceGuid);
    const auto found = std::find_if(paths.begin(), paths.end(), [&](const std::string& known) {
      return EqualsIgnoringAsciiCase(known, path);
    });
    if (found == paths.end()) {
      error = "Gerät nicht gefunden: " + path;
      return nullptr;
    }
    UniqueHandle device(CreateFileW(ToWide(*found).c_str(), DesiredAccess(access),
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr));
    if (!device.Valid()) {
      const DWORD openError = GetLastError();
      // Gone since it was listed.
      if (IsNotFound(openError)) {
        error = "Gerät nicht gefunden: " + path;
      } else {
        error = "Gerät " + path + " kann nicht geöffnet werden: " + WinErrorText(openError);
      }
      return nullptr;
    }
    return std::make_unique<WinHidPipe>(std::move(device));
  }
};

}  // namespace

std::unique_ptr<HidBackend> CreateWinHidBackend() {
  return std::make_unique<WinHidBackend>();
}

}  // namespace tvx::platform::win

namespace tvx::platform {

std::unique_ptr<HidBackend> CreateSystemHidBackend() {
  return win::CreateWinHidBackend();
}

}  // namespace tvx::platform

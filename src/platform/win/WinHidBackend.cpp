#include "platform/win/WinHidBackend.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <system_error>

#include "platform/SharedLocks.h"
#include "platform/SystemError.h"
#include "platform/win/HidEnumeration.h"
#include "platform/win/HidWatcher.h"
#include "platform/win/NamedLock.h"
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

// The write pipe shares reading only: a second program's write pipe on the same device is
// refused by Windows itself (its read pipe is not, and each handle gets its own reports).
DWORD ShareMode(PipeAccess access) {
  return access == PipeAccess::kWrite ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
}

bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_DEV_NOT_EXIST;
}

std::string OpenRefusedText(const std::string& path, DWORD error) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_BUSY) return InUseText();
  return "Gerät " + path + " kann nicht geöffnet werden: " + WinReportText(error) + ".";
}

// One name for every session of the machine, the same for every spelling of the path.
std::wstring LockName(const std::string& path) {
  std::string name = LowerAscii(path);
  std::replace(name.begin(), name.end(), '\\', '/');
  return ToWide("Global\\TVX_BootLoader-station-" + name);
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

  std::optional<HidHold> Hold(const std::string& path, std::string& error) override {
    return HoldOf([&] { return LockPath(path); }, error);
  }

  std::unique_ptr<HotplugWatcher> CreateWatcher() override {
    return std::make_unique<HidWatcher>();
  }

 private:
  // The path's named lock, shared by every hold and pipe of this back-end on the path. One
  // that cannot be made at all holds nothing.
  PathLock LockPath(const std::string& path) {
    const std::wstring name = LockName(path);
    PathLock result;
    result.lock = paths_.Share(name, [&]() -> std::shared_ptr<const void> {
      const NamedLockAttempt attempt = TryLockName(name);
      result.refused = attempt.status == NamedLockAttempt::Status::kHeld;
      return attempt.lock;
    });
    return result;
  }

  std::unique_ptr<HidPipe> OpenNow(const std::string& path, PipeAccess access, std::string& error) {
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
    // Before the device is opened: a station that another program holds is not touched.
    PathLock held = LockPath(*found);
    if (held.refused) {
      error = InUseText();
      return nullptr;
    }
    UniqueHandle device(CreateFileW(ToWide(*found).c_str(), DesiredAccess(access),
                                    ShareMode(access), nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                    nullptr));
    if (!device.Valid()) {
      const DWORD openError = GetLastError();
      // Gone since it was listed.
      if (IsNotFound(openError)) {
        error = "Gerät nicht gefunden: " + path;
      } else {
        error = OpenRefusedText(path, openError);
      }
      return nullptr;
    }
    auto pipe = std::make_unique<WinHidPipe>(std::move(device));
    pipe->KeepAlive(std::move(held.lock));
    return pipe;
  }

  SharedLocks<std::wstring> paths_;
};

}  // namespace

std::unique_ptr<HidBackend> CreateWinHidBackend() {
  return std::make_unique<WinHidBackend>();
}

}  // namespace tvx::platform::win

namespace tvx::platform {

std::string NoAccessText(const std::string& node) {
  return win::OpenRefusedText(node, ERROR_ACCESS_DENIED);
}

std::unique_ptr<HidBackend> CreateSystemHidBackend() {
  return win::CreateWinHidBackend();
}

}  // namespace tvx::platform

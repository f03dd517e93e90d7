#pragma once

#include <windows.h>

#include <string>

#include "pass/FormStore.h"

namespace tvx::app::win {

// The program's own key of the current user: the form's placement and usage count.
inline constexpr wchar_t kFormKey[] = L"Software\\kromt\\TVX_BootLoader\\Forms\\MainForm";

// The form's values as string values of a key under HKEY_CURRENT_USER.
class RegistryFormStore final : public pass::TFormStore {
 public:
  explicit RegistryFormStore(std::wstring key = kFormKey);
  ~RegistryFormStore() override;
  RegistryFormStore(const RegistryFormStore&) = delete;
  RegistryFormStore& operator=(const RegistryFormStore&) = delete;

  bool Open() override;
  std::optional<std::string> Read(const std::string& name) override;
  void Write(const std::string& name, const std::string& value) override;
  void Exclusive(const std::function<void()>& count) override;
  void Close() override;

 private:
  std::wstring fKey;
  HKEY fOpen = nullptr;
};

}  // namespace tvx::app::win

#include "app/win/WinTourWindow.h"

#include <vector>

#include "app/win/PngFile.h"

namespace tvx::app::win {

namespace {

constexpr int kShowTimeoutMs = 5000;
constexpr DWORD kTickMs = 20;

}  // namespace

void WinTourWindow::Show() {
  ShowWindow(fForm.Handle(), SW_SHOWNORMAL);
  UpdateWindow(fForm.Handle());
  SetForegroundWindow(fForm.Handle());
  WaitUntil([this] { return IsWindowVisible(fForm.Handle()) != FALSE; }, kShowTimeoutMs);
}

void WinTourWindow::CheckSameVersion() {
  SendMessageW(fForm.Control(pass::kCheckBoxName), BM_CLICK, 0, 0);
  fForm.ProcessMessages();
}

void WinTourWindow::Click(pass::TButton button) {
  SendMessageW(fForm.Button(button), BM_CLICK, 0, 0);
  fForm.ProcessMessages();
}

bool WinTourWindow::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  // One message at a time: the pass's next step waits until done() has seen this one, so the
  // pictures show the same moment of the pass every time.
  for (;;) {
    while (fForm.ProcessMessage()) {
      if (done()) return true;
    }
    if (done()) return true;
    if (GetTickCount64() >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kTickMs, QS_ALLINPUT);
  }
}

bool WinTourWindow::Save(const std::string& path) {
  std::vector<uint32_t> pixels;
  int width = 0;
  int height = 0;
  return fForm.CaptureClient(pixels, width, height) && WritePng(path, pixels, width, height);
}

}  // namespace tvx::app::win

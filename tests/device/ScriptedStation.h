#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "device/Device.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace tvx::device {

using Bytes = std::vector<uint8_t>;

// One report as a station sends it: length byte, header, payload, zeros to 64 bytes. The length
// byte can be given wrong on purpose.
inline Bytes Frame(uint8_t header, const Bytes& payload, int lengthByte = -1) {
  Bytes report(64, 0);
  report[0] =
      static_cast<uint8_t>(lengthByte >= 0 ? lengthByte : static_cast<int>(payload.size()) + 2);
  report[1] = header;
  std::copy_n(payload.begin(), std::min<size_t>(payload.size(), 62), report.begin() + 2);
  return report;
}

// A station played from a script: the answers to each request header, and what it was asked.
// Unscripted requests get no answer.
class ScriptedStation {
 public:
  using Answer = std::function<std::vector<Bytes>(const Bytes& payload)>;

  void On(uint8_t header, std::vector<Bytes> replies) {
    On(header, [replies](const Bytes&) { return replies; });
  }
  void On(uint8_t header, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[header] = std::move(answer);
  }

  // The frames the host sent: header and payload.
  std::vector<std::pair<uint8_t, Bytes>> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::vector<Bytes> Respond(const Bytes& report) {
    // The host's report: identifier 0, then the frame.
    if (report.size() < 3) return {};
    const uint8_t length = report[1];
    const uint8_t header = report[2];
    const Bytes payload(report.begin() + 3, report.begin() + 3 + std::max(0, length - 2));
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      requests_.emplace_back(header, payload);
      const auto it = answers_.find(header);
      if (it == answers_.end()) return {};
      answer = it->second;
    }
    return answer(payload);
  }

 private:
  std::mutex mutex_;
  std::map<uint8_t, Answer> answers_;
  std::vector<std::pair<uint8_t, Bytes>> requests_;
};

// A TDevice on a scripted station through the real transport.
class ScriptedDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<testing::ScriptedBackend>();
    device_ = backend->Add({});
    scoped_ = std::make_unique<testing::ScopedHidBackend>(std::move(backend));
    peer_ = std::make_unique<testing::PeerThread>(
        device_, [this](const testing::Report& r) { return station.Respond(r); });
    usb.SetSyncDataReceived(false);
    ASSERT_TRUE(usb.Open(device_->Config().path));
    device = std::make_unique<TDevice>(&usb, nullptr);
  }
  void TearDown() override {
    device.reset();
    usb.Close();
    peer_.reset();
  }

  ScriptedStation station;
  usb::THidUsb usb;
  std::unique_ptr<TDevice> device;

 private:
  std::shared_ptr<testing::ScriptedDevice> device_;
  std::unique_ptr<testing::ScopedHidBackend> scoped_;
  std::unique_ptr<testing::PeerThread> peer_;
};

// Identification answers as a station gives them.
inline Bytes IdentifyAnswer(uint8_t mode, uint8_t valid, uint32_t loader, uint32_t firmware) {
  Bytes b{mode, valid};
  for (uint32_t v : {loader, firmware}) {
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  for (const char* text : {"Travonix", "TVX"}) {
    for (const char* c = text; *c != 0; ++c) {
      b.push_back(static_cast<uint8_t>(*c));
      b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
  }
  return b;
}

inline Bytes SectorRecord(uint8_t index, uint8_t flags, uint32_t number, uint32_t address,
                          uint32_t size) {
  Bytes r{index, flags};
  for (uint32_t v : {number, address, size}) {
    for (int i = 0; i < 4; ++i)
      r.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return r;
}

}  // namespace tvx::device

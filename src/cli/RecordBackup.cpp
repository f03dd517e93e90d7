#include "cli/RecordBackup.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "cli/BackupFiles.h"
#include "cli/InputFile.h"
#include "cli/JsonFields.h"
#include "cli/RecordFields.h"
#include "cli/Values.h"
#include "container/HexReader.h"
#include "device/StationIdentity.h"

namespace tvx::cli {

namespace {

using device::TDevice;
using json = nlohmann::ordered_json;
using Bytes = std::vector<uint8_t>;

constexpr char kFormat[] = "tvxboot-records";
constexpr int kFormatVersion = 1;
constexpr uint64_t kMaxFileSize = 1'000'000;
constexpr char kOnlyThere[] = "ihre Datensätze gibt es nur dort.";

// One record that a host can read and write back, handled as its raw bytes.
struct SavedRecord {
  const char* name;  // its key in the file, as the service command names it
  const char* what;  // for messages
  size_t size;
  std::function<bool(TDevice&, Bytes&)> read;
  std::function<bool(TDevice&, const Bytes&)> write;
  // Its fields from raw bytes of its size, as JSON and as text rows.
  std::function<json(const Bytes&)> fields;
  std::function<std::vector<std::pair<std::string, std::string>>(const Bytes&)> rows;
};

template <typename Record>
Record Decoded(const Bytes& bytes) {
  Record record{};
  device::Decode(bytes, record);
  return record;
}

template <typename Record>
SavedRecord RecordEntry(const char* name, const char* what, bool (TDevice::*read)(Record&),
                        bool (TDevice::*write)(const Record&)) {
  return {name,
          what,
          Record::kSize,
          [read](TDevice& device, Bytes& bytes) {
            Record record;
            if (!(device.*read)(record)) return false;
            const auto encoded = device::Encode(record);
            bytes.assign(encoded.begin(), encoded.end());
            return true;
          },
          [write](TDevice& device, const Bytes& bytes) {
            return (device.*write)(Decoded<Record>(bytes));
          },
          [](const Bytes& bytes) { return JsonOf(Decoded<Record>(bytes)); },
          [](const Bytes& bytes) { return TextRows(Decoded<Record>(bytes)); }};
}

uint32_t ValueOf(const Bytes& bytes) {
  uint32_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;)
    value = value << 8 | bytes[i];
  return value;
}

Bytes BytesOf(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

SavedRecord ValueEntry(const char* name, const char* field, const char* what,
                       bool (TDevice::*read)(uint32_t&), bool (TDevice::*write)(uint32_t)) {
  return {
      name,
      what,
      4,
      [read](TDevice& device, Bytes& bytes) {
        uint32_t value = 0;
        if (!(device.*read)(value)) return false;
        bytes = BytesOf(value);
        return true;
      },
      [write](TDevice& device, const Bytes& bytes) { return (device.*write)(ValueOf(bytes)); },
      [field](const Bytes& bytes) {
        return json{{field, ValueOf(bytes)}};
      },
      [field](const Bytes& bytes) {
        return std::vector<std::pair<std::string, std::string>>{{field, Hex(ValueOf(bytes), 8)}};
      }};
}

// In the order they are written back: the serial number last, since it names the station.
const std::vector<SavedRecord>& Records() {
  static const std::vector<SavedRecord> records = {
      RecordEntry("security", "ihre Sicherheitsgrenzen", &TDevice::TVX_ReadSecurity,
                  &TDevice::TVX_WriteSecurity),
      RecordEntry("settings", "ihre Einstellungen", &TDevice::TVX_ReadSettings,
                  &TDevice::TVX_WriteSettings),
      RecordEntry("dcc", "ihre DCC-Einstellungen", &TDevice::TVX_ReadDCCSettings,
                  &TDevice::TVX_WriteDCCSettings),
      ValueEntry("autoinform", "AutoInformFlags", "ihre Auto-Inform-Flags",
                 &TDevice::TVX_GetAutoInformFlags, &TDevice::TVX_SetAutoInformFlags),
      ValueEntry("serial", "SerialNumber", "ihre Seriennummer", &TDevice::TVX_ReadSerialNumber,
                 &TDevice::TVX_WriteSerialNumber),
  };
  return records;
}

// Every record of the station as it is now, after a message nullopt when one is not delivered.
// With twice, all of them are read a second time and must come the same: a record saved from
// one garbled answer would be written back as the station's own. Unsaved tells what was left.
std::optional<std::vector<Bytes>> ReadAll(TDevice& device, bool twice, const char* unsaved) {
  std::vector<Bytes> all;
  for (int reading = 0; reading < (twice ? 2 : 1); ++reading) {
    for (size_t i = 0; i < Records().size(); ++i) {
      const SavedRecord& record = Records()[i];
      Bytes bytes;
      if (!record.read(device, bytes)) {
        Fail(kFailed,
             std::string("Die Station hat ") + record.what + " nicht geliefert; " + unsaved);
        return std::nullopt;
      }
      if (reading == 0) {
        all.push_back(std::move(bytes));
      } else if (bytes != all[i]) {
        Fail(kFailed, std::string("Die Station hat ") + record.what + " zweimal verschieden (" +
                          HexBytes(all[i], " ") + ", dann " + HexBytes(bytes, " ") +
                          ") geliefert; die Verbindung zur Station ist gestört, " + unsaved);
        return std::nullopt;
      }
    }
  }
  return all;
}

// "EnableRailCom ja → nein, ..."; the raw bytes when no field tells them apart.
std::string Differences(const SavedRecord& record, const Bytes& now, const Bytes& saved) {
  const auto before = record.rows(now);
  const auto after = record.rows(saved);
  std::string text;
  for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (before[i].second == after[i].second) continue;
    text += (text.empty() ? "" : ", ") + before[i].first + " " + before[i].second + " → " +
            after[i].second;
  }
  if (text.empty()) {
    text = "Bytes " + HexBytes(now, " ") + " → " + HexBytes(saved, " ");
  }
  return text;
}

}  // namespace

int RunServiceBackup(const CommandLine& line, std::span<const std::string> words) {
  if (words.size() != 1) return Fail(kUsage, "service backup braucht genau eine Datei NAME.json.");
  const std::string& file = words[0];
  std::unique_ptr<Station> station;
  if (const int code = OpenRunningStation(line, false, kOnlyThere, station)) return code;
  TDevice& device = *station->device;
  const auto all = ReadAll(device, true, "nichts wurde gesichert.");
  if (!all) return kFailed;
  json records = json::object();
  for (size_t i = 0; i < Records().size(); ++i) {
    const SavedRecord& record = Records()[i];
    records[record.name] = {{"size", record.size},
                            {"raw", HexBytes((*all)[i], "")},
                            {"fields", record.fields((*all)[i])}};
  }
  const json document = {{"format", kFormat},
                         {"format_version", kFormatVersion},
                         {"serial", station->Serial()},
                         {"firmware_version", device.FirmwareVersion()},
                         {"firmware_version_text", device::VersionText(device.FirmwareVersion())},
                         {"created", CreatedNow()},
                         {"records", records}};
  std::string error;
  if (!WriteFileAtomically(file, document.dump(2) + "\n", error)) return Fail(kFailed, error);
  if (line.json) {
    std::printf("%s\n", document.dump(2).c_str());
  } else {
    std::string names;
    for (const SavedRecord& record : Records())
      names += (names.empty() ? "" : ", ") + std::string(record.name);
    std::printf("Die Datensätze der Station %s (%s) sind in %s gesichert.\n",
                station->Serial().c_str(), names.c_str(), file.c_str());
  }
  return kSuccess;
}

int RunServiceRestore(const CommandLine& line, std::span<const std::string> words, bool force) {
  if (words.size() != 1) {
    return Fail(kUsage, "service restore braucht genau eine Datei NAME.json.");
  }
  const std::string& file = words[0];
  std::string error;
  const auto contents = ReadInputFile(file, kMaxFileSize, error);
  if (!contents) return Fail(InputFailureCode(), error);
  const json document = json::parse(*contents, nullptr, false);
  const auto bad = [&](const std::string& why) { return Fail(kUsage, file + ": " + why); };
  std::string format;
  if (!document.is_object() || !Field(document, "format", format) || format != kFormat) {
    return bad("ist keine Sicherung der Datensätze einer Station (tvxboot service backup).");
  }
  uint64_t version = 0;
  if (!Field(document, "format_version", version) || version != kFormatVersion) {
    return bad("hat eine Formatversion, die dieses Programm nicht kennt.");
  }
  const auto records = document.find("records");
  std::string savedSerial;
  if (document.contains("serial") && !Field(document, "serial", savedSerial)) {
    return bad("die Seriennummer (serial) ist kein Text.");
  }
  if (records == document.end() || !records->is_object()) return bad("hält keine Datensätze.");
  // What the file holds, checked whole before the station is asked for anything.
  std::vector<std::optional<Bytes>> saved;
  for (const SavedRecord& record : Records()) {
    const auto entry = records->find(record.name);
    if (entry == records->end()) {
      saved.emplace_back();
      continue;
    }
    const std::string name = record.name;
    if (!entry->is_object() || !entry->contains("size") || !(*entry)["size"].is_number_unsigned() ||
        !entry->contains("raw") || !(*entry)["raw"].is_string()) {
      return bad("der Datensatz " + name + " ist unvollständig (size, raw).");
    }
    const uint64_t size = (*entry)["size"].get<uint64_t>();
    if (size != record.size) {
      return bad("der Datensatz " + name + " hat dort " + std::to_string(size) +
                 " Bytes, diese Firmware-Schnittstelle " + std::to_string(record.size) +
                 ": die Datei stammt von einer anderen Firmware-Version und wird nicht "
                 "geschrieben.");
    }
    auto bytes = container::BytesFromHex((*entry)["raw"].get<std::string>());
    if (!bytes || bytes->size() != record.size) {
      return bad("die Bytes (raw) des Datensatzes " + name + " sind keine " +
                 std::to_string(record.size) + " Hex-Paare.");
    }
    // The raw bytes are what is written: fields edited without them would be lost unseen.
    // Compared as JSON objects: a program that reorders the keys changes nothing.
    if (entry->contains("fields") && nlohmann::json::parse((*entry)["fields"].dump()) !=
                                         nlohmann::json::parse(record.fields(*bytes).dump())) {
      return bad("die Felder des Datensatzes " + name +
                 " passen nicht zu seinen Bytes (raw); geschrieben werden die Bytes, daher "
                 "wird nichts geschrieben.");
    }
    saved.push_back(std::move(bytes));
  }

  std::unique_ptr<Station> station;
  if (const int code = OpenRunningStation(line, true, kOnlyThere, station)) return code;
  TDevice& device = *station->device;
  // Read once: a garbled answer only makes a record look different, and then it is written.
  const auto now = ReadAll(device, false, "nichts wurde geschrieben.");
  if (!now) return kFailed;

  // Each record's state, as a line or, with --json, as one object of a document at the end.
  json states = json::array();
  const auto tell = [&](const SavedRecord& record, const char* state, const std::string& text) {
    if (line.json) {
      states.push_back({{"record", record.name}, {"state", state}, {"text", text}});
    } else {
      std::printf("%s: %s\n", record.name, text.c_str());
    }
  };
  const auto finish = [&](bool ok, const std::string& text) -> int {
    if (line.json) {
      std::printf("%s\n",
                  json{{"records", states}, {"result", ok ? "success" : "failure"}, {"text", text}}
                      .dump(2)
                      .c_str());
    }
    if (!ok) return Fail(kFailed, text);
    if (!line.json) std::printf("%s\n", text.c_str());
    return kSuccess;
  };
  std::vector<size_t> toWrite;
  for (size_t i = 0; i < Records().size(); ++i) {
    const SavedRecord& record = Records()[i];
    if (!saved[i]) {
      tell(record, "absent", "nicht in der Datei, bleibt unverändert");
    } else if ((*now)[i] == *saved[i]) {
      tell(record, "same", "gleich");
    } else if (std::string(record.name) == "serial" && !force) {
      // Its serial number makes a station itself: a record that differs is another station's,
      // whatever the file's text says.
      tell(record, "kept",
           "bleibt " + Hex(ValueOf((*now)[i]), 8) +
               ", denn die Datei stammt von der Station mit der Seriennummer " +
               Hex(ValueOf(*saved[i]), 8) + " (--force schreibt sie trotzdem)");
    } else {
      tell(record, "differs", Differences(record, (*now)[i], *saved[i]));
      toWrite.push_back(i);
    }
  }
  if (toWrite.empty()) return finish(true, "Nichts zu schreiben.");
  std::string failures;
  for (const size_t i : toWrite) {
    const SavedRecord& record = Records()[i];
    Bytes back;
    std::string failure;
    if (!record.write(device, *saved[i])) {
      failure = "die Anfrage ließ sich nicht schicken";
    } else if (!record.read(device, back)) {
      failure =
          "geschrieben, aber danach nicht geliefert; ob die Station es übernommen hat, ist "
          "offen";
    } else if (back != *saved[i]) {
      // One garbled answer is not the station's word: a second reading decides.
      Bytes again;
      if (!record.read(device, again)) {
        failure = "geschrieben, zurückgelesen " + HexBytes(back, " ") +
                  ", danach nicht mehr geliefert; ob die Station es übernommen hat, ist offen";
      } else if (again == back) {
        failure = "nicht übernommen; zurückgelesen " + HexBytes(back, " ");
      } else if (again != *saved[i]) {
        failure = "geschrieben, aber zweimal verschieden zurückgelesen (" + HexBytes(back, " ") +
                  ", dann " + HexBytes(again, " ") +
                  "); ob die Station es übernommen hat, ist offen";
      }
    }
    if (failure.empty()) {
      tell(record, "written", "geschrieben und zurückgelesen");
    } else {
      tell(record, "failed", failure);
      failures += std::string("\n") + record.name + ": " + failure;
    }
  }
  if (!failures.empty()) return finish(false, "Nicht jeder Datensatz ist zurück:" + failures);
  return finish(true, "Die Datensätze aus " + file + " sind geschrieben und bestätigt.");
}

}  // namespace tvx::cli

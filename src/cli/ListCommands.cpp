// list and info: what is connected, and one station in detail.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Stations.h"
#include "cli/Suggest.h"

namespace tvx::cli {

namespace {

using nlohmann::json;

// For programs that read --json: words that do not depend on the language.
const char* ModeCode(device::TDeviceMode mode) {
  switch (mode) {
    case device::dmProgram:
      return "application";
    case device::dmBootLoader:
      return "bootloader";
    default:
      return "unknown";
  }
}

// Turns ModeCode's words back into the display text, so the table can be printed from the same
// document as the JSON. Any other word falls through to the unknown mode; a new code in ModeCode
// therefore needs its line here too.
const char* ModeTextOf(const std::string& code) {
  if (code == "application") return ModeText(device::dmProgram);
  if (code == "bootloader") return ModeText(device::dmBootLoader);
  return ModeText(device::dmUnknown);
}

// The keys are read again by PrintDescription and by programs using --json, so renaming one
// affects both. nlohmann::json sorts its keys, so the output does not follow the order written
// here.
json Describe(const Station& station) {
  const device::TDevice& model = *station.device;
  return {{"path", station.Path()},
          {"mode", ModeCode(model.Mode())},
          {"firmware_valid", model.FirmwareValid()},
          {"bootloader_version", VersionText(model.BootloaderVersion())},
          {"firmware_version", VersionText(model.FirmwareVersion())},
          {"manufacturer", model.Manufacturer()},
          {"description", model.Description()},
          {"serial_number", station.Serial()}};
}

// A station that opened but did not answer its identification: its mode, versions and validity
// are not known, which a listing of zeros would hide.
std::optional<std::string> Silent(const Station& station) {
  if (station.device->Mode() != device::dmUnknown) return std::nullopt;
  return "Die Travonix an " + station.Path() +
         " antwortet nicht; ihr Modus und ihre Firmware sind unbekannt.";
}

// Expects a complete object from Describe. An entry with only path and error lacks the other keys,
// and reading a missing key of a const json is undefined, so RunList tests for "error" first.
void PrintDescription(const json& d) {
  std::printf("%s\n", d["path"].get<std::string>().c_str());
  std::printf("  Modus:             %s\n", ModeTextOf(d["mode"].get<std::string>()));
  std::printf("  Firmware gültig:   %s\n", d["firmware_valid"].get<bool>() ? "ja" : "nein");
  std::printf("  Bootloader:        %s\n", d["bootloader_version"].get<std::string>().c_str());
  std::printf("  Firmware:          %s\n", d["firmware_version"].get<std::string>().c_str());
  std::printf("  Hersteller:        %s\n", d["manufacturer"].get<std::string>().c_str());
  std::printf("  Beschreibung:      %s\n", d["description"].get<std::string>().c_str());
  std::printf("  Seriennummer:      %s\n", d["serial_number"].get<std::string>().c_str());
}

// The sector list view's rows, as the station model fills them.
class SectorRows final : public device::TListView {
 public:
  struct Row {
    std::string caption;
    std::vector<std::string> subItems;
  };
  void BeginUpdate() override {}
  void EndUpdate() override {}
  void Clear() override { rows_.clear(); }
  // The row is shared between the list and the returned item. The item fills it in later, and the
  // change shows in the list because both point to the same Row.
  std::unique_ptr<device::TListItem> AddItem() override {
    rows_.push_back(std::make_shared<Row>());
    return std::make_unique<Item>(rows_, rows_.back());
  }
  // Returns copies, so the result stays as it is when items are changed or destroyed afterwards.
  std::vector<Row> Rows() const {
    std::vector<Row> rows;
    for (const auto& row : rows_)
      rows.push_back(*row);
    return rows;
  }

 private:
  class Item final : public device::TListItem {
   public:
    Item(std::vector<std::shared_ptr<Row>>& rows, std::shared_ptr<Row> row)
        : rows_(rows), row_(std::move(row)) {}
    // Dropping an item removes its row, so the receiver must keep its items for as long as the
    // rows are wanted. The search compares pointers, not text, so two rows with equal contents are
    // not confused; after Clear it simply finds nothing.
    ~Item() override { std::erase(rows_, row_); }
    void SetCaption(const std::string& caption) override { row_->caption = caption; }
    int SubItemCount() const override { return static_cast<int>(row_->subItems.size()); }
    std::string SubItem(int index) const override {
      return index >= 0 && index < SubItemCount() ? row_->subItems[static_cast<size_t>(index)] : "";
    }
    void SetSubItem(int index, const std::string& text) override {
      if (index >= 0 && index < SubItemCount()) row_->subItems[static_cast<size_t>(index)] = text;
    }
    void AddSubItem(const std::string& text) override { row_->subItems.push_back(text); }
    void SetData(const void*) override {}

   private:
    // Refers to the vector inside SectorRows, so that object must outlive its items.
    std::vector<std::shared_ptr<Row>>& rows_;
    std::shared_ptr<Row> row_;
  };
  std::vector<std::shared_ptr<Row>> rows_;
};

constexpr const char* kSectorColumns[] = {"Sektor",   "Adresse",      "Größe", "Gelöscht",
                                          "Löschbar", "Beschreibbar", "Lesbar"};
// Runs parallel to kSectorColumns. Entry 0 is the row's caption, and sub-item i belongs to entry i
// + 1.
constexpr const char* kSectorKeys[] = {"sector",    "address",   "size",    "erased",
                                       "eraseable", "writeable", "readable"};

// A word list and info do not take; one that looks like an option may be a global one mistyped.
int NoArgument(const char* command, const std::string& word) {
  const std::string message = std::string(command) + " kennt kein Argument " + word;
  if (!word.starts_with("-")) return Fail(kUsage, message);
  return Fail(kUsage,
              WithSuggestion(message, word.substr(0, word.find('=')), NamesOf(GlobalOptions())));
}

// Every station found, as far as it opens and answers; failures get why one did not.
json ListAll(std::vector<std::string>& failures) {
  json stations = json::array();
  for (const std::string& path : FindStations()) {
    std::string error;
    auto station = OpenStation(path, nullptr, error);
    if (station) {
      stations.push_back(Describe(*station));
      if (const auto silent = Silent(*station)) failures.push_back(*silent);
      continue;
    }
    // One that left meanwhile is not counted, as in the update.
    const std::vector<std::string> present = FindStations();
    if (std::find(present.begin(), present.end(), path) == present.end()) continue;
    stations.push_back({{"path", path}, {"error", error}});
    failures.push_back(error);
  }
  return stations;
}

}  // namespace

int RunList(const CommandLine& line, const Command&) {
  if (!line.args.empty()) return NoArgument("list", line.args.front());
  json stations = json::array();
  std::vector<std::string> failures;  // why each station found could not be opened or read
  if (line.station.empty() && line.path.empty()) {
    stations = ListAll(failures);
  } else {
    // The one station chosen, as info chooses it.
    ChosenStation chosen = ChooseStation({line.station, line.path, false}, nullptr);
    if (!chosen.station) return Fail(chosen.exitCode, chosen.error);
    if (!chosen.note.empty()) std::fprintf(stderr, "tvxboot: %s\n", chosen.note.c_str());
    stations.push_back(Describe(*chosen.station));
    if (const auto silent = Silent(*chosen.station)) failures.push_back(*silent);
  }
  if (line.json) {
    std::printf("%s\n", json{{"stations", stations}}.dump(2).c_str());
  } else if (stations.empty()) {
    std::puts("Keine Station gefunden.");
  }
  if (!line.json) {
    for (const json& d : stations) {
      if (d.contains("error")) {
        std::printf("%s\n  Fehler:            lässt sich nicht öffnen\n",
                    d["path"].get<std::string>().c_str());
      } else {
        PrintDescription(d);
      }
    }
  }
  if (stations.empty()) return kNoStation;
  // A station that is there but closed to us (most often the missing udev rule) or silent is a
  // failure, not a shorter list: its reason and remedy go where errors go.
  std::fflush(stdout);
  for (const std::string& error : failures)
    Fail(kFailed, error);
  return failures.empty() ? kSuccess : kFailed;
}

int RunInfo(const CommandLine& line, const Command&) {
  if (!line.args.empty()) return NoArgument("info", line.args.front());
  SectorRows rows;
  ChosenStation chosen = ChooseStation({line.station, line.path, false}, &rows);
  if (!chosen.station) return Fail(chosen.exitCode, chosen.error);
  if (!chosen.note.empty()) std::fprintf(stderr, "tvxboot: %s\n", chosen.note.c_str());
  json d = Describe(*chosen.station);
  json sectors = json::array();
  for (const auto& row : rows.Rows()) {
    json sector{{kSectorKeys[0], row.caption}};
    for (size_t i = 0; i < row.subItems.size() && i + 1 < std::size(kSectorKeys); ++i)
      sector[kSectorKeys[i + 1]] = row.subItems[i];
    sectors.push_back(sector);
  }
  const bool inBootloader = chosen.station->device->Mode() == device::dmBootLoader;
  const auto silent = Silent(*chosen.station);
  if (line.json) {
    if (inBootloader) d["sectors"] = sectors;
    std::printf("%s\n", d.dump(2).c_str());
    std::fflush(stdout);
    return silent ? Fail(kFailed, *silent) : kSuccess;
  }
  PrintDescription(d);
  if (silent) {
    std::fflush(stdout);
    return Fail(kFailed, *silent);
  }
  if (!inBootloader) {
    std::puts("  Sektoren:          nur im Bootloader lesbar");
    return kSuccess;
  }
  std::printf("  %-8s %-10s %-10s %-9s %-9s %-13s %s\n", kSectorColumns[0], kSectorColumns[1],
              kSectorColumns[2], kSectorColumns[3], kSectorColumns[4], kSectorColumns[5],
              kSectorColumns[6]);
  for (const auto& row : rows.Rows()) {
    std::printf("  %-8s", row.caption.c_str());
    for (size_t i = 0; i < row.subItems.size(); ++i)
      std::printf(" %-*s", i < 2 ? 10 : (i == 4 ? 13 : 9), row.subItems[i].c_str());
    std::printf("\n");
  }
  return kSuccess;
}

}  // namespace tvx::cli

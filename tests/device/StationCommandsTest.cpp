// Identification, modes and the sector map against a scripted station.
#include <gtest/gtest.h>

#include <map>

#include "device/ScriptedStation.h"
#include "device/StationProtocol.h"
#include "device/StationSteps.h"
#include "device/WindowCopy.h"

namespace tvx::device {
namespace {

// Leaves out sfErased, so a test that needs an already erased sector adds that flag itself.
constexpr uint8_t kAll = sfReadable | sfWriteable | sfEraseable | sfValid;

// A list view that keeps its rows in memory.
class RecordingListView : public TListView {
 public:
  // data is the pointer given to SetData, kept only to be compared with the sector that the row
  // stands for.
  struct Row {
    std::string caption;
    std::vector<std::string> subItems;
    const void* data = nullptr;
  };
  // A handle on one row, held by id and not by reference, so that Clear can empty the map while
  // items still exist. The view must outlive its items, because their destructors reach into it.
  class Item : public TListItem {
   public:
    Item(RecordingListView& view, int id) : view_(view), id_(id) {}
    // Erasing by key does nothing when the row is already gone, so destroying an item after Clear
    // is fine.
    ~Item() override { view_.rows.erase(id_); }
    void SetCaption(const std::string& caption) override { row().caption = caption; }
    int SubItemCount() const override {
      // The reading methods use at, which throws when the row is gone; row() would insert an empty
      // row instead.
      return static_cast<int>(view_.rows.at(id_).subItems.size());
    }
    std::string SubItem(int index) const override {
      return view_.rows.at(id_).subItems.at(static_cast<size_t>(index));
    }
    void SetSubItem(int index, const std::string& text) override {
      // Replaces a text that AddSubItem put there earlier. An index past the end throws and does
      // not grow the list.
      row().subItems.at(static_cast<size_t>(index)) = text;
    }
    void AddSubItem(const std::string& text) override { row().subItems.push_back(text); }
    void SetData(const void* data) override { row().data = data; }

   private:
    Row& row() { return view_.rows[id_]; }
    RecordingListView& view_;
    int id_;
  };

  // Counts open updates, so that a test can check with one look at updates that every BeginUpdate
  // had its EndUpdate.
  void BeginUpdate() override { ++updates; }
  void EndUpdate() override { --updates; }
  void Clear() override { rows.clear(); }
  // Ids count up from 0 and are not reused, even after Clear, so an old item cannot touch a newer
  // row. The caller owns the item, and the row lives as long as that item unless Clear removes it
  // first.
  std::unique_ptr<TListItem> AddItem() override {
    rows[next] = Row{};
    return std::make_unique<Item>(*this, next++);
  }

  std::map<int, Row> rows;
  int updates = 0;
  int next = 0;
};

class StationCommandsTest : public ScriptedDeviceTest {
 protected:
  // A bootloader whose valid sectors are those in the map.
  void Bootloader(std::map<uint8_t, Bytes> sectors) {
    // Mode byte 1 stands for the bootloader. The valid byte is 0, so these stations report no
    // valid firmware.
    station.On(hIdentify, {Frame(hIdentify, IdentifyAnswer(1, 0, 0x100, 0x108))});
    // The map is captured by copy, since the answer is called from the peer long after this method
    // has returned. An index that is not in the map gets a well-formed record with flags 0, which
    // says "no valid sector here" and is different from silence. Calling Bootloader again replaces
    // both answers.
    station.On(hSectorInfo, [sectors](const Bytes& p) {
      const auto it = sectors.find(p.at(0));
      return std::vector<Bytes>{
          Frame(hSectorInfo, it != sectors.end() ? it->second : SectorRecord(p[0], 0, 0, 0, 0))};
    });
  }
  // The first payload byte of each request with this header, in the order sent. An empty payload
  // counts as 0, so it still shows up in the list.
  std::vector<uint8_t> Asked(uint8_t header) {
    std::vector<uint8_t> indices;
    for (const auto& [h, payload] : station.Requests()) {
      if (h == header) indices.push_back(payload.empty() ? 0 : payload[0]);
    }
    return indices;
  }
};

// Update(false) asks a bootloader for its sectors. Here mode byte 2 means the application is
// running, so no sector request may go out and the count stays 0.
TEST_F(StationCommandsTest, IdentificationFillsTheFieldsInEitherMode) {
  station.On(hIdentify, {Frame(hIdentify, IdentifyAnswer(2, 1, 0x0100, 0x0108))});
  device->Update(false);
  EXPECT_EQ(device->Mode(), dmProgram);
  EXPECT_TRUE(device->FirmwareValid());
  EXPECT_EQ(device->BootloaderVersion(), 0x0100u);
  EXPECT_EQ(device->FirmwareVersion(), 0x0108u);
  EXPECT_EQ(device->Manufacturer(), "Travonix");
  EXPECT_EQ(device->Description(), "TVX");
  EXPECT_EQ(device->Count(), 0);
  EXPECT_TRUE(Asked(hSectorInfo).empty());
}

// The head is the mode byte, the valid byte and two 32-bit versions: 2 + 4 + 4 = 10 bytes. The 9
// bytes here lack the last byte of the firmware version. Nothing is taken from such an answer, not
// even the mode byte that did arrive.
TEST_F(StationCommandsTest, AnIdentificationShorterThanItsHeadIsNoIdentification) {
  station.On(hIdentify, {Frame(hIdentify, {1, 1, 0, 1, 0, 0, 8, 1, 0})});  // 9 bytes
  device->Update(true);
  EXPECT_EQ(device->Mode(), dmUnknown);
  EXPECT_FALSE(device->FirmwareValid());
  EXPECT_EQ(device->FirmwareVersion(), 0u);
}

// The map has a gap at index 4, with a good sector behind it at 5, and an EEPROM record at 255
// that can be neither erased nor counted as erased.
TEST_F(StationCommandsTest, TheScanStopsAtTheFirstInvalidSectorThenAsksForTheEeprom) {
  Bootloader({{1, SectorRecord(1, kAll, 8, 0x40008000, 0x1000)},
              {2, SectorRecord(2, kAll, 9, 0x40009000, 0x1000)},
              {3, SectorRecord(3, kAll | sfErased, 10, 0x4000A000, 0x1000)},
              {5, SectorRecord(5, kAll, 12, 0x4000C000, 0x1000)},
              {255, SectorRecord(255, sfReadable | sfWriteable | sfValid, 0, 0x40028000, 0x1000)}});
  // Declared before withView and so destroyed after it: the rows' items go with the sectors and
  // need the view until then.
  RecordingListView view;
  TDevice withView(&usb, &view);
  withView.Update(false);
  ASSERT_EQ(withView.Count(), 4);
  EXPECT_TRUE(withView.SectorMapComplete());
  // Index 4 comes back with flags 0 and ends the flash scan, so sector 5 is not asked for although
  // the station has it. 255 is asked apart from the run.
  EXPECT_EQ(Asked(hSectorInfo), (std::vector<uint8_t>{1, 2, 3, 4, 255}));
  EXPECT_EQ(withView.Items(3)->Index(), 255);
  // The base is the address of the first flash sector. The total counts the EEPROM too: three
  // flash sectors and one EEPROM of 0x1000 each make 0x4000.
  EXPECT_EQ(withView.GetFlashBase(), 0x40008000u);
  EXPECT_EQ(withView.GetTotalSize(), 0x4000u);
  // A sector covers its address up to, but not including, address plus size. Sector 9 runs from
  // 0x40009000 to 0x40009FFF, so 0x4000A000 already belongs to sector 10.
  EXPECT_EQ(withView.FindSector(0x40009FFF), withView.Items(1));
  EXPECT_EQ(withView.FindSector(0x4000A000), withView.Items(2));
  EXPECT_EQ(withView.FindSector(0x4000B000), nullptr);  // one past sector 10, no sector 11

  ASSERT_EQ(view.rows.size(), 4u);
  EXPECT_EQ(view.updates, 0);
  const auto& third = view.rows.at(2);
  EXPECT_EQ(third.caption, "10");
  // Address and size as eight hex digits, then four flag columns. Sector 10 has sfErased on top of
  // kAll, so all four read "Ja"; the EEPROM, with neither sfEraseable nor sfErased, gives "Nein"
  // in column 3.
  EXPECT_EQ(third.subItems,
            (std::vector<std::string>{"0x4000A000", "0x00001000", "Ja", "Ja", "Ja", "Ja"}));
  EXPECT_EQ(third.data, withView.Items(2));
  EXPECT_EQ(view.rows.at(3).caption, "EEProm");
  EXPECT_EQ(view.rows.at(3).subItems[3], "Nein");

  // Base information keeps the list; an identification that fails keeps it too.
  withView.Update(true);
  EXPECT_EQ(withView.Count(), 4);
  // The type is written out because a bare {} would fit both overloads of On. An empty list makes
  // the station silent: the mode is lost, but the sectors already read stay.
  station.On(hIdentify, std::vector<Bytes>{});
  withView.Update(true);
  EXPECT_EQ(withView.Mode(), dmUnknown);
  EXPECT_EQ(withView.Count(), 4);
  // A sector takes its row with it.
  withView.DestroyAll();
  EXPECT_TRUE(view.rows.empty());
  // The station in its application: no sectors.
  station.On(hIdentify, {Frame(hIdentify, IdentifyAnswer(2, 1, 0x100, 0x108))});
  withView.Update(false);
  EXPECT_EQ(withView.Count(), 0);
  EXPECT_EQ(withView.Mode(), dmProgram);
}

TEST_F(StationCommandsTest, AMapThatALostRecordCutShortIsIncomplete) {
  // A record of the wrong size stands for any answer that did not come whole.
  const Bytes garbled(13, 0);
  // A whole record, 2 + 3 * 4 = 14 bytes, with flags 0. It is a clear "no sector", whereas garbled
  // is one byte short and says nothing.
  const Bytes invalid = SectorRecord(1, 0, 0, 0, 0);
  // complete is about the flash only: at least one sector was found, and the run ended at a record
  // that says it is invalid. An answer lost on the way leaves open whether more sectors follow, so
  // the map then counts as incomplete.
  struct Case {
    const char* what;
    std::map<uint8_t, Bytes> records;
    bool complete;
    int count;
  } cases[] = {
      {"whole", {{1, SectorRecord(1, kAll, 8, 0x40008000, 0x1000)}}, true, 1},
      {"a flash record lost",
       {{1, SectorRecord(1, kAll, 8, 0x40008000, 0x1000)}, {2, garbled}},
       false,
       1},
      // A station may stay silent at the EEPROM's index for good: its map is the flash.
      {"no EEPROM record",
       {{1, SectorRecord(1, kAll, 8, 0x40008000, 0x1000)}, {255, garbled}},
       true,
       1},
      {"no flash at all", {{1, invalid}}, false, 0},
  };
  // One device goes through all the cases. Update(false) builds the list anew each time, so the
  // counts 1, 1, 1 and 0 do not add up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bootloader(c.records);
    device->Update(false);
    EXPECT_EQ(device->Mode(), dmBootLoader);
    EXPECT_EQ(device->SectorMapComplete(), c.complete);
    // Sectors read before the loss stay in the list, so a count above 0 does not show that the map
    // is whole.
    EXPECT_EQ(device->Count(), c.count);
    // A later identification of base information keeps what the map was.
    device->Update(true);
    EXPECT_EQ(device->SectorMapComplete(), c.complete);
  }
}

// Its map is confirmed by two readings that agree, as every map is; the station's steps take it
// for the bootloader it is.
TEST_F(StationCommandsTest, AStationSilentAtTheEEPromIndexReachesItsBootloader) {
  // Only the identification from this call stays in force; the next statement replaces the sector
  // answer.
  Bootloader({{1, SectorRecord(1, kAll, 8, 0x40008000, 0x1000)}});
  station.On(hSectorInfo, [](const Bytes& p) {
    // No frame at all, where Bootloader would have sent a record with flags 0.
    if (p.at(0) == 255) return std::vector<Bytes>{};
    return std::vector<Bytes>{Frame(hSectorInfo, p[0] == 1
                                                     ? SectorRecord(1, kAll, 8, 0x40008000, 0x1000)
                                                     : SectorRecord(p[0], 0, 0, 0, 0))};
  });
  device->Update(false);
  // Only hIdentify and hSectorInfo are scripted, so any other command sent on the way would stay
  // unanswered.
  TStationSteps steps(*device, {}, {});
  std::string error;
  EXPECT_TRUE(steps.EnterBootloader(error)) << error;
  EXPECT_EQ(device->Count(), 1);
}

TEST_F(StationCommandsTest, SectorRecordsOfAnotherSizeAreRefused) {
  for (const size_t size : {13u, 15u}) {
    // The record is good apart from its length: 13 bytes cut off the top byte of the size, 15 add
    // a zero at the end. Scan is called directly with index 1, so its null result comes from that
    // one answer.
    Bytes record = SectorRecord(1, kAll, 8, 0x40008000, 0x1000);
    record.resize(size, 0);
    station.On(hSectorInfo, {Frame(hSectorInfo, record)});
    EXPECT_EQ(TSector::Scan(device.get(), nullptr, 1), nullptr) << size;
  }
}

// The first Update shows that identification works with the endpoints found on opening. The extra
// endpoint added afterwards is what makes the second one give up.
TEST_F(StationCommandsTest, ACountThatDoesNotHoldExactlyTwoEndpointsAsksNothing) {
  station.On(hIdentify, {Frame(hIdentify, IdentifyAnswer(2, 1, 0x100, 0x108))});
  device->Update(true);
  EXPECT_EQ(device->FirmwareVersion(), 0x108u);
  usb.EndPointList().Add(usb::TEndPoint::CreateDirect(&usb, 0x82, usb::tmInterrupt, 65));
  const size_t before = station.Requests().size();
  device->Update(true);
  EXPECT_EQ(device->Mode(), dmUnknown);
  // Only the mode falls back to dmUnknown. The version of the earlier identification survives, so
  // a version alone does not show that the station is identified now.
  EXPECT_EQ(device->FirmwareVersion(), 0x108u);  // kept
  EXPECT_EQ(station.Requests().size(), before);
}

TEST_F(StationCommandsTest, CommandsAndTheirMessages) {
  // error starts as "vorher" in each run, so "vorher" as the expected text means that the command
  // left the caller's string alone. That holds for success and also for a refused finish, where
  // only the false result tells.
  struct Case {
    const char* what;
    uint8_t header;
    std::vector<Bytes> replies;
    std::function<bool(TDevice&, std::string&)> run;
    bool ok;
    std::string error;
    // A clear status came: whatever the station did, it said so.
    bool answered;
  } cases[] = {
      {"reset",
       hReset,
       {Frame(hReset, {1})},
       [](TDevice& d, std::string& e) { return d.Reset(true, e); },
       true,
       "vorher",
       true},
      {"reset silent",
       hReset,
       {},
       [](TDevice& d, std::string& e) { return d.Reset(false, e); },
       false,
       "Fehler beim Übertragen der Resetsequenz",
       false},
      {"reset two bytes",
       hReset,
       {Frame(hReset, {1, 1})},
       [](TDevice& d, std::string& e) { return d.Reset(false, e); },
       false,
       "Fehler beim Übertragen der Resetsequenz",
       false},
      {"reset refused",
       hReset,
       {Frame(hReset, {0})},
       [](TDevice& d, std::string& e) { return d.Reset(false, e); },
       false,
       "Unbekannter Fehler (Valid!=1)!",
       true},
      {"start",
       hStartApplication,
       {Frame(hStartApplication, {1})},
       [](TDevice& d, std::string& e) { return d.Start(e); },
       true,
       "vorher",
       true},
      {"start silent",
       hStartApplication,
       {},
       [](TDevice& d, std::string& e) { return d.Start(e); },
       false,
       "Fehler beim Übertragen der Startsequenz",
       false},
      {"start refused",
       hStartApplication,
       {Frame(hStartApplication, {0})},
       [](TDevice& d, std::string& e) { return d.Start(e); },
       false,
       "Die Applikation ist nicht gültig!",
       true},
      {"finish",
       hFinishProgramming,
       {Frame(hFinishProgramming, {1})},
       [](TDevice& d, std::string& e) { return d.FinishProgram(e); },
       true,
       "vorher",
       true},
      {"finish refused",
       hFinishProgramming,
       {Frame(hFinishProgramming, {0})},
       [](TDevice& d, std::string& e) { return d.FinishProgram(e); },
       false,
       "vorher",
       true},
      // Garbled on the way: a status no station sends, a frame padded with zeros.
      {"reset status garbled",
       hReset,
       {Frame(hReset, {0xFE})},
       [](TDevice& d, std::string& e) { return d.Reset(false, e); },
       false,
       "Unbekannter Fehler (Valid!=1)!",
       false},
      {"finish nine bytes",
       hFinishProgramming,
       {Frame(hFinishProgramming, {1, 0, 0, 0, 0, 0, 0, 0, 0})},
       [](TDevice& d, std::string& e) { return d.FinishProgram(e); },
       false,
       "Fehler beim Übertragen der Finalisierungssequenz",
       false},
  };
  // A status of 1 is success and 0 a refusal, and both count as answered. Silence, a wrong size or
  // a status such as 0xFE does not. 0xFE still gets the text of a refused reset, so only
  // LastCommandAnswered tells those two apart.
  for (const auto& c : cases) {
    station.On(c.header, c.replies);
    std::string error = "vorher";
    EXPECT_EQ(c.run(*device, error), c.ok) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(device->LastCommandAnswered(), c.answered) << c.what;
  }
  // The reset byte: the clear code, or 0 for a plain restart.
  std::vector<uint8_t> codes;
  for (const auto& [h, p] : station.Requests()) {
    if (h == hReset) codes.push_back(p.at(0));
  }
  // Five entries use hReset. The silent one counts too, because the station records a request
  // before it looks for an answer. Only the first entry passes true and so sends kClearCode.
  EXPECT_EQ(codes, (std::vector<uint8_t>{kClearCode, 0, 0, 0, 0}));
}

TEST_F(StationCommandsTest, EraseAsksOnlyForWhatNeedsIt) {
  // Three different reasons to leave a sector alone: the first is already erased, the second
  // cannot be erased, and the third is the EEPROM, which is passed over although its flags would
  // allow an erase.
  Bootloader({{1, SectorRecord(1, kAll | sfErased, 8, 0x40008000, 0x1000)},
              {2, SectorRecord(2, sfReadable | sfWriteable | sfValid, 9, 0x40009000, 0x1000)},
              {255, SectorRecord(255, kAll, 0, 0x40028000, 0x1000)}});
  device->Update(false);
  ASSERT_EQ(device->Count(), 3);
  std::vector<int> progress;
  // Progress moves on for skipped sectors as well, so it reaches 3 of 3 without one erase request.
  device->RegisterEvents([&](platform::TObject*, int max, int position) {
    EXPECT_EQ(max, 3);
    progress.push_back(position);
  });
  std::string error = "vorher";
  EXPECT_TRUE(device->Erase(error));
  // A successful Erase empties the text, unlike Reset, Start and FinishProgram, which leave it as
  // it was.
  EXPECT_EQ(error, "");
  EXPECT_TRUE(Asked(hSectorErase).empty());
  EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(device->StartTime(), 0u);
  // The handler refers to progress, a local that the device outlives. Its check for a maximum of 3
  // would also fail on the one-sector map used below.
  device->RegisterEvents(nullptr);

  // A sector that cannot be erased says so, and nothing is sent for it.
  error.clear();
  // Called on the sector itself, Erase reports what the device's Erase merely passes over. The
  // text names the sector by its number, 9, and not by its index, 2.
  EXPECT_FALSE(device->Items(1)->Erase(error));
  EXPECT_EQ(error, "Der Sektor 9 kann nicht gelöscht werden");
  // An erase confirmed for another index failed.
  Bootloader({{1, SectorRecord(1, kAll, 8, 0x40008000, 0x1000)}});
  device->Update(false);
  // The request was for index 1. The answer must name the same index, so this 2 counts as a
  // failure.
  station.On(hSectorErase, {Frame(hSectorErase, {2})});
  EXPECT_FALSE(device->Erase(error));
  EXPECT_EQ(error, "Fehler beim Löschen des Sektors 8");
}

TEST_F(StationCommandsTest, ReadAndWriteMoveAtMost54Bytes) {
  Bootloader({{1, SectorRecord(1, kAll, 8, 0x40008000, 0x1000)}});
  device->Update(false);
  // Sends back as many bytes as the first request byte asks for.
  station.On(hReadData, [](const Bytes& p) {
    return std::vector<Bytes>{Frame(hReadData, Bytes(p.at(0), 0x5A))};
  });
  // A status of 1, then the number of bytes written.
  station.On(hWriteData, [](const Bytes& p) {
    return std::vector<Bytes>{Frame(hWriteData, {1, p.at(0)})};
  });
  // Large enough for all 100 bytes asked for, so the limit of 54 comes from ReadData and not from
  // the buffer. Callers with more data must loop on the returned count.
  Bytes buffer(100, 0);
  EXPECT_EQ(device->Items(0)->ReadData(buffer.data(), 0x40008000, 100), 54);
  EXPECT_EQ(device->Items(0)->WriteData(buffer.data(), 0x40008000, 10), 10);
  // A copy, so the write that follows does not change what back() gives below.
  const auto requests = station.Requests();
  // A station that claims to have written more than it was sent is not believed.
  station.On(hWriteData, {Frame(hWriteData, {1, 60})});
  EXPECT_EQ(device->Items(0)->WriteData(buffer.data(), 0x40008000, 10), 10);
  const auto& write = requests.back();
  EXPECT_EQ(write.first, hWriteData);
  EXPECT_EQ(write.second.size(), 62u);  // always a full request
  // The count 10 comes first; from the third byte on stands the address 0x40008000, low byte
  // first.
  EXPECT_EQ(Bytes(write.second.begin(), write.second.begin() + 6),
            (Bytes{10, 0, 0x00, 0x80, 0x00, 0x40}));
}

// A read answered without bytes moves the copy no further: it fails at once, and a station
// that answers every read so cannot keep the copy asking forever.
TEST_F(StationCommandsTest, AReadAnsweredWithoutBytesFailsTheWindowCopy) {
  Bootloader({{1, SectorRecord(1, kAll, 8, 0x40008000, 0x1000)}});
  device->Update(false);
  ASSERT_EQ(device->Count(), 1);
  station.On(hReadData, {Frame(hReadData, {})});
  int asked = 0;
  // Stops a copy that would otherwise never end.
  const auto stop = [&] { return ++asked > 10; };
  TWindowCopy copy;
  std::string error;
  EXPECT_FALSE(ReadWindow(*device, stop, copy, error));
  EXPECT_EQ(error, "Fehler beim Lesen aus Sektor 8 (Adresse=0x40008000)");
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace tvx::device

/*
 * Gathers what a run tells its user and what passes over the wire, and turns both into one text
 * file: comment lines on top, the packed recording below. Begin starts an in-memory recording and
 * clears the notes, which Status, Outcome and Failure then add under fMutex for as long as the
 * session is open. End closes the session, has Text put notes and recording together, writes the
 * result under a fresh name and prunes old reports. ListReports later reads the outcome back from
 * the head of each file, so the writing and the reading side share the name pattern and the
 * outcome mark.
 */
#include "app/SessionReport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>
#include <tuple>

#include "device/Identity.h"
#include "device/StationIdentity.h"
#include "device/StationProtocol.h"
#include "platform/FileWrite.h"
#include "platform/Interrupt.h"
#include "platform/SystemError.h"
#include "trace/PackedTrace.h"
#include "trace/TraceFile.h"
#include "trace/TraceLine.h"

namespace tvx::app {

namespace {

namespace fs = std::filesystem;

// Not an owner: the constructor stores the report here and the destructor stores null, whichever
// report is registered. This suits one report at a time, and nobody may use the pointer beyond the
// report's life.
std::atomic<SessionReport*> gCurrent{nullptr};

constexpr char kTitle[] = "# TVX_BootLoader: Bericht eines Laufs";
// Text writes this mark and ListReports searches for it, including the trailing space. If it
// changes, reports already on disk are listed as "unbekannt".
constexpr char kOutcomeMark[] = "# Ergebnis: ";
// What a report's name looks like: 2027-01-04_221005_tvxboot.txt, -2 before .txt when taken.
constexpr size_t kStampLength = 17;

std::tm LocalTm(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  return local;
}

// "2027-01-04 22:10:05" as the owner reads it; with a name's separators "2027-01-04_221005".
std::string DateText(std::chrono::system_clock::time_point at, bool forName = false) {
  const std::tm t = LocalTm(at);
  // Six ints of up to 11 characters, five separators and the end need 72 bytes at most, so even
  // odd values fit.
  char text[96];
  std::snprintf(text, sizeof text,
                forName ? "%04d-%02d-%02d_%02d%02d%02d" : "%04d-%02d-%02d %02d:%02d:%02d",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// Every line of text as a comment line of the report, indented.
void Comment(std::string& out, const std::string& indent, const std::string& text) {
  // Splitting keeps a text of several lines inside the comment head, since each piece gets its own
  // "#". An empty text adds no line at all.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += "#" + indent + line + "\n";
  }
}

std::string IdentityWords(const device::TIdentity& identity) {
  return std::string(device::ModeText(identity.Mode)) + ", Firmware " +
         device::VersionText(identity.FirmwareVersion) +
         (identity.FirmwareValid ? " gültig" : " nicht gültig") + ", Bootloader " +
         device::VersionText(identity.BootloaderVersion);
}

// The stations as the wire showed them: found, and last heard of.
struct SeenStation {
  std::string path;
  std::string serial;
  std::optional<device::TIdentity> first;
  std::optional<device::TIdentity> last;
  bool left = false;  // not on the bus at the end
};

// Rebuilds each station's story by reading the recording from top to bottom; the result keeps the
// order in which the paths first appear. The map holds indices rather than pointers because the
// vector moves its elements as it grows.
std::vector<SeenStation> StationsOf(const std::string& recording) {
  std::vector<SeenStation> stations;
  std::map<std::string, size_t> byKey;
  std::istringstream lines(recording);
  size_t number = 0;
  for (std::string text; std::getline(lines, text);) {
    std::string error;
    const auto line = trace::ParseLine(text, ++number, error);
    // Lines that do not parse or name no path are passed over, but they still count in number.
    if (!line || line->path.empty()) continue;
    const std::string key = trace::PathKey(line->path);
    // The size before the push is the index the new entry will get: the third distinct path is
    // stored with 2. A known key keeps its old index.
    auto [at, added] = byKey.try_emplace(key, stations.size());
    if (added) stations.push_back({line->path, {}, {}, {}, false});
    SeenStation& station = stations[at->second];
    switch (line->kind) {
      case trace::LineKind::kPresent:
        station.left = false;
        break;
      case trace::LineKind::kGone:
        station.left = true;
        break;
      case trace::LineKind::kString:
        if (line->which == platform::HidString::kSerialNumber && station.serial.empty()) {
          station.serial = line->text;
        }
        break;
      case trace::LineKind::kAnswer: {
        const std::vector<uint8_t>& frame = line->frame;
        // The length check comes first because it guards frame[1] and makes subspan(2) valid; a
        // frame of exactly two bytes hands ReadIdentity an empty span.
        if (frame.size() < 2 || frame[1] != device::hIdentify) break;
        if (auto identity = device::ReadIdentity(std::span(frame).subspan(2))) {
          // first must be copied before identity is moved into last. It then stays as it is, while
          // last follows each further answer.
          if (!station.first) station.first = identity;
          station.last = std::move(identity);
        }
        break;
      }
      default:
        break;
    }
  }
  return stations;
}

// Decides which files may be listed and also which may be deleted by pruning, so other files in
// the folder stay untouched. The shortest match has 22 characters: the 17 of the stamp, "_" and
// ".txt". Digits are not checked for range, so month 99 would pass.
bool IsReportName(const std::string& name) {
  if (name.size() < kStampLength + 5 || name.substr(name.size() - 4) != ".txt") return false;
  for (size_t i = 0; i < kStampLength; ++i) {
    const char c = name[i];
    const bool digit = c >= '0' && c <= '9';
    if (i == 4 || i == 7) {
      if (c != '-') return false;
    } else if (i == 10) {
      if (c != '_') return false;
    } else if (!digit) {
      return false;
    }
  }
  return name[kStampLength] == '_';
}

// The run's reports in the folder, newest first; names sort by their time.
std::vector<fs::path> ReportFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list. The increment sets ec anew, so an entry
  // whose type cannot be read is skipped without ending the walk.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && IsReportName(it->path().filename().string())) {
      files.push_back(it->path());
    }
  }
  // By time, then by the number a name taken in the same second got.
  const auto key = [](const fs::path& path) {
    const std::string name = path.stem().string();
    const size_t dash = name.rfind('-');
    int number = 1;
    // The date has dashes too, the last at index 7, so only a dash beyond the stamp counts.
    // "2027-01-04_221005_tvxboot-2" has one at 25 and gives 2; without a suffix the number stays
    // 1. Comparing numbers puts -10 after -9, which comparing text would not.
    if (dash != std::string::npos && dash > kStampLength) {
      const std::string digits = name.substr(dash + 1);
      // At most five digits, so stoi cannot overflow.
      if (!digits.empty() && digits.size() < 6 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        number = std::stoi(digits);
      }
    }
    return std::make_tuple(name.substr(0, kStampLength), number, name);
  };
  std::sort(files.begin(), files.end(),
            [&](const fs::path& a, const fs::path& b) { return key(a) > key(b); });
  return files;
}

}  // namespace

SessionReport::SessionReport(Facts facts, std::shared_ptr<trace::TraceFeed> feed, fs::path folder)
    : fFacts(std::move(facts)), fFeed(std::move(feed)), fFolder(std::move(folder)) {
  gCurrent.store(this);
}

// Current() stops handing out the report before its parts go. The feed is shared and can outlive
// the report, so it is told to let go of the recording.
SessionReport::~SessionReport() {
  gCurrent.store(nullptr);
  fWatch.reset();
  fFeed->Replace(nullptr);
}

SessionReport* SessionReport::Current() {
  return gCurrent.load();
}

std::string RecordingHeader(const SessionReport::Facts& facts) {
  return facts.program + " unter " + facts.system + " am " +
         DateText(std::chrono::system_clock::now()) + ": " + facts.commandLine;
}

// The new recording is attached to the feed before the new watch starts. fTrace and fWatch are
// changed outside fMutex, so Begin and End must not overlap.
void SessionReport::Begin() {
  fWatch.reset();
  fTrace = trace::TraceFile::InMemory(RecordingHeader(fFacts));
  fFeed->Replace(fTrace);
  {
    std::lock_guard lock(fMutex);
    fStart = std::chrono::steady_clock::now();
    fDate = std::chrono::system_clock::now();
    fLines.clear();
    fOutcomes.clear();
    fFirstError.clear();
    fKeep = true;
    fOpen = true;
  }
  // The stations on the bus now, at the top of the recording.
  fWatch = std::make_unique<trace::StationWatch>(fTrace);
}

// Begin sets this back to true, so a call counts only when it comes after Begin.
void SessionReport::Keep(bool keep) {
  std::lock_guard lock(fMutex);
  fKeep = keep;
}

void SessionReport::Status(const std::string& text) {
  std::lock_guard lock(fMutex);
  if (!fOpen) return;
  // Taken from the steady clock, so setting the system time during a run does not distort the
  // times.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
  fLines.push_back({seconds, text});
}

void SessionReport::Outcome(const std::string& station, const std::string& text) {
  std::lock_guard lock(fMutex);
  if (fOpen) fOutcomes.push_back(station.empty() ? text : station + ": " + text);
}

void SessionReport::Failure(const std::string& text) {
  std::lock_guard lock(fMutex);
  if (fOpen && fFirstError.empty()) fFirstError = text;
}

// Reads the notes without locking; End calls it with fMutex held.
std::string SessionReport::Text(bool succeeded, const std::string& result,
                                const std::string& recording) {
  std::string text = std::string(kTitle) + "\n";
  text +=
      "# Wenn etwas nicht wie erwartet lief: bitte diese Datei schicken. \"tvxboot --replay "
      "DATEI ...\" spielt den Lauf Bericht für Bericht wieder ab.\n";
  // An interrupt outranks succeeded: a stopped run is reported as "abgebrochen" even if it ended
  // well.
  const bool stopped = platform::InterruptRequested();
  text += std::string(kOutcomeMark) +
          (stopped     ? "abgebrochen"
           : succeeded ? "erfolgreich"
                       : "fehlgeschlagen") +
          "\n";
  text += "# Programm: " + fFacts.program + "\n";
  text += "# System: " + fFacts.system + "\n";
  text += "# Stationen: " + fFacts.backend + "\n";
  text += "# Aufruf: " + fFacts.commandLine + "\n";
  text += "# Datum: " + DateText(fDate) + "\n";
  if (!fFirstError.empty()) {
    text += "# Erster Fehler:\n";
    Comment(text, "   ", fFirstError);
  }
  text += "#\n# Gefundene Stationen:\n";
  const std::vector<SeenStation> stations = StationsOf(recording);
  if (stations.empty()) text += "#   keine\n";
  for (const SeenStation& station : stations) {
    text += "#   " + station.path;
    if (!station.serial.empty()) text += ", Seriennummer " + station.serial;
    text += station.first ? ": " + IdentityWords(*station.first) : ": nicht identifiziert";
    text += "\n";
    if (station.last) {
      text += "#     zuletzt gemeldet: " + IdentityWords(*station.last) +
              (station.left ? "; danach nicht mehr am Bus" : "") + "\n";
    }
  }
  text += "#\n# Verlauf:\n";
  for (const Line& line : fLines) {
    char seconds[32];
    // 12.3456 becomes "   12.346 s  ", which keeps the texts aligned. Comment repeats the time on
    // each line of a longer status.
    std::snprintf(seconds, sizeof seconds, "%9.3f s  ", line.seconds);
    Comment(text, "  " + std::string(seconds), line.text);
  }
  if (!fOutcomes.empty()) {
    text += "#\n# Jede Station am Ende:\n";
    for (const std::string& outcome : fOutcomes)
      Comment(text, "   ", outcome);
  }
  text += "#\n# Ergebnis:\n";
  Comment(text, "   ", result.empty() ? (succeeded ? "erfolgreich" : "fehlgeschlagen") : result);
  text += "#\n";
  text += std::string(trace::kPackedMark) + "\n" + trace::PackTrace(recording);
  return text;
}

std::string SessionReport::End(bool succeeded, const std::string& result) {
  std::string told;
  try {
    std::unique_lock lock(fMutex);
    if (!fOpen) return {};
    // Cleared under the lock, so a second End returns empty and notes arriving from now on are
    // dropped, even while the lock is released below.
    fOpen = false;
    if (!fKeep) return {};
    lock.unlock();
    fWatch.reset();
    const std::string recording = fTrace ? fTrace->Contents() : std::string();
    // What goes over the wire after the end is no session's; the next begins its own.
    fFeed->Replace(nullptr);
    fTrace.reset();
    // Text reads the notes, so the lock is taken again; the file is written without it.
    lock.lock();
    const std::string text = Text(succeeded, result, recording);
    lock.unlock();

    std::string why;
    if (fFolder.empty()) {
      why = "es gibt keinen Ordner dafür (HOME ist nicht gesetzt)";
    } else {
      std::error_code ec;
      fs::create_directories(fFolder, ec);
      // The program's name ends at the first space: "tvxboot 1.0.10 (...)" gives
      // "2027-01-04_221005_tvxboot". The stem must keep matching IsReportName, or the report is
      // neither listed nor pruned.
      const std::string stem =
          DateText(fDate, true) + "_" + fFacts.program.substr(0, fFacts.program.find(' '));
      int systemError = 0;
      // The first try has no suffix, the second gets "-2". Only a name already taken leads to
      // another try; any other error would meet the next name as well.
      for (int attempt = 1; attempt <= 100; ++attempt) {
        const fs::path path =
            fFolder / (stem + (attempt > 1 ? "-" + std::to_string(attempt) : "") + ".txt");
        if (platform::WriteNewFile(path, text, systemError)) {
          fWritten = path;
          break;
        }
        if (systemError != EEXIST) break;
      }
      if (fWritten.empty()) {
        why = fFolder.string() + " lässt sich nicht beschreiben: " +
              platform::SystemErrorText(systemError != 0 ? systemError : ec.value());
      }
    }
    if (!fWritten.empty()) {
      // Only the newest are kept; another run's pruning at the same time is no fault.
      const std::vector<fs::path> files = ReportFiles(fFolder);
      // The list is newest first, so indices 0 to 19 stay; of 22 reports, those at 20 and 21 are
      // removed.
      for (size_t i = kReportsKept; i < files.size(); ++i) {
        std::error_code ignored;
        fs::remove(files[i], ignored);
      }
      return "Bericht: " + fWritten.string();
    }
    if (!fProblemTold) {
      fProblemTold = true;
      told = "Kein Bericht: " + why + ".";
    }
  } catch (...) {
    // A report that cannot be made costs the report, never the run.
    if (!fProblemTold) {
      fProblemTold = true;
      told = "Kein Bericht: unerwarteter Fehler.";
    }
  }
  return told;
}

std::vector<ReportEntry> ListReports(const fs::path& folder) {
  std::vector<ReportEntry> entries;
  for (const fs::path& path : ReportFiles(folder)) {
    // Stays "unbekannt" when the file cannot be read or its head has no outcome line.
    ReportEntry entry{path, "unbekannt"};
    std::ifstream lines(path);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(kOutcomeMark, 0) == 0) {
        // sizeof counts the terminating null, hence the minus one to get the length of the mark.
        entry.outcome = line.substr(sizeof kOutcomeMark - 1);
        break;
      }
      // The head ends at the first line without "#", so a long recording is not searched.
      if (line.empty() || line[0] != '#') break;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace tvx::app

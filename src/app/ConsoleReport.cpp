/*
 * Writes a long operation's course to a stream, as text or as one JSON object per line, and copies
 * status lines, station outcomes and the result into the current session report if there is one.
 * fShownPercent holds the bar's state: -1 means that no bar line is open, and text output calls
 * EndBarLine first so as not to write into a half-drawn line. Result and Interrupted both finish
 * through End, and PassEnd chooses between them and sets the exit code. The free functions only
 * format and touch none of that state.
 */
#include "app/ConsoleReport.h"

#include <algorithm>
#include <cmath>

#include "app/SessionReport.h"
#include "platform/Console.h"
#include "platform/Interrupt.h"

namespace tvx::app {

namespace {

constexpr int kBarWidth = 40;

// A message for a terminal: a carriage return that the station's texts put between two of them
// would make the second overwrite the first, and continued lines are indented by indent.
std::string ForTerminal(const std::string& text, const std::string& indent = "") {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Dropping the first half of a CR LF pair makes it one break: with an indent of two blanks,
    // "a\r\nb" and "a\rb" both become "a\n  b".
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\r' || c == '\n') {
      // Nothing behind a last line break.
      if (i + 1 < text.size()) shown += "\n" + indent;
      continue;
    }
    shown += c;
  }
  return shown;
}

}  // namespace

std::string JsonEscaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Assumes an even pace: 2000 bytes at 25 % after 5 s give 100 bytes/s and 5 * 75 / 25 = 15 s left.
// At 0 % or without elapsed time both values stay 0, which also avoids dividing by zero.
BarRate RateOf(double totalBytes, int percent, double elapsedSeconds) {
  BarRate rate;
  if (percent > 0 && elapsedSeconds > 0) {
    rate.bytesPerSecond = totalBytes * percent / 100.0 / elapsedSeconds;
    rate.secondsLeft = elapsedSeconds * (100 - percent) / percent;
  }
  return rate;
}

std::string BarText(int percent, int width) {
  // Only the filling is clamped, so that neither append gets a negative count; the number shows
  // percent as given. A width of 40 at 33 % fills 13 places, as the division rounds down.
  const int filled = width * std::clamp(percent, 0, 100) / 100;
  std::string bar = "[";
  bar.append(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '.');
  char number[16];
  std::snprintf(number, sizeof number, "] %3d %%", percent);
  return bar + number;
}

std::string CourseText(const BarRate& rate) {
  if (rate.bytesPerSecond <= 0) return {};
  // Rounded before it is split into minutes and seconds: 59.6 s becomes 60 and shows as 1:00, not
  // 0:60.
  const long seconds = std::lround(rate.secondsLeft);
  char course[48];
  std::snprintf(course, sizeof course, "  %6.1f KiB/s  noch %ld:%02ld", rate.bytesPerSecond / 1024,
                seconds / 60, seconds % 60);
  return course;
}

std::string ProgressFields(int percent, const BarRate& rate) {
  char fields[96];
  std::snprintf(fields, sizeof fields,
                "\"progress\": %d, \"bytes_per_second\": %.0f, \"seconds_left\": %.1f", percent,
                rate.bytesPerSecond, rate.secondsLeft);
  return fields;
}

const char* OutcomeCode(pass::TStationOutcome::Kind kind) {
  switch (kind) {
    case pass::TStationOutcome::Kind::kUpdated:
      return "updated";
    case pass::TStationOutcome::Kind::kNotNeeded:
      return "not_needed";
    case pass::TStationOutcome::Kind::kNotOpened:
      return "not_opened";
    default:
      return "failed";
  }
}

// JSON counts as no terminal even when it goes to one, so EndBarLine puts no empty lines between
// the objects.
ConsoleReport::ConsoleReport(std::FILE* out, Style style)
    : fOut(out), fStyle(style), fTerminal(style == Style::kText && platform::IsTerminal(out)) {}

void ConsoleReport::Status(const std::string& text) {
  if (SessionReport* report = SessionReport::Current()) report->Status(text);
  if (fStyle == Style::kJson) {
    std::fprintf(fOut, "{\"status\": \"%s\"}\n", JsonEscaped(text).c_str());
  } else {
    EndBarLine();
    std::fprintf(fOut, "%s\n", text.c_str());
  }
  std::fflush(fOut);
}

void ConsoleReport::ShowBar(double totalBytes) {
  // A second call while the bar is shown keeps its start time and byte count, so the rate runs on;
  // it only makes the next Bar draw again. HideBar must come first for a fresh measurement.
  if (!fBarShown) {
    fBarStart = std::chrono::steady_clock::now();
    fBarBytes = totalBytes;
  }
  fBarShown = true;
  fShownPercent = -1;
}

void ConsoleReport::HideBar() {
  EndBarLine();
  fBarShown = false;
}

void ConsoleReport::Bar(int percent) {
  if (!fBarShown || percent == fShownPercent) return;
  // Without a terminal, one line per tenth is enough for a log.
  if (!fTerminal && fShownPercent >= 0 && percent / 10 == fShownPercent / 10 && percent != 100) {
    // After 31 the values up to 39 are skipped and 40 is written. This thins out JSON too, where
    // fTerminal is false.
    return;
  }
  fShownPercent = percent;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - fBarStart).count();
  const BarRate rate = RateOf(fBarBytes, percent, elapsed);
  if (fStyle == Style::kJson) {
    std::fprintf(fOut, "{%s}\n", ProgressFields(percent, rate).c_str());
    std::fflush(fOut);
    return;
  }
  // On a terminal the line stays open and the next carriage return draws over it, until EndBarLine
  // closes it.
  std::fprintf(fOut, fTerminal ? "\r%s%s" : "%s%s\n", BarText(percent, kBarWidth).c_str(),
               CourseText(rate).c_str());
  std::fflush(fOut);
}

void ConsoleReport::EndBarLine() {
  if (fTerminal && fShownPercent >= 0) std::fputc('\n', fOut);
  fShownPercent = -1;
}

int ConsoleReport::Result(bool success, const std::string& text, int failureCode) {
  return success ? End("success", false, text, 0) : End("failure", true, text, failureCode);
}

int ConsoleReport::Interrupted(const std::string& text, int code) {
  return End("interrupted", true, text, code);
}

int ConsoleReport::End(const char* result, bool toStderr, const std::string& text, int code) {
  // The report holds the result: it is written first, and the result names it.
  std::string reported;
  std::string reportPath;
  if (SessionReport* report = SessionReport::Current()) {
    if (toStderr) report->Failure(text);
    reported = report->End(!toStderr, text);
    reportPath = report->Written().string();
  }
  if (fStyle == Style::kJson) {
    const std::string named =
        reportPath.empty() ? "" : ", \"report\": \"" + JsonEscaped(reportPath) + "\"";
    std::fprintf(fOut, "{\"result\": \"%s\", \"text\": \"%s\"%s}\n", result,
                 JsonEscaped(text).c_str(), named.c_str());
    std::fflush(fOut);
    // The JSON object names the report by its path; without a path, the report's message would be
    // lost if it did not go to stderr.
    if (reportPath.empty() && !reported.empty()) std::fprintf(stderr, "%s\n", reported.c_str());
  } else {
    EndBarLine();
    // Flushed before stderr is written, so that earlier output comes first where both streams end
    // in the same place.
    std::fflush(fOut);
    // A failure is an error message: on stderr, where scripts look for one.
    std::fprintf(toStderr ? stderr : fOut, "%s\n", ForTerminal(text).c_str());
    std::fflush(fOut);
    // Where the report is, last: on stderr, so that a script's output stays its own.
    if (!reported.empty()) std::fprintf(stderr, "%s\n", reported.c_str());
  }
  return code;
}

void ConsoleReport::Station(const std::string& station, const std::string& outcome,
                            const std::string& text) {
  if (fStyle == Style::kJson) {
    std::fprintf(fOut, "{\"station\": \"%s\", \"outcome\": \"%s\", \"text\": \"%s\"}\n",
                 JsonEscaped(station).c_str(), outcome.c_str(), JsonEscaped(text).c_str());
  } else {
    EndBarLine();
    std::fprintf(fOut, "  Travonix %s: %s\n", station.c_str(), ForTerminal(text, "    ").c_str());
  }
  std::fflush(fOut);
}

int ConsoleReport::PassEnd(const std::vector<pass::TStationOutcome>& outcomes, bool succeeded,
                           const std::string& failText) {
  if (SessionReport* report = SessionReport::Current()) {
    for (const pass::TStationOutcome& outcome : outcomes)
      report->Outcome("Travonix " + outcome.station, outcome.FullText());
  }
  // In text, a single station gets no line of its own before the result.
  if (outcomes.size() > 1 || Json()) {
    for (const pass::TStationOutcome& outcome : outcomes)
      Station(outcome.station, OutcomeCode(outcome.kind), outcome.FullText());
  }
  // Asked before succeeded, so an interrupt counts even if the pass still came through. SIGINT,
  // signal 2, gives exit code 130.
  if (platform::InterruptRequested()) {
    return Interrupted(failText, 128 + platform::InterruptSignal());
  }
  if (succeeded)
    return Result(true, "Die Aktualisierung der Travonix wurde erfolgreich abgeschlossen.");
  constexpr int kFailed = 1;
  constexpr int kNoStationFound = 3;
  return Result(
      false,
      "Die Aktualisierung konnte leider nicht erfolgreich abgeschlossen werden!\n" + failText,
      outcomes.empty() ? kNoStationFound : kFailed);
}

}  // namespace tvx::app

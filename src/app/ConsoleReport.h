#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pass/StationOutcome.h"

namespace tvx::app {

// How a terminal front end reports a long operation: status lines, a bar with its rate and
// time left, and the result; or the same as one JSON object per line for programs that wrap
// the tool.
class ConsoleReport {
 public:
  enum class Style { kText, kJson };
  ConsoleReport(std::FILE* out, Style style);

  bool Json() const { return fStyle == Style::kJson; }
  void Status(const std::string& text);
  // totalBytes: what the bar stands for, for its rate.
  void ShowBar(double totalBytes);
  void Bar(int percent);
  void HideBar();
  // Returns 0 for success, failureCode for failure; a failure's text goes to stderr, unless in
  // JSON.
  int Result(bool success, const std::string& text, int failureCode = 1);
  // The user stopped the work: the text says where things stand; returns code.
  int Interrupted(const std::string& text, int code);
  // One station's outcome ("updated", "not_needed", "failed", "not_opened") in a summary.
  void Station(const std::string& station, const std::string& outcome, const std::string& text);
  // The end of an update pass: each station's outcome when there were several (in JSON
  // always), then the result. Returns the exit code: 0 success, 1 failure, 3 no station found,
  // 128 + the signal when the user stopped it.
  int PassEnd(const std::vector<pass::TStationOutcome>& outcomes, bool succeeded,
              const std::string& failText);

 private:
  void EndBarLine();
  int End(const char* result, bool toStderr, const std::string& text, int code);

  std::FILE* fOut;
  const Style fStyle;
  const bool fTerminal;
  bool fBarShown = false;
  int fShownPercent = -1;
  double fBarBytes = 0;
  std::chrono::steady_clock::time_point fBarStart;
};

// JSON string contents: quotes, backslashes and control characters escaped; UTF-8 as it is.
std::string JsonEscaped(const std::string& text);

// How fast a bar moves, from what it stands for and how long it took to get where it is.
struct BarRate {
  double bytesPerSecond = 0;
  double secondsLeft = 0;
};
BarRate RateOf(double totalBytes, int percent, double elapsedSeconds);
// "[####....]  50 %" with width characters between the brackets.
std::string BarText(int percent, int width);
// "    25.9 KiB/s  noch 0:03"; empty while nothing is known.
std::string CourseText(const BarRate& rate);
// The fields of a JSON progress object after its opening brace.
std::string ProgressFields(int percent, const BarRate& rate);
// For programs that read the JSON lines: "updated", "not_needed", "failed", "not_opened".
const char* OutcomeCode(pass::TStationOutcome::Kind kind);

}  // namespace tvx::app

#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace tvx::app {

// How a terminal front end reports a long operation: status lines, a bar with its rate and
// time left, and the result; or the same as one JSON object per line for programs that wrap
// the tool.
class ConsoleReport {
 public:
  enum class Style { kText, kJson };
  ConsoleReport(std::FILE* out, Style style);

  void Status(const std::string& text);
  // totalBytes: what the bar stands for, for its rate.
  void ShowBar(double totalBytes);
  void Bar(int percent);
  void HideBar();
  // Returns 0 for success, 1 for failure; a failure's text goes to stderr, unless in JSON.
  int Result(bool success, const std::string& text);

 private:
  void EndBarLine();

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

}  // namespace tvx::app

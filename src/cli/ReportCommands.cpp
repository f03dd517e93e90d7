// report: the reports that runs left in the user's folder, for the owner to find and send.
#include <cstdio>

#include "app/ConsoleReport.h"
#include "app/SessionReport.h"
#include "cli/CommandTable.h"
#include "cli/Commands.h"
#include "platform/UserFolders.h"

namespace tvx::cli {

int RunReport(const CommandLine& line, const Command& self) {
  std::string error;
  const auto args = SplitCommandArgs(line.args, self.options, error);
  if (!args) return Fail(kUsage, error);
  if (!args->words.empty()) return Fail(kUsage, "report kennt kein Argument " + args->words[0]);
  const std::filesystem::path folder = platform::ReportFolder();
  const std::vector<app::ReportEntry> reports = app::ListReports(folder);
  if (args->Has("--last")) {
    if (reports.empty()) {
      return Fail(kFailed, "In " + folder.string() + " liegt noch kein Bericht.");
    }
    const std::string path = reports.front().path.string();
    if (line.json) {
      std::printf("{\"path\": \"%s\"}\n", app::JsonEscaped(path).c_str());
    } else {
      std::printf("%s\n", path.c_str());
    }
    return kSuccess;
  }
  if (line.json) {
    std::printf("[");
    for (size_t i = 0; i < reports.size(); ++i) {
      std::printf("%s{\"path\": \"%s\", \"outcome\": \"%s\"}", i == 0 ? "" : ", ",
                  app::JsonEscaped(reports[i].path.string()).c_str(),
                  app::JsonEscaped(reports[i].outcome).c_str());
    }
    std::printf("]\n");
    return kSuccess;
  }
  if (reports.empty()) {
    std::printf("In %s liegt noch kein Bericht.\n", folder.string().c_str());
    return kSuccess;
  }
  for (const app::ReportEntry& report : reports)
    std::printf("%-15s %s\n", report.outcome.c_str(), report.path.string().c_str());
  return kSuccess;
}

}  // namespace tvx::cli

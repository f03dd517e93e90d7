/*
 * Stands between a pass and its form, noting status lines, station outcomes and the result in the
 * session report before passing them on. The constructor begins the session; SetFailText ends it
 * for a failure, ShowPage for a success.
 */
#include "app/ReportingForm.h"

#include <cstdio>

namespace tvx::app {

ReportingForm::ReportingForm(pass::TUpdateForm& form, SessionReport& report)
    : fForm(form), fReport(report) {
  fReport.Begin();
}

void ReportingForm::SetUpdateInfo(const std::string& text) {
  fReport.Status(text);
  fForm.SetUpdateInfo(text);
}

void ReportingForm::SetFailText(const std::string& text, const std::string& detail) {
  // Without a detail the short text stands in, so that the report still gets the reason.
  fReport.Failure(detail.empty() ? text : detail);
  const std::string reported = fReport.End(false, detail.empty() ? text : detail);
  if (!reported.empty()) std::fprintf(stderr, "%s\n", reported.c_str());
  // The page keeps its few lines; the tooltip has room for where the report is.
  fForm.SetFailText(text, reported.empty() ? detail : detail + "\n\n" + reported);
}

void ReportingForm::ShowPage(pass::TPage page) {
  // Other pages pass straight through; a failure's report is ended in SetFailText.
  if (page == pass::TPage::Success) {
    const std::string reported =
        fReport.End(true, "Die Aktualisierung der Travonix wurde erfolgreich abgeschlossen.");
    if (!reported.empty()) std::fprintf(stderr, "%s\n", reported.c_str());
  }
  fForm.ShowPage(page);
}

void ReportingForm::ShowStationOutcome(const pass::TStationOutcome& outcome) {
  fReport.Outcome("Travonix " + outcome.station, outcome.FullText());
  fForm.ShowStationOutcome(outcome);
}

}  // namespace tvx::app

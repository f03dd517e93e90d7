#pragma once

#include <string>
#include <utility>

namespace tvx::pass {

// What the pass did with one station, for front ends that list every station.
struct TStationOutcome {
  enum class Kind { kUpdated, kNotNeeded, kFailed, kNotOpened };

  TStationOutcome() = default;
  TStationOutcome(Kind aKind, std::string aStation, std::string aText, std::string aNote = {})
      : kind(aKind), station(std::move(aStation)), text(std::move(aText)), note(std::move(aNote)) {}

  Kind kind = Kind::kFailed;
  std::string station;  // its serial number as the tool lists it, else its path
  std::string text;     // what became of it, without its name: what the wizard's page says
  // After a failure, where the station stands (empty when as it was found); for one that did
  // not open, what to do about it.
  std::string note;

  // The text with the note below it, as a console lists it.
  std::string FullText() const { return note.empty() ? text : text + "\n" + note; }
};

}  // namespace tvx::pass

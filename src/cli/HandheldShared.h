#pragma once

// What the pieces of the handheld command share: how a call's words are read, what a call does
// once the station is open, and how its answers are shown. Internal to the command.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/CommandLine.h"
#include "device/Device.h"

namespace tvx::cli {

// "1 Sektor", "2 Sektoren".
std::string Counted(size_t n, const char* one, const char* many);

std::string Address(uint16_t networkAddress);

// Decimal or 0x-hex, at most max.
bool ParseAtMost(const std::string& text, uint64_t max, uint64_t& value);

std::string NumberError(const std::string& text, const std::string& what, uint64_t max);

// ---- What a call asks for ------------------------------------------------------------------

struct Output {
  bool json = false;
};

// A command that passed every check that needs no station: whether it changes a handheld, and
// what it does once the station is open.
struct Plan {
  bool changes = false;
  std::function<int(device::TDevice&)> run;
};

// The words of one subcommand, taken in order; the first problem is kept for the user.
class Words {
 public:
  Words(const std::vector<std::string>& words, size_t first, std::string usage)
      : words_(words), next_(first), usage_(std::move(usage)) {}

  bool Number(const std::string& what, uint64_t max, uint64_t& value);
  bool OptionalNumber(const std::string& what, uint64_t max, uint64_t& value);
  bool OnOff(bool& value);
  bool Text(const std::string& what, std::string& value);
  bool More() const { return next_ < words_.size(); }
  // True when nothing is left over.
  bool End();

  std::string error;

 private:
  bool Present(const std::string& what);

  const std::vector<std::string>& words_;
  size_t next_;
  std::string usage_;
};

// A reading prints its document or its lines; a change its confirmation.
int Show(const Output& out, const nlohmann::json& document, const std::string& text);

// A record's fields by their names: as text with the value in the shape that suits it, and as
// plain numbers for programs.
enum class Shape { kDecimal, kHex2, kHex4, kHex8, kSize };
struct Field {
  const char* name;
  uint32_t value;
  Shape shape;
};

std::string FieldLines(const std::vector<Field>& fields);
nlohmann::json FieldObject(const std::vector<Field>& fields);

// ---- The two kinds of handheld -------------------------------------------------------------
// Each judges the words after its subcommand and the options; nullopt with the message in error.

// handheld list: the network addresses of the station's wireless handhelds.
int ShowHandhelds(device::TDevice& station, const Output& out);

std::optional<Plan> WirelessPlan(uint16_t at, const std::string& command, Words& words,
                                 const CommandArgs& args, const Output& out, std::string& error);

std::optional<Plan> CablePlan(const std::string& command, Words& words, const CommandArgs& args,
                              const Output& out, std::string& error);

}  // namespace tvx::cli

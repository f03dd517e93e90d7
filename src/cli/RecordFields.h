#pragma once

// The fields of the station's records in wire order, with their values as text and as JSON:
// what the service commands print, parse and save.
#include <concepts>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "device/ServiceRecords.h"

namespace tvx::cli {

using device::TEEPromDCCSettings;
using device::TEEPromSecurity;
using device::TEEPromSettings;
using device::TRailComData;
using device::TSystemStateData;

inline std::string HexBytes(std::span<const uint8_t> bytes, const char* separator) {
  std::string text;
  for (const uint8_t byte : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", byte);
    if (!text.empty()) text += separator;
    text += pair;
  }
  return text;
}

// ---- The fields of each record, in wire order, for printing, JSON and assignments ----------

template <typename R, typename T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

template <typename R, typename Visit>
requires RecordOf<R, TEEPromSecurity>
void Fields(R& r, Visit&& f) {
  f("MaxWorkingTemperature", r.MaxWorkingTemperature);
  f("CoolingTemperature", r.CoolingTemperature);
  f("HighCurrentLimit", r.HighCurrentLimit);
  f("UseForProduction", r.UseForProduction);
  f("Code", r.Code);
}

template <typename R, typename Visit>
requires RecordOf<R, TEEPromSettings>
void Fields(R& r, Visit&& f) {
  f("DefaultSpeedSteps", r.DefaultSpeedSteps);
  f("EnableRailCom", r.EnableRailCom);
  f("EnableBitModifyOnLongAddress", r.EnableBitModifyOnLongAddress);
  f("KeyStopMode", r.KeyStopMode);
  f("ProgrammingType", r.ProgrammingType);
  f("WirelessLostMode", r.WirelessLostMode);
  f("WirelessLostTime", r.WirelessLostTime);
  f("ChannelCount", r.ChannelCount);
  f("Reserved", r.Reserved);
}

template <typename R, typename Visit>
requires RecordOf<R, TEEPromDCCSettings>
void Fields(R& r, Visit&& f) {
  f("StartupResetPackageCount", r.StartupResetPackageCount);
  f("ContinueResetPackageCount", r.ContinueResetPackageCount);
  f("ProgramPackageCount", r.ProgramPackageCount);
  f("BitVerifyToOne", r.BitVerifyToOne);
  f("ExternalSCDIncrement", r.ExternalSCDIncrement);
  f("InternalSCDIncrement", r.InternalSCDIncrement);
  f("ExternalSCDLimit", r.ExternalSCDLimit);
  f("InternalSCDLimit", r.InternalSCDLimit);
  f("ProgrammingSCDLimit", r.ProgrammingSCDLimit);
}

template <typename R, typename Visit>
requires RecordOf<R, TSystemStateData>
void Fields(R& r, Visit&& f) {
  f("Current", r.Current);
  f("FilteredCurrent", r.FilteredCurrent);
  f("Temperature", r.Temperature);
  f("CentralState", r.CentralState);
  f("CentralStateEx", r.CentralStateEx);
  f("LastXBusAddress", r.LastXBusAddress);
  f("LastRSSI", r.LastRSSI);
  f("LastLQI", r.LastLQI);
  f("ActiveChannel", r.ActiveChannel);
  f("LastNetworkAddress", r.LastNetworkAddress);
}

template <typename R, typename Visit>
requires RecordOf<R, TRailComData>
void Fields(R& r, Visit&& f) {
  f("State", r.State);
  f("Reserved", r.Reserved);
  f("Address", r.Address);
  f("Temperature", r.Temperature);
  f("Speed", r.Speed);
}

// The names of each enumeration, by ordinal.
inline constexpr const char* kSpeedSteps[] = {"ss14", "ss28", "ss128"};
inline constexpr const char* kKeyStopModes[] = {"ksmTrackPowerToggle", "ksmEmergencyStopToggle"};
inline constexpr const char* kProgrammingTypes[] = {"ptNothing", "ptBitOnly", "ptByteOnly",
                                                    "ptBoth"};
inline constexpr const char* kWirelessLostModes[] = {"wlmTrackPowerOff", "wlmEmergencyStop",
                                                     "wlmNothing"};

inline std::span<const char* const> NamesOf(device::TSpeedSteps) {
  return kSpeedSteps;
}
inline std::span<const char* const> NamesOf(device::TKeyStopMode) {
  return kKeyStopModes;
}
inline std::span<const char* const> NamesOf(device::TProgrammingType) {
  return kProgrammingTypes;
}
inline std::span<const char* const> NamesOf(device::TWirelessLostMode) {
  return kWirelessLostModes;
}

// A station may hold an ordinal this program has no name for; it is shown as a number.
template <typename E>
requires std::is_enum_v<E>
const char* NameOf(E value) {
  const auto names = NamesOf(value);
  const auto ordinal = static_cast<size_t>(value);
  return ordinal < names.size() ? names[ordinal] : nullptr;
}

// ---- A field's value as text and as JSON ----------------------------------------------------

inline std::string Text(bool value) {
  return value ? "ja" : "nein";
}

template <typename T>
requires std::is_integral_v<T> std::string Text(T value) {
  return std::to_string(value);
}

template <typename E>
requires std::is_enum_v<E> std::string Text(E value) {
  const std::string ordinal = std::to_string(static_cast<int>(value));
  const char* name = NameOf(value);
  return (name != nullptr ? name : "unbekannt") + (" (" + ordinal + ")");
}

template <size_t N>
std::string Text(const std::array<uint8_t, N>& bytes) {
  return HexBytes(bytes, " ");
}

inline nlohmann::ordered_json JsonValue(bool value) {
  return value;
}

template <typename T>
requires std::is_integral_v<T> nlohmann::ordered_json JsonValue(T value) {
  return value;
}

template <typename E>
requires std::is_enum_v<E> nlohmann::ordered_json JsonValue(E value) {
  const char* name = NameOf(value);
  return name != nullptr ? nlohmann::ordered_json(name)
                         : nlohmann::ordered_json(static_cast<int>(value));
}

template <size_t N>
nlohmann::ordered_json JsonValue(const std::array<uint8_t, N>& bytes) {
  return HexBytes(bytes, "");
}

template <typename Record>
std::vector<std::pair<std::string, std::string>> TextRows(const Record& record) {
  std::vector<std::pair<std::string, std::string>> rows;
  Fields(record,
         [&](const char* name, const auto& value) { rows.emplace_back(name, Text(value)); });
  return rows;
}

template <typename Record>
nlohmann::ordered_json JsonOf(const Record& record) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  Fields(record, [&](const char* name, const auto& value) { object[name] = JsonValue(value); });
  return object;
}

}  // namespace tvx::cli

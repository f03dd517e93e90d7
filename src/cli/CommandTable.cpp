/*
 * Holds what tvxboot can be asked to do as one table of commands, subcommands and options, and the
 * lookups that read it. Commands() and GlobalOptions() build their tables on the first call and
 * keep them. FindPath follows the words of a call down the nested subcommands, and Usage writes
 * the call for the path it finds. GlobalOptionsIn collects the global options given, and
 * UntakenOption then checks them against a command through Takes. The field lists of the service
 * records are derived from the record types themselves, so they follow a change there.
 */
#include "cli/CommandTable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <type_traits>

#include "cli/Commands.h"
#include "cli/RecordBackup.h"
#include "cli/RecordFields.h"
#include "cli/ServiceCommands.h"
#include "cli/Suggest.h"

namespace tvx::cli {

namespace {

// ---- The fields of a record, from the tables the service commands read and write by --------

template <typename T>
FieldHelp Describe(const char* name) {
  // Works from the type alone; no value is needed. The booleans have to come first: bool is an
  // integral type too, and in the integer branch it would be described as "8 Bit".
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, device::TBooleanByte>) {
    return {name, "Wahrheitswert", {}};
  } else if constexpr (std::is_enum_v<T>) {
    FieldHelp field{name, "", {}};
    // T{} merely selects the NamesOf overload of this enumeration; its value says nothing about
    // the field.
    for (const char* value : NamesOf(T{})) {
      // The bar is left out while values is still empty, so kind has to grow before the name is
      // stored below. Two names a and b give "a|b"; with the two steps swapped, the text would
      // begin with a bar.
      field.kind += (field.values.empty() ? "" : "|") + std::string(value);
      field.values.emplace_back(value);
    }
    return field;
  } else if constexpr (std::is_integral_v<T>) {
    // The width comes from the size of the type: uint16_t gives "16 Bit", int8_t gives "8 Bit mit
    // Vorzeichen".
    return {name,
            std::to_string(8 * sizeof(T)) + " Bit" + (std::is_signed_v<T> ? " mit Vorzeichen" : ""),
            {}};
  } else {
    // Bytes the station keeps for itself: shown, never set.
    return {name, std::to_string(std::tuple_size_v<T>) + " Bytes, nur lesbar", {}};
  }
}

// Lists the fields in the order in which Fields visits them. A field added to that visitor shows
// up here without further work, provided its type fits one of the branches of Describe; the last
// one needs a type with a tuple size, such as std::array.
template <typename Record>
std::vector<FieldHelp> FieldsOf() {
  std::vector<FieldHelp> fields;
  // An empty record is enough: the visitor below uses the type of each value and not its content.
  const Record record{};
  Fields(record, [&](const char* name, const auto& value) {
    // value is a const reference, so its type has to be stripped first. The type tests in Describe
    // would otherwise miss a const T&, and an enumeration or integer would end in the branch for
    // byte arrays, which doesn't compile for it.
    fields.push_back(Describe<std::remove_cvref_t<decltype(value)>>(name));
  });
  return fields;
}

// ---- Pieces the records are written with ----------------------------------------------------

Argument File(std::string name) {
  return {std::move(name), WordKind::kFile};
}
Argument Number(std::string name) {
  return {std::move(name), WordKind::kNumber};
}
// The name spells out the choices and appears in the usage as it stands: "testmode on|off".
Argument OnOff() {
  return {"on|off", WordKind::kChoice};
}

// what is the object of the German sentence and opens it, so it needs the accusative with its
// article: "die Station" gives "die Station vor dem Löschen als ...". update, flash and restore
// share this text, so a change here reaches the help of all three.
Option BackupOption(const char* what) {
  return {"--backup", "ORDNER",
          std::string(what) +
              " vor dem Löschen als ORDNER/SERIENNUMMER/VERSION-ZEIT.hex sichern (auch "
              "TVX_BACKUP_DIR) und nicht beschreiben, wenn das nicht gelingt",
          WordKind::kFolder};
}

// A service subcommand that reads a record, or changes the named fields of it.
template <typename Record>
Command RecordCommand(const char* name, const char* what,
                      int (*run)(const CommandLine&, const CommandArgs&, CommandWords)) {
  // The one argument may be left out or repeated: without an assignment the record is read, with
  // one or more it is changed. Record has to be the type that run works on, since the help takes
  // its field names from Record while the command itself goes by run; the compiler doesn't compare
  // the two.
  return {.name = name,
          .arguments = {{"FELD=WERT", WordKind::kAssignment, true, true}},
          .summary = std::string(what) + " lesen, oder Felder ändern, schreiben und zurücklesen",
          .runWords = run,
          .fields = FieldsOf<Record>()};
}

// Shared by rmbus-data and rmbus-program.
constexpr char kNoAnswer[] =
    "Die Station antwortet darauf nicht; gemeldet wird nur, dass die Anfrage hinausging.";

// The subcommands of service, each with its own function in runWords. Functions that already have
// the common signature are named directly; backup and restore take other parameters and are
// wrapped in a lambda that passes on what they need. A subcommand with a record also lists its
// fields, taken from the type of that record.
std::vector<Command> ServiceSubcommands() {
  return {
      {.name = "backup",
       .arguments = {File("DATEI.json")},
       .summary = "Jeden Datensatz, den die Station zurückschreiben lässt, in DATEI.json sichern",
       .details = "Die Datensätze security, settings, dcc, autoinform und serial, jeder mit seinen "
                  "Bytes (raw) neben seinen Feldern.",
       .runWords = [](const CommandLine& line, const CommandArgs&,
                      CommandWords words) { return RunServiceBackup(line, words); }},
      {.name = "restore",
       .arguments = {File("DATEI.json")},
       .options = {{"--force", "", "die Seriennummer auch auf eine andere Station"}},
       .summary = "Eine Sicherung der Datensätze zurückschreiben, nur was abweicht",
       .details =
           "Prüft die Datei zuerst (Datensatzgrößen dieser Version, vollständige Bytes, Felder "
           "passend zu ihren Bytes; sonst Ende mit 2), liest jeden Datensatz der Station, zeigt "
           "die Unterschiede, schreibt nur die abweichenden Byte für Byte und liest jeden zurück. "
           "Die Seriennummer nur auf die Station, von der die Datei stammt.",
       .runWords =
           [](const CommandLine& line, const CommandArgs& args, CommandWords words) {
             // The option is looked up by its spelling, which has to equal the name in .options
             // above. Has would return false for a name that differs, and the option would be
             // accepted without any effect.
             return RunServiceRestore(line, words, args.Has("--force"));
           }},
      {.name = "serial",
       .arguments = {{"WERT", WordKind::kNumber, true}},
       .summary = "Die Seriennummer im EEPROM lesen, oder schreiben und zurücklesen",
       .details = "Die Seriennummer als 8 Hex-Ziffern und dezimal; WERT von 0 bis 0xFFFFFFFF, "
                  "dezimal oder 0x-hex.",
       .runWords = RunServiceSerial},
      RecordCommand<TEEPromSecurity>("security", "Die Sicherheitsgrenzen", RunServiceSecurity),
      RecordCommand<TEEPromSettings>("settings", "Die Einstellungen", RunServiceSettings),
      RecordCommand<TEEPromDCCSettings>("dcc", "Die DCC-Einstellungen", RunServiceDcc),
      {.name = "autoinform",
       .arguments = {{"FLAGS", WordKind::kNumber, true}},
       .summary = "Die Auto-Inform-Flags (32 Bit) lesen, oder setzen und zurücklesen",
       .runWords = RunServiceAutoInform},
      {.name = "state",
       .summary = "Den Systemzustand lesen",
       .runWords = RunServiceState,
       .fields = FieldsOf<TSystemStateData>()},
      {.name = "railcom",
       .summary = "Die RailCom-Daten lesen",
       .runWords = RunServiceRailCom,
       .fields = FieldsOf<TRailComData>()},
      {.name = "children",
       .summary = "Die Netzadressen der Funkteilnehmer lesen",
       .details = "Ihre Zahl (Count) und ihre Netzadressen als 0x-Hex, höchstens 16, auch wenn "
                  "Count mehr nennt.",
       .runWords = RunServiceChildren},
      {.name = "wireless-version",
       .summary = "Die Version des Funkmoduls lesen",
       .details = "Ihr Datensatz hat 66 Bytes, ein Rahmen trägt höchstens 62; die Station kann "
                  "ihn also nicht vollständig liefern, und der Befehl endet mit 1.",
       .runWords = RunServiceWirelessVersion},
      {.name = "rmbus-data",
       .arguments = {Number("GRUPPE")},
       .summary = "Rückmeldebus: die Daten einer Gruppe anfordern (0 bis 255)",
       .details = kNoAnswer,
       .runWords = RunServiceRmBusData},
      {.name = "rmbus-program",
       .arguments = {Number("MODUL")},
       .summary = "Rückmeldebus: ein Modul programmieren (0 bis 255)",
       .details = kNoAnswer,
       .runWords = RunServiceRmBusProgram},
  };
}

// The handheld's plans (HandheldShared.h) take these by their names.
std::vector<Command> WirelessSubcommands() {
  // These entries carry no function of their own; handheld has one, RunHandheld, for everything
  // below it. The table supplies names, arguments, options and help, so a subcommand renamed or
  // added here also needs its counterpart where the plans compare the name.
  return {
      {.name = "info",
       .summary = "MAC-Adresse, Flash-Angaben und Versionen lesen",
       .details = "Die MAC-Adresse, die Flash-Angaben des Bootloaders (TotalSize, ResourceOffset, "
                  "Valid) und die Versionen (ResourceVersion, ResourceRequiredVersion, "
                  "SPIFlashTotalSize, SPIFlashResourceOffset, CPUType, SoftwareVersion)."},
      {.name = "mac",
       .arguments = {{"NEU", WordKind::kNumber, true}},
       .summary = "Die MAC-Adresse lesen oder auf NEU setzen",
       .details = "Beim Setzen prüft tvxboot die Bestätigung des Handreglers."},
      {.name = "testmode",
       .arguments = {OnOff()},
       .options = {{"--mask", "N", "die Anzeigemaske (Vorgabe 0)", WordKind::kNumber}},
       .summary = "Den Testmodus ein- oder ausschalten"},
      {.name = "symbol",
       .arguments = {Number("INDEX"), OnOff()},
       .summary = "Ein Symbol der Anzeige ein- oder ausschalten"},
      {.name = "symbols",
       .arguments = {Number("GRUPPE"), Number("ZUSTAND")},
       .summary = "Eine Symbolgruppe setzen"},
      {.name = "brightness",
       .arguments = {Number("HELLIGKEIT"), Number("KONTRAST")},
       .summary = "Helligkeit und Kontrast der Anzeige setzen, je 0 bis 255"},
      {.name = "state",
       .summary = "Eingänge und Funkverbindung lesen",
       .details = "ADC_PositionValue, ADC_BatteryValue, NumberButtonState, FunctionButtonState, "
                  "Position, LQI, RSSI."},
      {.name = "lockui",
       .arguments = {Number("SEKUNDEN")},
       .summary = "Die Bedienung des Handreglers sperren (0 bis 255 Sekunden)"},
      {.name = "eeprom-read",
       .arguments = {Number("OFFSET"), {"ANZAHL", WordKind::kNumber, true}},
       .summary = "Das EEPROM lesen (Vorgabe 48 Bytes), als Hex-Auszug",
       .details = "In Blöcken zu 48 Bytes; mit --json als Hex-Text, den eeprom-write wieder "
                  "annimmt."},
      {.name = "eeprom-write",
       .arguments = {Number("OFFSET"), {"HEXBYTES"}},
       .summary = "Das EEPROM beschreiben, etwa mit 0a0b0c",
       .details = "Je zwei Hex-Ziffern sind ein Byte; geschrieben ab OFFSET in Blöcken zu 48 "
                  "Bytes."},
      {.name = "reset",
       .options = {{"--eeprom", "", "das EEPROM dabei zurücksetzen"}},
       .summary = "Den Handregler neu starten"},
      {.name = "flash",
       .arguments = {File("DATEI")},
       .options = {{"--address", "A",
                    "die Adresse der Bytes einer Datei, die nicht auf .hex endet (Vorgabe 0)",
                    WordKind::kNumber}},
       .summary = "Den Flash des Handreglers sektorweise löschen, beschreiben und prüfen",
       .details =
           "Eine Datei auf .hex wird als Intel-HEX gelesen und so streng geprüft wie bei flash; "
           "jede andere Datei sind Bytes ab der Adresse A. Sektor für Sektor (4096 Bytes) wird "
           "gelöscht, beschrieben (mit Rücklesen) und über die Prüfsummen seiner Seiten geprüft; "
           "Bytes eines Sektors, die die Datei nicht beschreibt, sind danach 0xFF. Eine fehlende, "
           "leere oder fehlerhafte Datei wird abgewiesen, bevor etwas gesendet wird; ob die Daten "
           "in den Flash des Handreglers passen, erfährt tvxboot von ihm selbst und prüft es vor "
           "dem ersten Löschen."},
  };
}

// Names and options here have to match the strings that CablePlan compares: version, testmode,
// reset with --wait, and flash with --segment. The help also repeats the limits of that code, 128
// bytes a block and 255 as the last segment, so a change to kCableBlock or kMaxSegment has to be
// made in these texts as well.
std::vector<Command> CableSubcommands() {
  return {
      {.name = "version",
       .summary = "XBus- und Software-Version lesen",
       .details = "XBus-Version, XBus-Unterversion und Software-Version des Handreglers."},
      {.name = "testmode",
       .arguments = {OnOff()},
       .summary = "Den Testmodus ein- oder ausschalten"},
      {.name = "reset",
       .options = {{"--wait", "", "bis zu 5 Sekunden warten, bis er sich wieder meldet"}},
       .summary = "Den Handregler am Kabelbus neu starten"},
      {.name = "flash",
       .arguments = {File("DATEI")},
       .options = {{"--segment", "N", "das erste Segment (Vorgabe 0, höchstens 255)",
                    WordKind::kNumber}},
       .summary = "Die Bytes der Datei in Blöcken zu 128 Bytes ab Segment N schreiben",
       .details = "Die Bytes, mit 0xFF auf ein Vielfaches von 128 Bytes aufgefüllt, gehen im "
                  "Bootmodus des Handreglers in die Segmente N, N+1, ...; das letzte Segment darf "
                  "höchstens 255 sein, sonst wird die Datei vorher abgewiesen, ebenso eine "
                  "Intel-HEX-Datei (.hex). Misslingt ein Block, bleibt der Handregler in seinem "
                  "Bootmodus."},
  };
}

// Designated initializers have to follow the order in which Command declares its members, or the
// table doesn't compile; members left out keep their defaults. takesStation, takesJson, reports
// and local decide in Command::Takes which global options a command accepts. flash and verify
// share RunFlash and differ in its last argument, true for verify. update doesn't set takesStation
// and brings its own sentence in withoutStation for whoever gives --station or --path. help and
// report are local, so they refuse the options that choose or record stations.
std::vector<Command> MakeCommands() {
  return {
      {.name = "list",
       .summary = "Jede gefundene Station mit Modus, Versionen, Seriennummer",
       .details =
           "Je Station ihr Gerätepfad, ihr Modus (Anwendung oder Bootloader), ob ihre Firmware "
           "gültig ist, Bootloader- und Firmware-Version, Hersteller, Beschreibung und "
           "Seriennummer. Lässt sich eine gefundene Station nicht öffnen (meist fehlt die "
           "udev-Regel), steht ihr Gerätepfad in der Liste, der Grund mit der Abhilfe auf der "
           "Standardfehlerausgabe, und list endet mit 1; ebenso, wenn eine Station auf die "
           "Abfrage ihrer Kennung nicht antwortet (Modus unbekannt). Mit --station oder --path "
           "nur die gewählte Station.",
       .run = RunList,
       .takesStation = true,
       .takesJson = true},
      {.name = "info",
       .summary = "Eine Station im Einzelnen, im Bootloader mit Sektoren",
       .details = "Die gewählte Station (sonst die erste) wie bei list; läuft sie in ihrem "
                  "Bootloader, auch ihre Sektoren (Sektor, Adresse, Größe, gelöscht, löschbar, "
                  "beschreibbar, lesbar). Antwortet sie nicht, endet info mit 1.",
       .run = RunInfo,
       .takesStation = true,
       .takesJson = true},
      {.name = "update",
       .options = {{"--force", "", "auch Stationen, die die mitgebrachte Version schon haben"},
                   {"--sequential", "", "eine Station nach der anderen, wie der Assistent"},
                   BackupOption("jede Station")},
       .summary = "Alle Stationen auf die mitgebrachte Firmware bringen",
       .details =
           "Der Aktualisierungslauf des Assistenten: alle Stationen werden gesucht, wenn nötig "
           "in ihren Bootloader gebracht, beschrieben, geprüft und neu gestartet, und zwar alle "
           "zugleich, jede über ihre eigene Verbindung; mehrere Stationen brauchen so kaum "
           "länger als eine. Am Terminal steht jede Station auf einer eigenen Zeile "
           "(Seriennummer, Schritt, Balken, Rate, Restzeit), darunter die Summe; in eine Datei "
           "oder Pipe gehen ganze Zeilen, jede mit der Seriennummer ihrer Station vorn. Scheitert "
           "eine Station, berührt das die übrigen nicht; am Ende steht jede mit ihrem Ergebnis, "
           "und der Rückgabewert ist 0 nur, wenn jede aktualisiert wurde oder es nicht brauchte. "
           "--station und --path gelten hier nicht.\n\n"
           "Mit --backup (oder der Umgebungsvariablen TVX_BACKUP_DIR) wird jede Station, sobald "
           "sie in ihrem Bootloader ist und bevor etwas gelöscht wird, mit ihrer .json-Datei "
           "gesichert (wie bei backup); gelingt das nicht ganz, wird sie nicht beschrieben, "
           "sondern zurückgebracht, und das ist ihr Fehler, auch mit --sequential.",
       .run = RunUpdate,
       .reports = Command::Reports::kAlways,
       .takesJson = true,
       .withoutStation = "update bringt alle angeschlossenen Stationen auf den neuesten Stand; "
                         "--station und --path gelten hier nicht."},
      {.name = "flash",
       .arguments = {File("DATEI.hex")},
       .options = {{"--eeprom", "",
                    "auch die Daten der Datei im EEPROM der Station schreiben (Seriennummer, "
                    "Einstellungen)"},
                   BackupOption("die Station")},
       .summary = "Eine Firmware-Datei schreiben, prüfen und starten",
       .details =
           "Liest die Intel-HEX-Datei einmal ganz (auch aus einer Pipe; höchstens 200 MB, keine "
           "Zeile länger als 600 Zeichen) und prüft sie vor allem anderen strenger als beim "
           "Schreiben: jede nicht leere Zeile ist ein Satz mit richtiger Prüfsumme, es gibt einen "
           "Dateiende-Satz und mindestens ein Datenbyte, keine zwei Sätze beschreiben dieselbe "
           "Adresse, und alle Daten liegen im Speicher der Station, im EEPROM nur mit --eeprom. "
           "Dann zeigt flash die Adressbereiche, bringt die Station wenn nötig in ihren "
           "Bootloader, löscht und beschreibt ihren Flash, prüft ihn und startet sie neu. Erfolg "
           "meldet der Befehl erst, wenn die Station mit ihrer Anwendung zurück ist, und nennt "
           "deren Version.\n\n"
           "Jedes Byte, das die Datei nennt, gilt, auch 0xFF: jeder Sektor, in dem sie Daten hat, "
           "wird gelöscht, und jedes genannte Byte wird verglichen. Daten im EEPROM der Station, "
           "das ihre Seriennummer und Einstellungen hält, schreibt flash nur mit --eeprom, und "
           "dann genau die genannten Bytes; ohne die Option wird die Station zurückgebracht, wie "
           "sie war, und der Befehl endet mit 1.",
       .run = [](const CommandLine& line,
                 const Command& self) { return RunFlash(line, self, false); },
       .reports = Command::Reports::kAlways,
       .takesStation = true,
       .takesJson = true},
      {.name = "verify",
       .arguments = {File("DATEI.hex")},
       .summary = "Den Flash der Station mit einer Datei vergleichen",
       .details =
           "Prüft die Datei wie flash und vergleicht jedes Byte, das sie nennt, auch 0xFF, mit "
           "dem Flash der Station, ohne etwas zu schreiben; eine Station, die dafür in ihren "
           "Bootloader musste, startet danach wieder ihre Anwendung. Nimmt sie ihre Firmware "
           "dabei nicht wieder als gültig an, ist das ein Fehler, und die Meldung sagt es.",
       .run = [](const CommandLine& line,
                 const Command& self) { return RunFlash(line, self, true); },
       .reports = Command::Reports::kAlways,
       .takesStation = true,
       .takesJson = true},
      {.name = "backup",
       .arguments = {File("NAME.hex")},
       .options = {{"--force", "", "eine Sicherung gleichen Namens ersetzen"}},
       .summary = "Die Firmware der Station als NAME.hex sichern",
       .details =
           "Bringt die Station wie verify in ihren Bootloader, liest jeden Sektor, den ihre "
           "Sektorliste lesbar nennt (Flash und EEPROM), zweimal und vergleicht beide Lesungen, "
           "schreibt die Flash-Sektoren (jedes Byte, auch 0xFF) als Intel-HEX nach NAME.hex und "
           "daneben NAME.json: Seriennummer, Firmware- und Bootloader-Version, Gültigkeit, Datum "
           "(UTC), Sektorliste, die SHA-256 des Abbilds und getrennt davon das EEPROM mit seiner "
           "SHA-256. Beide Dateien entstehen als *.partial und werden erst umbenannt, wenn beide "
           "vollständig sind; ein gescheiterter oder abgebrochener Lauf hinterlässt keine. Gibt "
           "es NAME.hex oder NAME.json schon, endet backup ohne --force mit 2. Einen Sektor, den "
           "die Station nicht lesen lässt, nennt eine Warnung. Danach startet die Station wieder "
           "ihre Anwendung.",
       .run = RunBackup,
       .reports = Command::Reports::kAlways,
       .takesStation = true,
       .takesJson = true},
      {.name = "restore",
       .arguments = {File("NAME.hex")},
       .options = {{"--eeprom", "",
                    "auch das EEPROM der Sicherung, nur auf die Station, von der sie stammt"},
                   {"--force", "", "mit --eeprom: auch auf eine andere Station"},
                   BackupOption("die Station")},
       .summary = "Eine Sicherung wie flash zurückschreiben",
       .details =
           "Prüft die Sicherung ganz, bevor eine Station geöffnet wird (die JSON-Datei, die "
           "HEX-Datei gegen die Sektorliste, beide SHA-256; eine veränderte Sicherung endet mit "
           "2), nennt die Version, zu der es zurückgeht, und schreibt sie mit den Schritten von "
           "flash: Bootloader, Vergleich der Sektorliste mit der der Sicherung, Löschen, "
           "Schreiben, Prüfen jedes Bytes, Neustart; Erfolg erst, wenn die Station mit der "
           "gesicherten Version zurück ist. Eine Sicherung ohne gültige Firmware, oder ohne "
           "einen Flash-Sektor, den die Station beschreiben oder löschen kann, wird nicht "
           "zurückgeschrieben.",
       .run = RunRestore,
       .reports = Command::Reports::kAlways,
       .takesStation = true,
       .takesJson = true},
      {.name = "service",
       .summary = "Datensätze, Zustand und Rückmeldebus der Station",
       .details =
           "Die Dienstbefehle der Station: ihre Datensätze im EEPROM, ihre Zustandsdaten, ihre "
           "Auto-Inform-Flags und der Rückmeldebus. Es gibt sie nur, während die Station ihre "
           "Anwendung ausführt; im Bootloader endet der Befehl mit 1. Lesende Unterbefehle nehmen "
           "ohne Wahl die erste Station, schreibende raten nicht zwischen mehreren.\n\n"
           "Die Datensätze security, settings und dcc: ohne Zuweisung wird der Datensatz gelesen "
           "und je Feld eine Zeile \"FELD: WERT\" ausgegeben, Wahrheitswerte als ja oder nein, "
           "Aufzählungen mit Namen und Ordnungszahl (etwa ss28 (1)), Reserved als Hex-Bytes. Mit "
           "Zuweisungen wird der Datensatz gelesen, die genannten Felder werden geändert, er wird "
           "geschrieben und zurückgelesen; die Station meldet auf das Schreiben nichts, daher ist "
           "das Zurücklesen die Probe: weicht es ab, endet der Befehl mit 1. Was nicht genannt "
           "ist, bleibt Byte für Byte, wie es war, auch ein Wahrheitswert, den die Station als "
           "anderes Byte als 0 oder 1 hält; ein genannter wird 0 oder 1. Feldnamen gelten ohne "
           "Rücksicht auf Groß- und Kleinschreibung; Zahlen dezimal oder 0x-hex im Bereich ihres "
           "Typs (8 Bit 0 bis 255, 16 Bit 0 bis 65535); Wahrheitswerte ja, nein, true, false, 1 "
           "oder 0; Aufzählungen mit Namen oder "
           "Ordnungszahl. Ein unbekanntes Feld oder ein falscher Wert endet mit 2, bevor etwas "
           "an die Station geht.\n\n"
           "Mit --json gibt jeder Unterbefehl ein JSON-Dokument aus: den Datensatz als Objekt "
           "mit den Feldnamen als Schlüsseln (Aufzählungen mit Namen, Reserved als Hex-Text), "
           "nach einem Schreiben den zurückgelesenen.",
       .run = RunService,
       .subcommands = ServiceSubcommands(),
       .reports = Command::Reports::kWhenChanging,
       .takesStation = true,
       .takesJson = true},
      {.name = "handheld",
       .summary = "Funk- und Kabelhandregler der Station",
       .details =
           "Die Handregler der Station: die Funkhandregler in ihrem Funknetz, jeder unter seiner "
           "Netzadresse ADR, und der Handregler an ihrem Kabelbus. Die Station muss dafür ihre "
           "Anwendung ausführen; in ihrem Bootloader reicht sie nichts weiter (Rückgabewert 1). "
           "Antwortet ein Handregler nicht, endet tvxboot mit 1 und nennt seine Adresse. Ein "
           "falscher Aufruf endet mit 2, bevor etwas gesendet wird. Unterbefehle, die einen "
           "Handregler verändern, raten nicht zwischen mehreren Stationen.\n\n"
           "Mit --json gibt flash ein JSON-Objekt je Zeile aus (wie flash der Station), jeder "
           "andere Unterbefehl ein JSON-Dokument.",
       .run = RunHandheld,
       .subcommands =
           {
               {.name = "list", .summary = "Die Netzadressen ihrer Funkhandregler"},
               {.name = "ADR",
                .summary = "Ein Funkhandregler; ADR ist seine Netzadresse (0 bis 65535, dezimal "
                           "oder 0x-hex)",
                .subcommands = WirelessSubcommands(),
                .placeholder = true},
               {.name = "cable",
                .summary = "Der Handregler am Kabelbus",
                .subcommands = CableSubcommands()},
           },
       .reports = Command::Reports::kWhenChanging,
       .takesStation = true,
       .takesJson = true},
      {.name = "help",
       .arguments = {{"BEFEHL", WordKind::kCommand, true, true}},
       .summary = "Die Hilfe zu einem Befehl und seinen Unterbefehlen",
       .details = "Zeigt den Befehl allein, wie tvxboot BEFEHL --help: seinen Aufruf, seine "
                  "Optionen, was er tut, und seine Unterbefehle; ein Unterbefehl nach ihm zeigt "
                  "diesen. Ohne BEFEHL die allgemeine Hilfe, wie tvxboot --help.",
       .run = RunHelp,
       .local = true},
      {.name = "report",
       .options = {{"--last", "", "nur den Pfad des neuesten Berichts"}},
       .summary = "Die Berichte der Läufe, den neuesten zuerst",
       .details =
           "Jeder Lauf, der eine Station beschreibt oder beschreiben kann (update, flash, verify, "
           "backup, restore und die schreibenden Dienst- und Handreglerbefehle, auch der "
           "Assistent), hinterlässt einen Bericht im Ordner des Benutzers "
           "($XDG_STATE_HOME/tvx-bootloader/reports, sonst ~/.local/state/tvx-bootloader/reports; "
           "unter Windows %LOCALAPPDATA%\\TVX_BootLoader\\Berichte): eine Textdatei, die sagt, "
           "was das Programm tat, was es von jeder Station las und wie jede am Ende dasteht, "
           "darunter gepackt die Aufzeichnung jedes Berichts über die Leitung, die tvxboot "
           "--replay BERICHT ... wieder abspielt. Die 20 neuesten bleiben. report zeigt sie mit "
           "ihrem Ergebnis, den neuesten zuerst; --last nur den Pfad des neuesten. --no-report "
           "lässt einen Lauf keinen Bericht schreiben.",
       .run = RunReport,
       .local = true,
       .takesJson = true},
  };
}

// Adds the use to an option written as a plain brace list. It takes the option by value, so it can
// change its own copy and return it. The use is what Command::Takes goes by; an option in
// MakeGlobalOptions that skipped this helper would keep the default of the type.
Option Global(OptionUse use, Option option) {
  option.use = use;
  return option;
}

std::vector<Option> MakeGlobalOptions() {
  using enum OptionUse;
  // The first argument of each entry ties the option to a property of the commands: kStationChoice
  // to takesStation, kJson to takesJson, kStations and kReport to local, and kReport to reports as
  // well. --sim alone sets the last member, attached: its number has to follow with '=', as in
  // --sim=3, and a separate word after it is not its value. --help alone has an alias, -h.
  return {
      Global(kStationChoice,
             {"--station", "SERIENNUMMER",
              "die Station mit dieser Seriennummer: wie list sie zeigt (0000012A, auch klein "
              "und ohne führende Nullen) oder wie die Meldungen des Assistenten sie nennen "
              "(298); tvxboot sagt, welche Station es nimmt, und wählt keine, wenn zwei passen"}),
      Global(kStationChoice,
             {"--path", "PFAD",
              "die Station unter diesem Gerätepfad (siehe list). Ohne Wahl nimmt ein lesender "
              "Befehl die erste Station; ein Befehl, der eine Station verändert, rät nicht "
              "zwischen mehreren."}),
      Global(kJson,
             {"--json", "",
              "list, info, service und die lesenden handheld-Befehle: ein JSON-Dokument statt "
              "der Tabelle; update, flash, verify und handheld ... flash: ein JSON-Objekt je "
              "Zeile für jede Statuszeile ({\"status\"}), jeden Fortschritt ({\"progress\", "
              "\"bytes_per_second\", \"seconds_left\"}) und das Ergebnis ({\"result\": "
              "\"success\"|\"failure\", \"text\"}); bei update trägt alles, was eine Station "
              "betrifft, ihre Seriennummer ({\"station\"}), auch ihr Ergebnis ({\"station\", "
              "\"outcome\", \"text\"})"}),
      Global(kStations,
             {"--trace", "DATEI",
              "jeden Bericht über die Leitung in DATEI schreiben, eine Zeile je Bericht: <t> "
              "<pfad> <r> <bytes>; t Sekunden seit Beginn mit sechs Nachkommastellen, pfad der "
              "Gerätepfad der Station, r '>' zur Station und '<' von ihr, bytes der Rahmen "
              "(Längenbyte, Kopf, Nutzdaten; so viele Bytes, wie das Längenbyte sagt, höchstens "
              "64) als Hex-Paare in Kleinbuchstaben; dazu Zeilen für das, was eine Wiedergabe "
              "braucht: '+' die Station ist da (oben: von Anfang an), '-' sie ist gegangen, "
              "':\u00A0caps\u00A0...' und ':\u00A0serial\u00A0\"...\"' was das Programm von ihr "
              "gelesen hat",
              WordKind::kFile}),
      Global(kStations,
             {"--replay", "AUFZEICHNUNG",
              "eine mit --trace geschriebene Aufzeichnung statt echter Stationen abspielen: die "
              "Anfragen müssen der Reihe nach die aufgezeichneten sein; die erste Abweichung "
              "beendet die Wiedergabe mit Zeile, erwarteten und gesendeten Bytes, und der Befehl "
              "endet mit 1",
              WordKind::kFile}),
      Global(kStations, {"--replay-timing", "fast|recorded",
                         "so schnell wie möglich (Vorgabe) oder mit den aufgezeichneten Pausen",
                         WordKind::kChoice}),
      Global(kStations, {"--sim", "N",
                         "N simulierte Stationen statt echter Geräte (1 bis 64, sonst 1); auch "
                         "TVX_HID_BACKEND=sim in der Umgebung",
                         WordKind::kNumber, "", true}),
      Global(kStations, {"--sim-timing", "instant|usb",
                         "Zeitverhalten der Simulation (Vorgabe usb)", WordKind::kChoice}),
      Global(kStations, {"--sim-state", "ORDNER", "die simulierten Stationen in ORDNER aufbewahren",
                         WordKind::kFolder}),
      Global(kStations, {"--sim-fault", "SPEC",
                         "eine Station absichtlich fehlerhaft antworten lassen (README)"}),
      Global(kEveryCommand, {"--help", "", "diese Hilfe; nach einem Befehl die Hilfe des Befehls",
                             WordKind::kText, "-h"}),
      Global(kEveryCommand,
             {"--version", "", "die Version von tvxboot und der mitgebrachten Firmware"}),
      Global(kReport, {"--no-report", "", "dieser Lauf hinterlässt keinen Bericht (siehe report)"}),
  };
}

// Accepts plain digits or 0x with at least one hex digit: "18" and "0x12AB" pass, "12ab", "-5",
// "0x" and an empty word don't. It looks at the form and not at the range, so "70000" passes too,
// although a network address ends at 65535.
bool IsNumber(std::string_view word) {
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    // More than two characters were required above, so something is left to test; all_of would
    // return true for an empty rest.
    word.remove_prefix(2);
    // The cast matters: where char is signed, a byte of an umlaut is negative, and passing that to
    // isxdigit or isdigit is undefined.
    return std::all_of(word.begin(), word.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  }
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

// Joins the names of the table and not the words typed: "handheld 0x12 flash" comes out as
// "handheld ADR flash".
std::string Names(const CommandPath& path) {
  std::string names;
  for (const Command* command : path)
    names += (names.empty() ? "" : " ") + command->name;
  return names;
}

}  // namespace

// Gathers the options of a command and of everything below it, at any depth, by calling itself for
// each subcommand. For handheld, which has none of its own, this gives --mask, --eeprom,
// --address, --wait and --segment, in the order of the table.
std::vector<Option> Command::OptionsBelow() const {
  std::vector<Option> all = options;
  for (const Command& sub : subcommands) {
    for (const Option& option : sub.OptionsBelow()) {
      // Compared by name, so an option that several subcommands share is listed once. The first
      // one found stays, and the command's own come first; a description further down that reads
      // differently is dropped.
      const bool known = std::any_of(all.begin(), all.end(),
                                     [&](const Option& o) { return o.name == option.name; });
      if (!known) all.push_back(option);
    }
  }
  return all;
}

// Tells whether a global option means anything to this command. UntakenOption turns a false into
// an error message, so a new command that forgets takesJson, for instance, refuses --json.
bool Command::Takes(const Option& global) const {
  switch (global.use) {
    case OptionUse::kEveryCommand:
      return true;
    case OptionUse::kStationChoice:
      return takesStation;
    case OptionUse::kJson:
      return takesJson;
    case OptionUse::kStations:
      // A local command opens no station, so there is nothing to simulate, trace or replay.
      return !local;
    case OptionUse::kReport:
      return !local && reports != Reports::kNever;
    case OptionUse::kOwn:
      break;
  }
  // Reached by kOwn, which marks no global option, and by a new use that has no case above; both
  // count as not taken.
  return false;
}

// Reads the arguments without judging them: words that are no global option are passed over and no
// error is raised. The names come back in the order given, and an option given twice is listed
// twice.
std::vector<std::string> GlobalOptionsIn(std::span<const std::string> args) {
  std::vector<std::string> names;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Cuts at the first '=': "--station=298" gives "--station". Without one, find returns npos and
    // the whole argument remains.
    const std::string name = arg.substr(0, arg.find('='));
    const auto& globals = GlobalOptions();
    // The test for an empty alias is needed: an empty argument, or one that begins with '=', gives
    // an empty name, which would otherwise equal the empty alias of --station, the first entry.
    const auto option = std::find_if(globals.begin(), globals.end(), [&](const Option& o) {
      return o.name == name || (!o.alias.empty() && o.alias == name);
    });
    if (option == globals.end()) continue;
    // The name from the table is stored and not the word typed, so -h is reported as --help.
    // UntakenOption compares with these names and relies on that.
    names.push_back(option->name);
    // Skips the value in "--station 298", so that a value spelled like an option isn't counted as
    // one: in "--path --json" the second word is the path. Equal sizes mean there was no '=', and
    // so the value is the next word. A flag has no value, and that of an attached option stands in
    // the same word. If the value is absent, i moves past the end and the loop stops.
    if (!option->Flag() && !option->attached && name.size() == arg.size()) ++i;
  }
  return names;
}

// given has to hold names as GlobalOptionsIn returns them, because an alias would match nothing
// here. Reports the first option in the order of the call that the command doesn't take; an empty
// string means it takes them all.
std::string UntakenOption(const Command& command, std::span<const std::string> given) {
  for (const std::string& name : given) {
    for (const Option& global : GlobalOptions()) {
      if (global.name != name || command.Takes(global)) continue;
      // Both --station and --path lead here. With list, info and the other commands that set
      // takesStation, the check above has already moved on.
      if (global.use == OptionUse::kStationChoice && !command.withoutStation.empty())
        return command.withoutStation;
      return "Die Option " + name + " gilt nicht für " + command.name + " (tvxboot help " +
             command.name + " zeigt, was " + command.name + " nimmt).";
    }
  }
  return {};
}

// Built on the first call, with an initialization that is safe across threads, and unchanged from
// then on. FindCommand and FindPath hand out pointers into this vector, which hold because it is
// never copied or altered.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = MakeCommands();
  return commands;
}

// Kept for the whole run as well, and read by both ParseCommandLine, through GlobalOptionsIn, and
// the checks here.
const std::vector<Option>& GlobalOptions() {
  static const std::vector<Option> options = MakeGlobalOptions();
  return options;
}

// Leaves placeholders out, because these names serve as suggestions: for a mistyped word after
// handheld, list and cable can be offered, but ADR is not something to type literally.
std::vector<std::string> NamesOf(std::span<const Command> commands) {
  std::vector<std::string> names;
  for (const Command& command : commands) {
    if (!command.placeholder) names.push_back(command.name);
  }
  return names;
}

// An alias follows its option as a name of its own, so a mistyped short form can be matched too.
// With the table here that is -h, right after --help.
std::vector<std::string> NamesOf(std::span<const Option> options) {
  std::vector<std::string> names;
  for (const Option& option : options) {
    names.push_back(option.name);
    if (!option.alias.empty()) names.push_back(option.alias);
  }
  return names;
}

// Returns a pointer into the given commands, which have to outlive it, or nullptr if nothing fits.
// A placeholder matches any number and also its own name, so "help handheld ADR" works as well as
// "handheld 5".
const Command* FindCommand(std::span<const Command> commands, std::string_view word) {
  for (const Command& command : commands) {
    if (!command.placeholder && command.name == word) return &command;
  }
  // Placeholders wait for a second pass, so a real name wins wherever it stands in the table.
  for (const Command& command : commands) {
    if (command.placeholder && (command.name == word || IsNumber(word))) return &command;
  }
  return nullptr;
}

// path must not be empty, since its last command is read without a check. Only that command's
// arguments and options are written: "handheld cable flash DATEI [--segment N]", or "service
// security [FELD=WERT ...]" where the word may be left out and repeated.
std::string Usage(const CommandPath& path) {
  std::string usage = Names(path);
  const Command& last = *path.back();
  for (const Argument& argument : last.arguments) {
    const std::string word = argument.name + (argument.repeated ? " ..." : "");
    usage += " " + (argument.optional ? "[" + word + "]" : word);
  }
  // For a command that merely groups others: "service UNTERBEFEHL [ARGUMENTE]". Options of its
  // subcommands don't appear in this line.
  if (last.arguments.empty() && !last.subcommands.empty()) usage += " UNTERBEFEHL [ARGUMENTE]";
  for (const Option& option : last.options)
    usage += " [" + option.name + (option.Flag() ? "" : " " + option.value) + "]";
  return usage;
}

// Follows the words from the top of the table down, one level a word. With strict, each word has
// to name a command, and the first that doesn't is an error. Without it, options are passed over
// and the first word that names no subcommand ends the search, so a real call with its arguments
// can be given as it is. A successful path holds at least the top command. On failure error is
// set, with near names where there are some to compare.
std::optional<CommandPath> FindPath(CommandWords words, bool strict, std::string& error) {
  if (words.empty()) {
    error = "Kein Befehl (tvxboot --help zeigt alle).";
    return std::nullopt;
  }
  // An unknown first word is an error in both modes, as there is no command yet that could claim
  // it as an argument.
  const Command* command = FindCommand(Commands(), words[0]);
  if (command == nullptr) {
    error = WithSuggestion("Unbekannter Befehl " + words[0] + " (tvxboot --help zeigt alle).",
                           words[0], NamesOf(Commands()));
    return std::nullopt;
  }
  CommandPath path{command};
  for (const std::string& word : words.subspan(1)) {
    // In "handheld --json cable reset" the option stands between the names and would end the
    // search at handheld. In strict mode a word with a dash is looked up like the others and,
    // being no command, refused.
    if (!strict && word.starts_with("-")) continue;
    // path.back() is the command found last, so the lookup moves down with the path. For "handheld
    // 0x12 flash a.hex" it finds ADR by the form of the number, then flash; flash has no
    // subcommands, so a.hex finds nothing. Without strict the path stays "handheld ADR flash";
    // with strict the call fails at a.hex.
    const Command* sub = FindCommand(path.back()->subcommands, word);
    if (sub == nullptr) {
      // Past the subcommands, the words are the command's own.
      if (!strict) break;
      error = WithSuggestion(Names(path) + " hat keinen Unterbefehl " + word + ".", word,
                             NamesOf(path.back()->subcommands));
      return std::nullopt;
    }
    path.push_back(sub);
  }
  return path;
}

}  // namespace tvx::cli

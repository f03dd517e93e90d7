#include "cli/Help.h"

#include <string>

#include "cli/Commands.h"

namespace tvx::cli {

namespace {

const char* kGeneral = R"(Aufruf: tvxboot [OPTIONEN] BEFEHL [ARGUMENTE]

Travonix-Zentralen (Stationen) an diesem Rechner: anzeigen, aktualisieren, mit einer
Firmware-Datei beschreiben oder vergleichen.

Befehle:
  list                  alle gefundenen Stationen: Gerätepfad, Modus, Firmware gültig,
                        Bootloader- und Firmware-Version, Hersteller, Beschreibung,
                        Seriennummer
  info                  eine Station im Einzelnen, im Bootloader mit ihren Sektoren
  update [--force] [--sequential] [--backup ORDNER]
                        alle Stationen auf die mitgebrachte Firmware bringen, alle
                        zugleich, jede über ihre eigene Verbindung; --force: auch
                        Stationen mit derselben Version; --sequential: eine nach der
                        anderen wie der Assistent; --backup (oder TVX_BACKUP_DIR): jede
                        Station vor dem Löschen als ORDNER/SERIENNUMMER/VERSION-ZEIT.hex
                        sichern, und nicht beschreiben, wenn das nicht gelingt
  flash DATEI.hex [--eeprom] [--backup ORDNER]
                        die Station (wenn nötig über ihren Bootloader) mit der Datei
                        beschreiben, prüfen und neu starten; --eeprom: auch Daten der
                        Datei im EEPROM der Station schreiben (Seriennummer, Einstellungen)
  verify DATEI.hex      den Flash der Station nur mit der Datei vergleichen
  backup NAME.hex       jeden lesbaren Sektor der Station zweimal lesen und den Flash in
                        NAME.hex sichern, daneben NAME.json (Seriennummer, Versionen,
                        Sektorliste, Datum, SHA-256, das EEPROM getrennt); erst ganz
                        geschrieben, dann umbenannt
  restore NAME.hex [--eeprom] [--force] [--backup ORDNER]
                        eine Sicherung wie flash zurückschreiben, wenn ihre SHA-256 noch
                        stimmt; --eeprom: auch ihr EEPROM, nur auf die Station, von der sie
                        stammt (--force: auch auf eine andere)
  service ...           Datensätze, Zustand und Rückmeldebus der Station (siehe unten)
  handheld ...          Funk- und Kabelhandregler der Station (siehe unten)

Optionen (vor oder nach dem Befehl):
  --station SERIENNUMMER  die Station mit dieser Seriennummer
  --path PFAD             die Station unter diesem Gerätepfad (siehe list)
                          Ohne Wahl nimmt ein lesender Befehl die erste Station; ein
                          Befehl, der eine Station verändert, rät nicht zwischen mehreren.
  --json                  list, info, service und die lesenden handheld-Befehle: ein
                          JSON-Dokument statt der Tabelle; update, flash, verify und
                          handheld ... flash: ein JSON-Objekt je Zeile für jede
                          Statuszeile ({"status"}), jeden Fortschritt ({"progress",
                          "bytes_per_second", "seconds_left"}) und das Ergebnis
                          ({"result": "success"|"failure", "text"}); bei update trägt
                          alles, was eine Station betrifft, ihre Seriennummer
                          ({"station"}), auch ihr Ergebnis ({"station", "outcome", "text"})
  --trace DATEI           jeden Bericht über die Leitung in DATEI schreiben, eine Zeile je
                          Bericht: <t> <pfad> <r> <bytes>; t Sekunden seit Beginn mit sechs
                          Nachkommastellen, pfad der Gerätepfad der Station, r '>' zur
                          Station und '<' von ihr, bytes der Rahmen (Längenbyte, Kopf,
                          Nutzdaten; so viele Bytes, wie das Längenbyte sagt, höchstens 64)
                          als Hex-Paare in Kleinbuchstaben; dazu Zeilen für das, was eine
                          Wiedergabe braucht: '+' die Station ist da (oben: von Anfang an),
                          '-' sie ist gegangen, ': caps ...' und ': serial "..."' was das
                          Programm von ihr gelesen hat
  --replay AUFZEICHNUNG   eine mit --trace geschriebene Aufzeichnung statt echter Stationen
                          abspielen: die Anfragen müssen der Reihe nach die aufgezeichneten
                          sein; die erste Abweichung beendet die Wiedergabe mit Zeile,
                          erwarteten und gesendeten Bytes, und der Befehl endet mit 1
  --replay-timing fast|recorded
                          so schnell wie möglich (Vorgabe) oder mit den aufgezeichneten Pausen
  --sim[=N]               N simulierte Stationen statt echter Geräte (1 bis 64, sonst 1);
                          auch TVX_HID_BACKEND=sim in der Umgebung
  --sim-timing instant|usb  Zeitverhalten der Simulation (Vorgabe usb)
  --sim-state ORDNER      die simulierten Stationen in ORDNER aufbewahren
  --sim-fault SPEC        eine Station absichtlich fehlerhaft antworten lassen (README)
  -h, --help              diese Hilfe

flash prüft die Datei vor allem anderen strenger als beim Schreiben: jede nicht leere Zeile
ist ein Satz mit richtiger Prüfsumme, es gibt einen Dateiende-Satz und mindestens ein
Datenbyte, keine zwei Sätze beschreiben dieselbe Adresse, und alle Daten liegen im Speicher
der Station, im EEPROM nur mit --eeprom. Vor dem Schreiben zeigt es die Adressbereiche.
Jedes Byte, das die Datei nennt, gilt, auch 0xFF: flash löscht jeden Sektor, in dem die Datei
Daten hat, und flash wie verify vergleichen jedes genannte Byte.

Rückgabewerte:
  0  Erfolg
  1  der Vorgang ist fehlgeschlagen
  2  falscher Aufruf oder ungültige Eingabe (nichts wurde an eine Station geschickt)
  3  keine Station gefunden
  130, 143  mit Strg-C oder SIGTERM abgebrochen: an der nächsten sicheren Stelle, nie mitten in
     einem Sektor; ein zweites Strg-C beendet sofort
Fehler stehen auf der Standardfehlerausgabe; sie nennen die Station und sagen, wie es um sie
steht.
)";

}  // namespace

const char* HelpText() {
  // The commands' own parts stand with them; put together once.
  static const std::string text = std::string(kGeneral) + ServiceHelp() + HandheldHelp();
  return text.c_str();
}

}  // namespace tvx::cli

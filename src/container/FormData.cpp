/*
 * Writes a string container as an object in form text and reads it back through a table of
 * property handlers. Lines travel in their stored form, so they only make sense together with the
 * secure flag written before them. A successful read ends in Loaded, which in design mode may
 * replace the lines from the file; a failed one merely ends loading.
 */
#include "container/FormData.h"

#include <limits>
#include <vector>

namespace tvx::container {

namespace {

constexpr std::string_view kClassName = "TStringContainer";

// The cast relies on the reader keeping to 0 to 65535; 65536 would otherwise wrap to 0.
uint16_t ReadWord(FormReader& reader) {
  return static_cast<uint16_t>(reader.ReadInteger(0, std::numeric_limits<uint16_t>::max()));
}

}  // namespace

void WriteStringContainer(FormWriter& writer, const TStringContainer& container,
                          std::string_view name) {
  writer.BeginObject(name, kClassName);
  writer.WriteInteger("ID", container.ID());
  writer.WriteInteger("ModuleType", container.ModuleType());
  writer.WriteInteger("HardwareVersion", container.HardwareVersion());
  writer.WriteInteger("SoftwareVersion", container.SoftwareVersion());
  writer.WriteString("FileName", container.FileName());
  writer.WriteBoolean("UpdateOnOpen", container.UpdateOnOpen());
  // This property and the next are commands with a single possible value, so constants are
  // written.
  writer.WriteIdent("DoOpenFile", "OpenFileNow");
  writer.WriteIdent("DoUpdateFile", "UpdateFileNow");
  // Secure goes before the lines: they stream in as stored and must find the flag set.
  writer.WriteBoolean("Secure", container.Secure());
  // Informative only: on reading, the setter ignores the value and the count follows from the
  // list.
  writer.WriteInteger("LineCount", container.LineCount());
  writer.BeginList("StringList");
  for (const std::string& line : container.StoredLines())
    writer.WriteListString(line);
  writer.EndList();
  writer.EndObject();
}

std::string WriteStringContainer(const TStringContainer& container, std::string_view name) {
  FormWriter writer;
  WriteStringContainer(writer, container, name);
  return writer.Text();
}

void ReadStringList(FormReader& reader, TStringContainer& container) {
  reader.ReadListBegin();
  container.ClearLines();
  std::vector<std::string> lines;
  try {
    while (!reader.EndOfList())
      lines.push_back(reader.ReadString());
  } catch (const EFormError& valueError) {
    // Lines before the faulty one are kept: if the third value is bad, the container holds the
    // first two.
    container.SetStoredLines(std::move(lines));
    // The list must still end where it should; a missing end is reported with the value.
    try {
      reader.ReadListEnd();
    } catch (const EFormError& endError) {
      throw EFormError(valueError, endError);
    }
    throw;
  }
  // Stored before the end is checked, so a missing list end still leaves the lines in the
  // container.
  container.SetStoredLines(std::move(lines));
  reader.ReadListEnd();
}

void ReadStringContainer(FormReader& reader, TStringContainer& container) {
  std::string name;
  std::string className;
  reader.ReadObjectBegin(name, className);
  if (className != kClassName)
    reader.Fail(std::string(kClassName) + " erwartet statt " + className);

  // While this is set, SetFileName stores its value, SetSecure flips the flag without converting
  // lines, and the command setters do nothing. It must therefore precede the property handlers.
  container.SetLoading(true);
  try {
    container.SetName(name);
    const FormProperty properties[] = {
        {"ID", [&](FormReader& r) { container.SetID(ReadWord(r)); }},
        {"ModuleType", [&](FormReader& r) { container.SetModuleType(ReadWord(r)); }},
        {"HardwareVersion", [&](FormReader& r) { container.SetHardwareVersion(ReadWord(r)); }},
        {"SoftwareVersion", [&](FormReader& r) { container.SetSoftwareVersion(ReadWord(r)); }},
        {"FileName", [&](FormReader& r) { container.SetFileName(r.ReadString()); }},
        {"UpdateOnOpen", [&](FormReader& r) { container.SetUpdateOnOpen(r.ReadBoolean()); }},
        {"DoOpenFile",
         [&](FormReader& r) {
           r.ReadIdent("OpenFileNow");
           container.SetDoOpenFile(OpenFileNow);
         }},
        {"DoUpdateFile",
         [&](FormReader& r) {
           r.ReadIdent("UpdateFileNow");
           container.SetDoUpdateFile(UpdateFileNow);
         }},
        {"Secure", [&](FormReader& r) { container.SetSecure(r.ReadBoolean()); }},
        {"LineCount",
         [&](FormReader& r) {
           container.SetLineCount(
               static_cast<int>(r.ReadInteger(0, std::numeric_limits<int>::max())));
         }},
        {"StringList", [&](FormReader& r) { ReadStringList(r, container); }},
    };
    ReadProperties(reader, kClassName, properties);
    reader.ReadObjectEnd();
  } catch (...) {
    // Not Loaded: a half-read block must not go on to reload its file.
    container.SetLoading(false);
    throw;
  }
  // Outside the try block because Loaded ends the loading state itself, even when reading the file
  // throws.
  container.Loaded();
}

// False does not mean unchanged: properties read before the error keep their new values, and text
// left over after the object is noticed only once the container is fully loaded.
bool ReadStringContainer(std::string_view text, TStringContainer& container, std::string& error) {
  try {
    FormReader reader(text);
    ReadStringContainer(reader, container);
    reader.ReadEndOfText();
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace tvx::container

// The handheld command's shared pieces: numbers and words of a call, and the shape of its output.
#include "cli/HandheldShared.h"

#include <cstdio>

#include "cli/Values.h"

namespace tvx::cli {

namespace {

using nlohmann::json;

// The text form only; FieldObject passes the bare number on and ignores the shape.
std::string FieldText(const Field& field) {
  switch (field.shape) {
    case Shape::kHex2:
      return Hex(field.value, 2);
    case Shape::kHex4:
      return Hex(field.value, 4);
    case Shape::kHex8:
      return Hex(field.value, 8);
    case Shape::kSize:
      return Hex(field.value, 8) + " (" + std::to_string(field.value) + ")";
    default:
      return std::to_string(field.value);
  }
}

}  // namespace

// Only 1 takes the singular, so 0 reads as "0 Blöcke".
std::string Counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Address(uint16_t networkAddress) {
  return Hex(networkAddress, 4);
}

// value changes only on success, so a default set by the caller survives a failure. ParseNumber's
// own message is dropped; callers use NumberError, which names the permitted range.
bool ParseAtMost(const std::string& text, uint64_t max, uint64_t& value) {
  std::string ignored;
  uint64_t parsed = 0;
  if (!ParseNumber(text, parsed, ignored) || parsed > max) return false;
  value = parsed;
  return true;
}

std::string NumberError(const std::string& text, const std::string& what, uint64_t max) {
  return "'" + text + "' ist keine gültige Angabe für " + what + " (0 bis " + std::to_string(max) +
         ", dezimal oder 0x-hex).";
}

// ---- What a call asks for ------------------------------------------------------------------

bool Words::Number(const std::string& what, uint64_t max, uint64_t& value) {
  // Present has to come before words_[next_++], which would otherwise read past the end. The word
  // is consumed even if it proves invalid.
  if (!Present(what)) return false;
  const std::string& text = words_[next_++];
  if (ParseAtMost(text, max, value)) return true;
  error = NumberError(text, what, max);
  return false;
}

// A missing word counts as success and leaves the caller's default in value; a word that is there
// must be valid.
bool Words::OptionalNumber(const std::string& what, uint64_t max, uint64_t& value) {
  return next_ >= words_.size() || Number(what, max, value);
}

bool Words::OnOff(bool& value) {
  if (!Present("on|off")) return false;
  const std::string& text = words_[next_++];
  // Exact and case-sensitive: "ON" or "1" is an error, and value then stays as it was.
  if (text != "on" && text != "off") {
    error = "Erwartet wird on oder off, nicht '" + text + "'. Aufruf: " + usage_;
    return false;
  }
  value = text == "on";
  return true;
}

bool Words::Text(const std::string& what, std::string& value) {
  if (!Present(what)) return false;
  value = words_[next_++];
  return true;
}

// To be called after the other words have been taken, as whatever is left counts as surplus. Only
// the first such word is named.
bool Words::End() {
  if (next_ >= words_.size()) return true;
  error = "Überzähliges Argument '" + words_[next_] + "'. Aufruf: " + usage_;
  return false;
}

bool Words::Present(const std::string& what) {
  if (next_ < words_.size()) return true;
  error = what + " fehlt. Aufruf: " + usage_;
  return false;
}

// Prints one of the two forms, never both. The JSON gets its newline here, while text must bring
// its own. The return value lets a plan end with this call.
int Show(const Output& out, const json& document, const std::string& text) {
  if (out.json) {
    std::printf("%s\n", document.dump(2).c_str());
  } else {
    std::fputs(text.c_str(), stdout);
  }
  return kSuccess;
}

std::string FieldLines(const std::vector<Field>& fields) {
  std::string text;
  for (const Field& field : fields) {
    char line[96];
    // The colon is joined to the name first, so that the padding to 25 columns follows it and the
    // values line up. snprintf cuts a line that would exceed the buffer.
    std::snprintf(line, sizeof line, "  %-25s %s\n", (std::string(field.name) + ":").c_str(),
                  FieldText(field).c_str());
    text += line;
  }
  return text;
}

json FieldObject(const std::vector<Field>& fields) {
  // Created as an object explicitly, so that an empty list gives {} and not null.
  json object = json::object();
  for (const Field& field : fields)
    object[field.name] = field.value;
  return object;
}

}  // namespace tvx::cli

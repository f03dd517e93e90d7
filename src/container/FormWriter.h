#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tvx::container {

// Writes a form's stored data in the text FormReader reads, two spaces indenting each level.
class FormWriter {
 public:
  void BeginObject(std::string_view name, std::string_view className);
  void EndObject();

  void WriteInteger(std::string_view name, int64_t value);
  void WriteBoolean(std::string_view name, bool value);
  void WriteIdent(std::string_view name, std::string_view ident);
  void WriteString(std::string_view name, std::string_view bytes);

  // "Name = (" ... ")": the values go on lines of their own.
  void BeginList(std::string_view name);
  void WriteListString(std::string_view bytes);
  void EndList();

  const std::string& Text() const { return text_; }

 private:
  void Property(std::string_view name, std::string_view value);
  void Indent(int extra);

  std::string text_;
  int depth_ = 0;
};

// Bytes as a quoted string: printable ASCII in quoted runs, every other byte and the quote
// itself as #NNN, so any bytes come back unchanged.
std::string QuoteFormString(std::string_view bytes);

}  // namespace tvx::container

/*
 * Builds form text by appending to one string, with depth_ setting the indentation, so calls must
 * come in the order of the text and each Begin needs its End.
 */
#include "container/FormWriter.h"

namespace tvx::container {

std::string QuoteFormString(std::string_view bytes) {
  // The loop would write nothing for an empty string, and the reader needs a token there.
  if (bytes.empty()) return "''";
  std::string out;
  out.reserve(bytes.size() + 2);
  bool quoted = false;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    const bool plain = byte >= 32 && byte <= 126 && c != '\'';
    // A quote is written only where printable and other bytes meet: a'b becomes 'a'#39'b', the
    // runs closing and reopening around the escape.
    if (plain != quoted) {
      out += '\'';
      quoted = plain;
    }
    if (plain) {
      out += c;
    } else {
      out += '#';
      out += std::to_string(byte);
    }
  }
  if (quoted) out += '\'';
  return out;
}

void FormWriter::Indent(int extra) {
  text_.append(static_cast<size_t>(2 * (depth_ + extra)), ' ');
}

void FormWriter::BeginObject(std::string_view name, std::string_view className) {
  Indent(0);
  text_.append("object ").append(name).append(": ").append(className).append("\n");
  ++depth_;
}

void FormWriter::EndObject() {
  // Lowered first, so that "end" lines up with its "object".
  --depth_;
  Indent(0);
  text_.append("end\n");
}

void FormWriter::Property(std::string_view name, std::string_view value) {
  Indent(0);
  text_.append(name).append(" = ").append(value).append("\n");
}

void FormWriter::WriteInteger(std::string_view name, int64_t value) {
  Property(name, std::to_string(value));
}

void FormWriter::WriteBoolean(std::string_view name, bool value) {
  Property(name, value ? "True" : "False");
}

void FormWriter::WriteIdent(std::string_view name, std::string_view ident) {
  Property(name, ident);
}

void FormWriter::WriteString(std::string_view name, std::string_view bytes) {
  Property(name, QuoteFormString(bytes));
}

void FormWriter::BeginList(std::string_view name) {
  Indent(0);
  text_.append(name).append(" = (");
}

void FormWriter::WriteListString(std::string_view bytes) {
  // The break goes before the value, which lets EndList put the bracket right behind the last one.
  text_ += '\n';
  Indent(1);
  text_.append(QuoteFormString(bytes));
}

void FormWriter::EndList() {
  text_.append(")\n");
}

}  // namespace tvx::container

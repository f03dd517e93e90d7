#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tvx::container {

// A fault in a form's stored data; the text names the line and what was expected there.
class EFormError : public std::runtime_error {
 public:
  EFormError(int line, const std::string& message);
  // Two faults found one after the other; the line is the first one's.
  EFormError(const EFormError& first, const EFormError& then);
  int Line() const { return line_; }

 private:
  int line_;
};

// Reads the stored data of a form value by value, the way components stream themselves in:
//
//   object Name: Class
//     Property = 12 | -3 | $1F | Ident | 'text'#13#10'more' | ( value value ... )
//     object Child: Class ... end
//   end
//
// Every read throws EFormError when the text holds something else. A read that rejects a value
// has consumed it, so that the caller can go on checking what follows (a list's end marker).
class FormReader {
 public:
  explicit FormReader(std::string_view text);

  // "object Name: Class"
  void ReadObjectBegin(std::string& name, std::string& className);
  // True when the block's "end" is next (not consumed).
  bool EndOfObject();
  // True when a nested "object" is next.
  bool NextIsObject();
  void ReadObjectEnd();
  bool EndOfText();
  // Nothing but white space left.
  void ReadEndOfText();

  // "Name =", the name as written (may be dotted: Font.Name).
  std::string ReadPropertyName();

  int64_t ReadInteger();
  int64_t ReadInteger(int64_t min, int64_t max);
  // True or False, the letter case ignored.
  bool ReadBoolean();
  std::string ReadIdent();
  // The identifier given, the letter case ignored.
  void ReadIdent(std::string_view expected);
  // The bytes the quoted runs and #NNN escapes stand for.
  std::string ReadString();
  void ReadListBegin();
  // True when the list's ")" is next, or the text has ended (ReadListEnd then says so).
  bool EndOfList();
  void ReadListEnd();
  // Any one value, lists included.
  void SkipValue();

  // The line of the next value, from 1.
  int Line();
  // Throws EFormError at the line of the value read last.
  [[noreturn]] void Fail(const std::string& message);

 private:
  enum class Kind { kIdent, kInteger, kString, kSymbol, kEnd };
  struct Token {
    Kind kind = Kind::kEnd;
    int line = 1;
    std::string text;  // identifier, symbol, or the bytes of a string
    int64_t integer = 0;
  };

  const Token& Peek();
  Token Next();
  void Lex();
  void LexString(Token& token);
  void LexInteger(Token& token);
  [[noreturn]] void Unexpected(const Token& token, const std::string& expected) const;
  static std::string Describe(const Token& token);

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  int lastLine_ = 1;
  Token next_;
  bool lexed_ = false;
};

// A property a component reads from its block, by name (letter case ignored).
struct FormProperty {
  std::string_view name;
  std::function<void(FormReader&)> read;
};

// Reads "Name = value" lines through the table until the block's "end" or a nested "object";
// a name missing from the table is an error naming className.
void ReadProperties(FormReader& reader, std::string_view className,
                    std::span<const FormProperty> table);

}  // namespace tvx::container

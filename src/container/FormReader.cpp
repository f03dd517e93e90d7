/*
 * Splits form text into tokens on demand and hands them out as typed values, with one token of
 * lookahead. Peek lexes a token and holds it; Next gives it away, so that the following Peek lexes
 * again. Tests such as EndOfObject and EndOfList only peek and leave the token for the read that
 * follows. Typed reads such as ReadInteger take the token first and check its kind afterwards,
 * which is why a rejected value is already consumed. ReadProperties builds on this and lets table
 * entries read their own values.
 */
#include "container/FormReader.h"

#include <algorithm>
#include <limits>

namespace tvx::container {

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The four-iterator form of std::equal also compares the lengths, so "end" does not match
// "ending". Only ASCII letters are folded.
bool SameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value of a hex digit in either case, 'F' and 'f' both giving 15; -1 tells LexInteger that
// the digits are over.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (Lower(c) >= 'a' && Lower(c) <= 'f') return Lower(c) - 'a' + 10;
  return -1;
}

std::string ShowChar(char c) {
  const auto byte = static_cast<uint8_t>(c);
  if (byte >= 32 && byte <= 126) return std::string("'") + c + "'";
  return "#" + std::to_string(byte);
}

}  // namespace

EFormError::EFormError(int line, const std::string& message)
    : std::runtime_error("Zeile " + std::to_string(line) + ": " + message), line_(line) {}

// Both texts already carry their own line prefix, so the result reads "Zeile 3: ...; Zeile 7:
// ...".
EFormError::EFormError(const EFormError& first, const EFormError& then)
    : std::runtime_error(std::string(first.what()) + "; " + then.what()), line_(first.line_) {}

FormReader::FormReader(std::string_view text) : text_(text) {}

const FormReader::Token& FormReader::Peek() {
  if (!lexed_) {
    Lex();
    // Set only once Lex has returned: after a throw the flag stays false, and the next Peek lexes
    // on from pos_ instead of handing out a half-built token.
    lexed_ = true;
  }
  return next_;
}

FormReader::Token FormReader::Next() {
  Peek();
  lexed_ = false;
  // Fail reports this line, since line_ may already have moved on with a token that was only
  // peeked at.
  lastLine_ = next_.line;
  return std::move(next_);
}

void FormReader::Lex() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '\n') {
      ++line_;
    } else if (c != ' ' && c != '\t' && c != '\r') {
      break;
    }
    ++pos_;
  }
  // Next has moved the old token's text away, so a fresh one is needed. Its default kind is kEnd,
  // which makes the return below deliver the end token, and deliver it again on every later call.
  next_ = Token{};
  next_.line = line_;
  if (pos_ == text_.size()) return;

  const char c = text_[pos_];
  if (IsLetter(c)) {
    const size_t start = pos_;
    // Dots belong to the word, so Font.Name arrives as a single identifier.
    while (pos_ < text_.size() &&
           (IsLetter(text_[pos_]) || IsDigit(text_[pos_]) || text_[pos_] == '.'))
      ++pos_;
    next_.kind = Kind::kIdent;
    next_.text = text_.substr(start, pos_ - start);
  } else if (IsDigit(c) || c == '-' || c == '+' || c == '$') {
    LexInteger(next_);
  } else if (c == '\'' || c == '#') {
    LexString(next_);
  } else if (c == '=' || c == ':' || c == '(' || c == ')') {
    ++pos_;
    next_.kind = Kind::kSymbol;
    next_.text = std::string(1, c);
  } else {
    // Step over the character before throwing, or a caller that reads on after the error would
    // meet it again and again.
    ++pos_;
    throw EFormError(line_, "unerwartetes Zeichen " + ShowChar(c));
  }
}

void FormReader::LexInteger(Token& token) {
  const size_t start = pos_;
  bool negative = false;
  // The sign comes before the base mark: "-$1F" is read as -31.
  if (text_[pos_] == '-' || text_[pos_] == '+') negative = text_[pos_++] == '-';
  int base = 10;
  if (pos_ < text_.size() && text_[pos_] == '$') {
    base = 16;
    ++pos_;
  }
  // Magnitudes up to 2^63 so that the most negative value fits.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t magnitude = 0;
  size_t digits = 0;
  bool tooLarge = false;
  for (; pos_ < text_.size(); ++pos_, ++digits) {
    const int digit =
        base == 16 ? HexValue(text_[pos_]) : (IsDigit(text_[pos_]) ? text_[pos_] - '0' : -1);
    if (digit < 0) break;
    const auto base64 = static_cast<uint64_t>(base);
    const auto digit64 = static_cast<uint64_t>(digit);
    // Tests for overflow before multiplying. With magnitude 922337203685477580 in base 10, a next
    // digit 8 still passes and gives exactly 2^63, while 9 lowers the quotient to ...579 and is
    // too large. The loop goes on regardless, so that the whole number is consumed and shown in
    // the message.
    if (magnitude > (limit - digit64) / base64) tooLarge = true;
    if (!tooLarge) magnitude = magnitude * base64 + digit64;
  }
  // A number runs up to a separator: "12ab" is one bad word, not a number and a name.
  bool trailing = false;
  while (pos_ < text_.size() && (IsLetter(text_[pos_]) || IsDigit(text_[pos_]))) {
    trailing = true;
    ++pos_;
  }
  const std::string word(text_.substr(start, pos_ - start));
  if (digits == 0 || trailing) throw EFormError(token.line, "ungültige Zahl " + word);
  // A magnitude of exactly 2^63 fits only with a minus sign.
  if (tooLarge || (!negative && magnitude == limit))
    throw EFormError(token.line, "Zahl " + word + " ist zu groß");
  token.kind = Kind::kInteger;
  // Negating in unsigned arithmetic avoids signed overflow: 0 - 2^63 wraps to 2^63, whose bits are
  // those of the lowest int64_t.
  token.integer = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  token.text = word;
}

// Joins quoted runs and # escapes into one token as long as nothing stands between them: 'a'#13'b'
// gives three bytes, but a space after #13 would start a second token. A quoted run may not cross
// a line break; the break is left unread, so Lex still counts it.
void FormReader::LexString(Token& token) {
  token.kind = Kind::kString;
  while (pos_ < text_.size()) {
    if (text_[pos_] == '\'') {
      ++pos_;
      for (;;) {
        if (pos_ == text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r')
          throw EFormError(token.line, "' am Ende der Zeichenkette erwartet");
        const char c = text_[pos_++];
        if (c != '\'') {
          token.text += c;
        } else if (pos_ < text_.size() && text_[pos_] == '\'') {
          token.text += '\'';  // a doubled quote inside a run
          ++pos_;
        } else {
          break;
        }
      }
    } else if (text_[pos_] == '#') {
      ++pos_;
      unsigned value = 0;
      size_t digits = 0;
      for (; pos_ < text_.size() && IsDigit(text_[pos_]); ++pos_, ++digits) {
        // Stops growing once past 255, so value reaches 2559 at most and cannot overflow however
        // many digits follow; they are still consumed.
        if (value <= 255) value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
      }
      if (digits == 0) throw EFormError(token.line, "Zahl nach # erwartet");
      if (value > 255) throw EFormError(token.line, "Zeichen nach # muss von 0 bis 255 sein");
      token.text += static_cast<char>(value);
    } else {
      break;
    }
  }
}

std::string FormReader::Describe(const Token& token) {
  switch (token.kind) {
    case Kind::kIdent:
    case Kind::kInteger:
      return token.text;
    case Kind::kString:
      return "Zeichenkette";
    case Kind::kSymbol:
      return "'" + token.text + "'";
    case Kind::kEnd:
      break;
  }
  return "Textende";
}

void FormReader::Unexpected(const Token& token, const std::string& expected) const {
  throw EFormError(token.line, expected + " erwartet statt " + Describe(token));
}

void FormReader::Fail(const std::string& message) {
  throw EFormError(lastLine_, message);
}

// May have to lex the next token, and so can throw on malformed text.
int FormReader::Line() {
  return Peek().line;
}

void FormReader::ReadObjectBegin(std::string& name, std::string& className) {
  ReadIdent("object");
  Token token = Next();
  if (token.kind != Kind::kIdent) Unexpected(token, "Name des Objekts");
  name = std::move(token.text);
  token = Next();
  if (token.kind != Kind::kSymbol || token.text != ":") Unexpected(token, "':'");
  token = Next();
  if (token.kind != Kind::kIdent) Unexpected(token, "Klasse des Objekts");
  className = std::move(token.text);
}

bool FormReader::EndOfObject() {
  const Token& token = Peek();
  return token.kind == Kind::kIdent && SameText(token.text, "end");
}

bool FormReader::NextIsObject() {
  const Token& token = Peek();
  return token.kind == Kind::kIdent && SameText(token.text, "object");
}

bool FormReader::EndOfText() {
  return Peek().kind == Kind::kEnd;
}

void FormReader::ReadObjectEnd() {
  ReadIdent("end");
}

void FormReader::ReadEndOfText() {
  const Token& token = Peek();
  // Only peeked, so a token that is not the end stays available to the caller.
  if (token.kind != Kind::kEnd) Unexpected(token, "Textende");
}

std::string FormReader::ReadPropertyName() {
  Token token = Next();
  if (token.kind != Kind::kIdent) Unexpected(token, "Name einer Eigenschaft");
  const Token equals = Next();
  if (equals.kind != Kind::kSymbol || equals.text != "=") Unexpected(equals, "'='");
  // The move is needed to avoid a copy: a member of a local object is not moved implicitly on
  // return.
  return std::move(token.text);
}

int64_t FormReader::ReadInteger() {
  const Token token = Next();
  if (token.kind != Kind::kInteger) Unexpected(token, "Zahl");
  return token.integer;
}

int64_t FormReader::ReadInteger(int64_t min, int64_t max) {
  const int64_t value = ReadInteger();
  if (value < min || value > max) {
    // ReadInteger has just set lastLine_ through Next, so the message names the line of the number
    // itself.
    Fail("Zahl von " + std::to_string(min) + " bis " + std::to_string(max) + " erwartet statt " +
         std::to_string(value));
  }
  return value;
}

bool FormReader::ReadBoolean() {
  const Token token = Next();
  if (token.kind == Kind::kIdent) {
    if (SameText(token.text, "True")) return true;
    if (SameText(token.text, "False")) return false;
  }
  Unexpected(token, "True oder False");
}

std::string FormReader::ReadIdent() {
  Token token = Next();
  if (token.kind != Kind::kIdent) Unexpected(token, "Bezeichner");
  return std::move(token.text);
}

void FormReader::ReadIdent(std::string_view expected) {
  const Token token = Next();
  if (token.kind != Kind::kIdent || !SameText(token.text, expected))
    Unexpected(token, std::string(expected));
}

std::string FormReader::ReadString() {
  Token token = Next();
  if (token.kind != Kind::kString) Unexpected(token, "Zeichenkette");
  return std::move(token.text);
}

void FormReader::ReadListBegin() {
  const Token token = Next();
  if (token.kind != Kind::kSymbol || token.text != "(") Unexpected(token, "'('");
}

bool FormReader::EndOfList() {
  const Token& token = Peek();
  // The end of the text counts as the end of the list, so a loop that runs until EndOfList cannot
  // spin on a list that was never closed.
  return token.kind == Kind::kEnd || (token.kind == Kind::kSymbol && token.text == ")");
}

void FormReader::ReadListEnd() {
  const Token token = Next();
  if (token.kind != Kind::kSymbol || token.text != ")") Unexpected(token, "')'");
}

// Counts open lists instead of calling itself. For "( 1 ( 2 ) )" open goes 1, 2, 1, 0, and the
// loop stops right behind the last bracket. A plain value leaves open at 0 and ends the loop after
// one pass.
void FormReader::SkipValue() {
  // Without recursion: lists nested a hundred thousand deep must not exhaust the stack.
  int open = 0;  // lists begun and not yet ended
  do {
    // Without the test of open, a stray ")" in place of a value would be taken as a list end; this
    // way it reaches Unexpected below.
    if (open > 0 && EndOfList()) {
      // Throws if the text has ended inside the list.
      ReadListEnd();
      --open;
      continue;
    }
    const Token token = Next();
    if (token.kind == Kind::kSymbol && token.text == "(") {
      ++open;
    } else if (token.kind == Kind::kSymbol || token.kind == Kind::kEnd) {
      Unexpected(token, "Wert");
    }
  } while (open > 0);
}

void ReadProperties(FormReader& reader, std::string_view className,
                    std::span<const FormProperty> table) {
  while (!reader.EndOfObject() && !reader.NextIsObject() && !reader.EndOfText()) {
    // Taken before the name is read, so that an unknown property is reported at its own line.
    const int line = reader.Line();
    const std::string name = reader.ReadPropertyName();
    // The first matching entry wins. A property that appears twice in the block runs its read
    // twice, in text order.
    const auto entry = std::find_if(table.begin(), table.end(),
                                    [&](const FormProperty& p) { return SameText(p.name, name); });
    if (entry == table.end()) {
      throw EFormError(line,
                       "Eigenschaft " + name + " gibt es in " + std::string(className) + " nicht");
    }
    // The entry must consume exactly its own value; anything left over would be taken for the next
    // property name.
    entry->read(reader);
  }
}

}  // namespace tvx::container

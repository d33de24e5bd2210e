// The lexer of the template language: the whole text as tokens, which the
// parser (parse.cc) reads. Not part of the package's interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::tmpl {

enum class Tok {
  kEOF,
  kText,
  kLeftDelim,
  kRightDelim,
  kSpace,
  kIdentifier,
  kKeyword,
  kField,
  kVariable,
  kDot,
  kString,
  kRawString,
  kChar,
  kNumber,
  kBool,
  kNil,
  kPipe,
  kLeftParen,
  kRightParen,
  kDeclare,
  kAssign,
  kComma,
};

struct Token {
  Tok type = Tok::kEOF;
  int pos = 0;
  int line = 1;
  std::string val;
};

// Blanks as the language counts them between and around actions.
bool IsSpace(char c);

// The tokens of `text`, ending with kEOF; throws Fault, whose text reads
// "template: NAME:LINE: message".
std::vector<Token> Lex(std::string_view name, std::string_view text);

}  // namespace platform::tmpl

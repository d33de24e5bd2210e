// The lexer turns the whole text into tokens at once, so that the parser can
// look ahead freely; parentheses inside an action are counted here and bounded
// by kMaxNesting.
#include "platform/tmpl/lex.h"

#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/text/quote.h"
#include "platform/tmpl/tree.h"

namespace platform::tmpl {
namespace {

// Letters (any byte of a multi-byte UTF-8 sequence counts), digits and '_'.
bool IsAlnum(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) != 0 || c == '_';
}

constexpr std::string_view kLeft = "{{";
constexpr std::string_view kRight = "}}";

bool IsKeyword(std::string_view w) {
  return w == "block" || w == "break" || w == "continue" || w == "define" || w == "else" ||
         w == "end" || w == "if" || w == "range" || w == "template" || w == "with";
}

class Lexer {
 public:
  Lexer(std::string_view name, std::string_view in) : name_(name), in_(in) {}

  std::vector<Token> Run() {
    bool trim_next = false;
    while (pos_ < in_.size()) {
      size_t start = pos_;
      size_t found = in_.find(kLeft, pos_);
      size_t end = found == std::string_view::npos ? in_.size() : found;
      bool trim_left = found != std::string_view::npos && found + 3 < in_.size() &&
                       in_[found + 2] == '-' && IsSpace(in_[found + 3]);
      std::string_view text = in_.substr(start, end - start);
      size_t text_pos = start;
      if (trim_next) {
        size_t k = 0;
        while (k < text.size() && IsSpace(text[k])) k++;
        text_pos += k;
        text.remove_prefix(k);
      }
      if (trim_left) {
        while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
      }
      if (!text.empty()) Emit(Tok::kText, static_cast<int>(text_pos), std::string(text));
      Advance(end);
      if (found == std::string_view::npos) break;
      trim_next = LexAction(trim_left);
    }
    Emit(Tok::kEOF, static_cast<int>(pos_), "");
    return std::move(tokens_);
  }

 private:
  [[noreturn]] void Fail(const std::string& msg) {
    throw Fault(fmt::format("template: {}:{}: {}", name_, line_, msg));
  }

  void Emit(Tok t, int pos, std::string val) {
    tokens_.push_back(Token{t, pos, LineAt(pos), std::move(val)});
  }

  int LineAt(int pos) {
    // Lines only grow: count from the last token's offset.
    while (count_pos_ < static_cast<size_t>(pos) && count_pos_ < in_.size()) {
      if (in_[count_pos_] == '\n') count_line_++;
      count_pos_++;
    }
    return count_line_;
  }

  void Advance(size_t to) {
    for (; pos_ < to; pos_++) {
      if (in_[pos_] == '\n') line_++;
    }
  }

  bool StartsWith(std::string_view s) const { return in_.substr(pos_).starts_with(s); }

  // At a right delimiter: "}}" or a blank and "-}}". Sets `trim` for the latter.
  bool AtRight(bool& trim) const {
    if (StartsWith(kRight)) {
      trim = false;
      return true;
    }
    if (pos_ + 1 < in_.size() && IsSpace(in_[pos_]) && in_[pos_ + 1] == '-' &&
        in_.substr(pos_ + 2).starts_with(kRight)) {
      trim = true;
      return true;
    }
    return false;
  }

  // Lexes one action from its "{{"; returns whether it ends with a trim marker.
  bool LexAction(bool trim_left) {
    Emit(Tok::kLeftDelim, static_cast<int>(pos_), std::string(kLeft));
    Advance(pos_ + 2 + (trim_left ? 2 : 0));
    if (StartsWith("/*")) return LexComment();
    int parens = 0;
    while (true) {
      bool trim = false;
      if (pos_ >= in_.size()) Fail("unclosed action");
      if (AtRight(trim)) {
        if (parens > 0) Fail("unclosed left paren");
        Emit(Tok::kRightDelim, static_cast<int>(pos_ + (trim ? 2 : 0)), std::string(kRight));
        Advance(pos_ + (trim ? 2 : 0) + 2);
        return trim;
      }
      char c = in_[pos_];
      size_t start = pos_;
      if (IsSpace(c)) {
        while (pos_ < in_.size() && IsSpace(in_[pos_])) {
          bool t = false;
          if (AtRight(t) && t) break;
          Advance(pos_ + 1);
        }
        if (pos_ > start) Emit(Tok::kSpace, static_cast<int>(start), " ");
      } else if (c == '=') {
        Advance(pos_ + 1);
        Emit(Tok::kAssign, static_cast<int>(start), "=");
      } else if (c == ':') {
        if (pos_ + 1 >= in_.size() || in_[pos_ + 1] != '=') Fail("expected :=");
        Advance(pos_ + 2);
        Emit(Tok::kDeclare, static_cast<int>(start), ":=");
      } else if (c == '|') {
        Advance(pos_ + 1);
        Emit(Tok::kPipe, static_cast<int>(start), "|");
      } else if (c == ',') {
        Advance(pos_ + 1);
        Emit(Tok::kComma, static_cast<int>(start), ",");
      } else if (c == '"') {
        LexQuote('"', Tok::kString, "unterminated quoted string");
      } else if (c == '\'') {
        LexQuote('\'', Tok::kChar, "unterminated character constant");
      } else if (c == '`') {
        size_t close = in_.find('`', pos_ + 1);
        if (close == std::string_view::npos) Fail("unterminated raw quoted string");
        std::string val(in_.substr(pos_, close + 1 - pos_));
        Advance(close + 1);
        Emit(Tok::kRawString, static_cast<int>(start), std::move(val));
      } else if (c == '$') {
        Advance(pos_ + 1);
        while (pos_ < in_.size() && IsAlnum(in_[pos_])) Advance(pos_ + 1);
        Emit(Tok::kVariable, static_cast<int>(start), std::string(in_.substr(start, pos_ - start)));
      } else if (c == '.') {
        if (pos_ + 1 < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_ + 1]))) {
          LexNumber();
        } else if (pos_ + 1 < in_.size() && IsAlnum(in_[pos_ + 1])) {
          Advance(pos_ + 1);
          while (pos_ < in_.size() && IsAlnum(in_[pos_])) Advance(pos_ + 1);
          Emit(Tok::kField, static_cast<int>(start), std::string(in_.substr(start, pos_ - start)));
        } else {
          Advance(pos_ + 1);
          Emit(Tok::kDot, static_cast<int>(start), ".");
        }
      } else if (c == '+' || c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
        LexNumber();
      } else if (IsAlnum(c)) {
        while (pos_ < in_.size() && IsAlnum(in_[pos_])) Advance(pos_ + 1);
        std::string word(in_.substr(start, pos_ - start));
        Tok t = Tok::kIdentifier;
        if (IsKeyword(word)) t = Tok::kKeyword;
        if (word == "true" || word == "false") t = Tok::kBool;
        if (word == "nil") t = Tok::kNil;
        Emit(t, static_cast<int>(start), std::move(word));
      } else if (c == '(') {
        if (++parens > kMaxNesting) Fail("too deeply nested");
        Advance(pos_ + 1);
        Emit(Tok::kLeftParen, static_cast<int>(start), "(");
      } else if (c == ')') {
        if (--parens < 0) Fail("unexpected right paren");
        Advance(pos_ + 1);
        Emit(Tok::kRightParen, static_cast<int>(start), ")");
      } else {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
          Fail(fmt::format("bad character U+{:04X} '{}'", u, c));
        }
        Fail(fmt::format("bad character U+{:04X}", u));
      }
    }
  }

  bool LexComment() {
    size_t close = in_.find("*/", pos_ + 2);
    if (close == std::string_view::npos) Fail("unclosed comment");
    Advance(close + 2);
    bool trim = false;
    if (!AtRight(trim)) Fail("comment ends before closing delimiter");
    Advance(pos_ + (trim ? 2 : 0) + 2);
    // The comment leaves no token, but its "{{" was emitted: take it back.
    tokens_.pop_back();
    return trim;
  }

  void LexQuote(char q, Tok t, const char* unterminated) {
    size_t start = pos_;
    size_t i = pos_ + 1;
    while (true) {
      if (i >= in_.size() || in_[i] == '\n') Fail(unterminated);
      if (in_[i] == '\\') {
        i += 2;
        continue;
      }
      if (in_[i] == q) break;
      i++;
    }
    std::string val(in_.substr(start, i + 1 - start));
    Advance(i + 1);
    Emit(t, static_cast<int>(start), std::move(val));
  }

  void LexNumber() {
    size_t start = pos_;
    auto accept = [&](std::string_view set) {
      if (pos_ < in_.size() && set.find(in_[pos_]) != std::string_view::npos) {
        Advance(pos_ + 1);
        return true;
      }
      return false;
    };
    auto run = [&](std::string_view set) {
      while (accept(set)) {
      }
    };
    accept("+-");
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      if (accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
      } else if (accept("oO")) {
        digits = "01234567_";
      } else if (accept("bB")) {
        digits = "01_";
      }
    }
    run(digits);
    if (accept(".")) run(digits);
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      run("0123456789_");
    }
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      run("0123456789_");
    }
    accept("i");
    if (pos_ < in_.size() && IsAlnum(in_[pos_])) {
      Advance(pos_ + 1);
      Fail(fmt::format("bad number syntax: {}", text::Quote(in_.substr(start, pos_ - start))));
    }
    Emit(Tok::kNumber, static_cast<int>(start), std::string(in_.substr(start, pos_ - start)));
  }

  std::string_view name_;
  std::string_view in_;
  size_t pos_ = 0;
  int line_ = 1;
  size_t count_pos_ = 0;
  int count_line_ = 1;
  std::vector<Token> tokens_;
};

}  // namespace

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::vector<Token> Lex(std::string_view name, std::string_view text) {
  return Lexer(name, text).Run();
}

}  // namespace platform::tmpl

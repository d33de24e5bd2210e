// Lexing and parsing of the template language into the tree of tree.h.
//
// The lexer turns the whole text into tokens first; the parser is a plain
// recursive descent over them whose depth is bounded by kMaxNesting. Both
// report faults in the form "template: NAME:LINE: message".

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/text/quote.h"
#include "platform/text/utf8.h"
#include "platform/tmpl/tree.h"

namespace platform::tmpl {
namespace {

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

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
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

// Decodes a quoted literal with its quotes; false on a bad escape.
bool Unquote(std::string_view lit, std::string& out) {
  char q = lit.front();
  std::string_view s = lit.substr(1, lit.size() - 2);
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == q) return false;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= s.size()) return false;
    char e = s[i];
    auto hex = [&](size_t n, uint32_t& v) {
      v = 0;
      for (size_t k = 1; k <= n; k++) {
        if (i + k >= s.size()) return false;
        char h = s[i + k];
        int d = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                : (h >= 'a' && h <= 'f')                    ? h - 'a' + 10
                : (h >= 'A' && h <= 'F')                    ? h - 'A' + 10
                                                            : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
      }
      i += n;
      return true;
    };
    uint32_t v = 0;
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '\'':
      case '"':
        if (e != q) return false;
        out.push_back(e);
        break;
      case 'x':
        if (!hex(2, v)) return false;
        out.push_back(static_cast<char>(v));
        break;
      case 'u':
        if (!hex(4, v)) return false;
        text::AppendRune(out, v);
        break;
      case 'U':
        if (!hex(8, v)) return false;
        if (v > 0x10FFFF) return false;
        text::AppendRune(out, v);
        break;
      default:
        if (e >= '0' && e <= '7') {
          if (i + 2 >= s.size()) return false;
          v = 0;
          for (size_t k = 0; k < 3; k++) {
            char o = s[i + k];
            if (o < '0' || o > '7') return false;
            v = v * 8 + static_cast<uint32_t>(o - '0');
          }
          if (v > 255) return false;
          out.push_back(static_cast<char>(v));
          i += 2;
          break;
        }
        return false;
    }
  }
  return true;
}

// The value of a number literal; false when it is not one. Integers that fit
// 64 bits stay integers; the rest, and literals with a fraction or an
// exponent, are floating point.
bool NumberValue(std::string_view text, Value& out) {
  if (text.ends_with("i")) return false;  // complex numbers are not supported
  if (text.front() == '_' || text.back() == '_' || text.find("__") != std::string_view::npos) {
    return false;
  }
  std::string s;
  for (char c : text) {
    if (c != '_') s.push_back(c);
  }
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  int base = 10;
  std::string_view body = digits;
  if (body.size() > 1 && body[0] == '0') {
    char p = body[1];
    if (p == 'x' || p == 'X') {
      base = 16;
    } else if (p == 'o' || p == 'O') {
      base = 8;
    } else if (p == 'b' || p == 'B') {
      base = 2;
    }
    if (base != 10) {
      body.remove_prefix(2);
    } else if (body.find_first_not_of("01234567") == std::string_view::npos) {
      base = 8;
      body.remove_prefix(1);
    }
  }
  uint64_t u = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), u, base);
  bool whole = !body.empty() && end == body.data() + body.size();
  if (whole && ec == std::errc()) {
    constexpr uint64_t kMaxSigned = static_cast<uint64_t>(INT64_MAX);
    if (!negative && u <= kMaxSigned) {
      out = static_cast<int64_t>(u);
    } else if (!negative) {
      out = u;
    } else if (u <= kMaxSigned + 1) {
      out = u == kMaxSigned + 1 ? INT64_MIN : -static_cast<int64_t>(u);
    } else {
      out = -static_cast<double>(u);
    }
    return true;
  }
  if (base == 2 || (base == 8 && digits[0] == '0' && digits.size() > 1 &&
                    (digits[1] == 'o' || digits[1] == 'O'))) {
    return false;
  }
  // Decimal or hexadecimal floating point, or an integer beyond 64 bits.
  char* stop = nullptr;
  double d = std::strtod(s.c_str(), &stop);
  if (stop != s.c_str() + s.size()) return false;
  out = d;
  return true;
}

class Parser {
 public:
  Parser(std::string name, std::string_view text, Options options)
      : tree_(std::make_shared<Template::Tree>()) {
    tree_->name = std::move(name);
    tree_->source = std::string(text);
    tree_->options = std::move(options);
  }

  std::shared_ptr<Template::Tree> Run() {
    toks_ = Lexer(tree_->name, tree_->source).Run();
    auto main = std::make_shared<List>();
    while (Peek().type != Tok::kEOF) {
      if (Peek().type == Tok::kLeftDelim && PeekAfterDelim().type == Tok::kKeyword &&
          PeekAfterDelim().val == "define") {
        ParseDefine();
        continue;
      }
      ParseNode(*main, "");
    }
    // A text made only of definitions may define the main template itself.
    auto it = tree_->defs.find(tree_->name);
    if (it == tree_->defs.end() || !IsEmpty(*main)) tree_->defs[tree_->name] = main;
    return tree_;
  }

 private:
  static bool IsEmpty(const List& l) {
    for (const Node& n : l.nodes) {
      if (n.kind != Node::Kind::kText) return false;
      for (char c : n.text) {
        if (!IsSpace(c)) return false;
      }
    }
    return true;
  }

  [[noreturn]] void Fail(const Token& at, const std::string& msg) {
    throw Fault(fmt::format("template: {}:{}: {}", tree_->name, at.line, msg));
  }
  [[noreturn]] void Unexpected(const Token& t, std::string_view context) {
    Fail(t, fmt::format("unexpected {} in {}", Describe(t), context));
  }
  static std::string Describe(const Token& t) {
    switch (t.type) {
      case Tok::kEOF:
        return "EOF";
      case Tok::kKeyword:
        return fmt::format("<{}>", t.val);
      case Tok::kSpace:
        return "space";
      case Tok::kRightDelim:
      case Tok::kLeftDelim:
        return t.val;
      default:
        return text::Quote(t.val);
    }
  }

  const Token& Peek() const { return toks_[std::min(i_, toks_.size() - 1)]; }
  const Token& PeekAfterDelim() const {
    size_t k = i_ + 1;
    while (k < toks_.size() && toks_[k].type == Tok::kSpace) k++;
    return toks_[std::min(k, toks_.size() - 1)];
  }
  const Token& Next() {
    const Token& t = Peek();
    if (i_ < toks_.size() - 1) i_++;
    return t;
  }
  const Token& NextNonSpace() {
    while (Peek().type == Tok::kSpace) Next();
    return Next();
  }
  const Token& PeekNonSpace() {
    while (Peek().type == Tok::kSpace) Next();
    return Peek();
  }
  void ExpectRight(std::string_view context) {
    const Token& t = NextNonSpace();
    if (t.type != Tok::kRightDelim) Unexpected(t, context);
  }

  struct Nest {
    explicit Nest(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxNesting) p_.Fail(p_.Peek(), "template is too deeply nested");
    }
    ~Nest() { p_.depth_--; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
    Parser& p_;
  };

  // What ended a list: {{end}} or {{else}} (with the token after else).
  enum class Ender { kEnd, kElse };

  // Parses nodes into `list` until {{end}} or {{else}}; at the top level
  // (context empty) until EOF.
  Ender ParseList(List& list, std::string_view context) {
    Nest nest(*this);
    while (true) {
      const Token& t = Peek();
      if (t.type == Tok::kEOF) {
        if (context.empty()) return Ender::kEnd;
        Fail(t, "unexpected EOF");
      }
      if (t.type == Tok::kLeftDelim && PeekAfterDelim().type == Tok::kKeyword) {
        const std::string& kw = PeekAfterDelim().val;
        if (kw == "end" || kw == "else") {
          if (context.empty()) {
            Next();
            Fail(NextNonSpace(), fmt::format("unexpected {{{{{}}}}}", kw));
          }
          Next();
          NextNonSpace();
          if (kw == "end") {
            ExpectRight("end");
            return Ender::kEnd;
          }
          return Ender::kElse;
        }
        if (kw == "define") {
          Next();
          Fail(NextNonSpace(), "unexpected <define> in command");
        }
      }
      ParseNode(list, context);
      if (context.empty() && Peek().type == Tok::kEOF) return Ender::kEnd;
    }
  }

  void ParseNode(List& list, std::string_view context) {
    const Token& t = Next();
    if (t.type == Tok::kText) {
      Node n;
      n.kind = Node::Kind::kText;
      n.pos = t.pos;
      n.text = t.val;
      list.nodes.push_back(std::move(n));
      return;
    }
    if (t.type != Tok::kLeftDelim) Unexpected(t, "input");
    int start = t.pos;
    Node n = ParseAction(start, context);
    if (n.source.empty()) n.source = SourceFrom(start);
    list.nodes.push_back(std::move(n));
  }

  std::string SourceFrom(int start) const {
    size_t end = toks_[i_ > 0 ? i_ - 1 : 0].pos + 2;
    if (end <= static_cast<size_t>(start) || end > tree_->source.size()) {
      end = std::min(tree_->source.size(), static_cast<size_t>(start) + 2);
    }
    std::string s = tree_->source.substr(start, end - start);
    if (s.size() > 80) s = s.substr(0, 77) + "...";
    return s;
  }

  Node ParseAction(int start, std::string_view context) {
    const Token& t = PeekNonSpace();
    if (t.type == Tok::kKeyword) {
      std::string kw = t.val;
      Next();
      if (kw == "if") return ParseControl(Node::Kind::kIf, "if", start);
      if (kw == "range") return ParseControl(Node::Kind::kRange, "range", start);
      if (kw == "with") return ParseControl(Node::Kind::kWith, "with", start);
      if (kw == "template") return ParseTemplate(start, "template");
      if (kw == "block") return ParseBlock(start);
      if (kw == "break" || kw == "continue") {
        if (range_depth_ == 0) Fail(t, fmt::format("{{{{{}}}}} outside {{{{range}}}}", kw));
        ExpectRight(kw);
        Node n;
        n.kind = kw == "break" ? Node::Kind::kBreak : Node::Kind::kContinue;
        n.pos = start;
        return n;
      }
      (void)context;
      if (kw == "end" || kw == "else") Fail(t, fmt::format("unexpected {{{{{}}}}}", kw));
      Fail(t, fmt::format("unexpected <{}> in command", kw));
    }
    Node n;
    n.kind = Node::Kind::kAction;
    n.pos = start;
    n.pipe = ParsePipe("command", Tok::kRightDelim);
    return n;
  }

  Node ParseControl(Node::Kind kind, std::string_view context, int start) {
    size_t vars = vars_.size();
    Node n;
    n.kind = kind;
    n.pos = start;
    n.pipe = ParsePipe(context, Tok::kRightDelim);
    n.source = SourceFrom(start);
    if (kind == Node::Kind::kRange) range_depth_++;
    auto list = std::make_shared<List>();
    Ender e = ParseList(*list, context);
    if (kind == Node::Kind::kRange) range_depth_--;
    n.list = list;
    if (e == Ender::kElse) {
      auto else_list = std::make_shared<List>();
      // "{{else if ...}}" and "{{else with ...}}" chain into one {{end}}.
      const Token& after = PeekNonSpace();
      if ((kind == Node::Kind::kIf && after.type == Tok::kKeyword && after.val == "if") ||
          (kind == Node::Kind::kWith && after.type == Tok::kKeyword && after.val == "with")) {
        int pos = after.pos;
        Next();
        Nest nest(*this);
        Node inner = ParseControl(kind, context, pos);
        inner.source = SourceFrom(pos);
        else_list->nodes.push_back(std::move(inner));
      } else {
        ExpectRight("else");
        if (ParseList(*else_list, context) == Ender::kElse) {
          Fail(Peek(), fmt::format("expected end; found {{{{else}}}}"));
        }
      }
      n.else_list = else_list;
    }
    vars_.resize(vars);
    return n;
  }

  std::string ParseName(std::string_view context) {
    const Token& t = NextNonSpace();
    std::string name;
    if (t.type == Tok::kString || t.type == Tok::kRawString) {
      if (t.type == Tok::kRawString) {
        name = t.val.substr(1, t.val.size() - 2);
      } else if (!Unquote(t.val, name)) {
        Fail(t, fmt::format("invalid syntax: {}", t.val));
      }
      return name;
    }
    Unexpected(t, context);
  }

  Node ParseTemplate(int start, std::string_view context) {
    Node n;
    n.kind = Node::Kind::kTemplate;
    n.pos = start;
    n.text = ParseName(fmt::format("{} clause", context));
    if (PeekNonSpace().type != Tok::kRightDelim) {
      n.pipe = ParsePipe(context, Tok::kRightDelim);
    } else {
      Next();
    }
    return n;
  }

  // The body of a {{define}} or {{block}} up to its {{end}}: a template of
  // its own, in which only $ is known and no range encloses.
  void ParseBody(const std::string& name, std::string_view context) {
    auto body = std::make_shared<List>();
    std::vector<std::string> vars = std::move(vars_);
    vars_ = {"$"};
    int ranges = range_depth_;
    range_depth_ = 0;
    if (ParseList(*body, context) == Ender::kElse) Fail(Peek(), "unexpected {{else}}");
    range_depth_ = ranges;
    vars_ = std::move(vars);
    tree_->defs[name] = body;
  }

  Node ParseBlock(int start) {
    Node n = ParseTemplate(start, "block");
    n.source = SourceFrom(start);
    ParseBody(n.text, "block");
    return n;
  }

  void ParseDefine() {
    Next();          // {{
    NextNonSpace();  // define
    std::string name = ParseName("define clause");
    ExpectRight("define clause");
    ParseBody(name, "define");
  }

  std::shared_ptr<const Pipe> ParsePipe(std::string_view context, Tok end) {
    auto pipe = std::make_shared<Pipe>();
    pipe->pos = PeekNonSpace().pos;
    // A declaration: "$x :=", "$x =", or in a range "$i, $e :=".
    if (Peek().type == Tok::kVariable) {
      size_t save = i_;
      std::vector<std::string> names{Next().val};
      bool decl = false;
      while (true) {
        const Token& after = PeekNonSpace();
        if (after.type == Tok::kDeclare || after.type == Tok::kAssign) {
          pipe->is_assign = after.type == Tok::kAssign;
          Next();
          decl = true;
          break;
        }
        if (after.type == Tok::kComma && context == "range" && names.size() < 2) {
          Next();
          const Token& v = NextNonSpace();
          if (v.type != Tok::kVariable) Fail(v, fmt::format("range can only initialize variables"));
          names.push_back(v.val);
          continue;
        }
        if (names.size() > 1) Fail(after, fmt::format("too many declarations in {}", context));
        break;
      }
      if (decl) {
        if (names.size() > 1 && pipe->is_assign) {
          Fail(Peek(), "range can only initialize variables with :=");
        }
        for (const std::string& name : names) {
          if (pipe->is_assign) {
            FindVariable(name);
          }
        }
        pipe->decl = names;
      } else {
        i_ = save;
      }
    }
    bool piped = false;
    while (true) {
      const Token& t = PeekNonSpace();
      if (t.type == end) {
        if (piped) Fail(t, "missing command after |");
        Next();
        break;
      }
      if (t.type == Tok::kEOF || t.type == Tok::kRightDelim || t.type == Tok::kRightParen) {
        Unexpected(t, context);
      }
      pipe->cmds.push_back(ParseCommand(piped));
    }
    if (pipe->cmds.empty()) Fail(Peek(), fmt::format("missing value for {}", context));
    for (size_t k = 1; k < pipe->cmds.size(); k++) {
      Arg::Kind first = pipe->cmds[k].args[0].kind;
      if (first != Arg::Kind::kIdentifier && first != Arg::Kind::kField) {
        Fail(Peek(), fmt::format("non executable command in pipeline stage {}", k + 1));
      }
    }
    if (!pipe->is_assign) {
      for (const std::string& name : pipe->decl) vars_.push_back(name);
    }
    return pipe;
  }

  void FindVariable(const std::string& name) {
    for (const std::string& v : vars_) {
      if (v == name) return;
    }
    Fail(Peek(), fmt::format("undefined variable {}", text::Quote(name)));
  }

  // Parses one command; sets `piped` when a "|" ends it.
  Command ParseCommand(bool& piped) {
    piped = false;
    Command cmd;
    cmd.pos = PeekNonSpace().pos;
    while (true) {
      PeekNonSpace();
      cmd.args.push_back(ParseOperand());
      const Token& t = Peek();
      if (t.type == Tok::kSpace) {
        Next();
        const Token& after = Peek();
        if (after.type == Tok::kPipe) {
          Next();
          piped = true;
          break;
        }
        if (after.type == Tok::kRightDelim || after.type == Tok::kRightParen) break;
        continue;
      }
      if (t.type == Tok::kRightDelim || t.type == Tok::kRightParen) break;
      if (t.type == Tok::kPipe) {
        Next();
        piped = true;
        break;
      }
      Unexpected(t, "operand");
    }
    return cmd;
  }

  Arg ParseOperand() {
    size_t first_tok = i_;
    Arg a = ParseTerm();
    if (Peek().type == Tok::kField) {
      if (a.kind == Arg::Kind::kConstant || a.kind == Arg::Kind::kNil ||
          a.kind == Arg::Kind::kIdentifier) {
        Fail(Peek(), "unexpected . after term");
      }
      while (Peek().type == Tok::kField) a.fields.push_back(Next().val.substr(1));
      if (a.kind == Arg::Kind::kDot) a.kind = Arg::Kind::kField;
    }
    size_t last = i_ > 0 ? i_ - 1 : 0;
    int from = toks_[first_tok].pos;
    int to = toks_[last].pos + static_cast<int>(toks_[last].val.size());
    a.text = tree_->source.substr(from, std::max(0, to - from));
    return a;
  }

  Arg ParseTerm() {
    const Token& t = NextNonSpace();
    Arg a;
    a.pos = t.pos;
    switch (t.type) {
      case Tok::kIdentifier: {
        const auto& funcs = tree_->options.funcs;
        if (funcs.find(t.val) == funcs.end() && !IsBuiltin(t.val)) {
          Fail(t, fmt::format("function {} not defined", text::Quote(t.val)));
        }
        a.kind = Arg::Kind::kIdentifier;
        a.name = t.val;
        return a;
      }
      case Tok::kDot:
        a.kind = Arg::Kind::kDot;
        return a;
      case Tok::kNil:
        a.kind = Arg::Kind::kNil;
        return a;
      case Tok::kVariable:
        FindVariable(t.val);
        a.kind = Arg::Kind::kVariable;
        a.name = t.val;
        return a;
      case Tok::kField:
        a.kind = Arg::Kind::kField;
        a.fields.push_back(t.val.substr(1));
        return a;
      case Tok::kBool:
        a.kind = Arg::Kind::kConstant;
        a.constant = t.val == "true";
        return a;
      case Tok::kChar: {
        std::string s;
        if (!Unquote(t.val, s)) Fail(t, fmt::format("malformed character constant: {}", t.val));
        uint32_t cp = 0;
        size_t n = DecodeOne(s, cp);
        if (n == 0 || n != s.size()) {
          Fail(t, fmt::format("malformed character constant: {}", t.val));
        }
        a.kind = Arg::Kind::kConstant;
        a.constant = static_cast<int64_t>(cp);
        return a;
      }
      case Tok::kNumber:
        a.kind = Arg::Kind::kConstant;
        if (!NumberValue(t.val, a.constant)) {
          Fail(t, fmt::format("illegal number syntax: {}", text::Quote(t.val)));
        }
        return a;
      case Tok::kString: {
        std::string s;
        if (!Unquote(t.val, s)) Fail(t, fmt::format("invalid syntax: {}", t.val));
        a.kind = Arg::Kind::kConstant;
        a.constant = std::move(s);
        return a;
      }
      case Tok::kRawString:
        a.kind = Arg::Kind::kConstant;
        a.constant = t.val.substr(1, t.val.size() - 2);
        return a;
      case Tok::kLeftParen: {
        Nest nest(*this);
        a.kind = Arg::Kind::kPipe;
        a.pipe = ParsePipe("parenthesized pipeline", Tok::kRightParen);
        return a;
      }
      default:
        Unexpected(t, "operand");
    }
  }

  // One UTF-8 sequence at the start of s (a lone byte counts as itself).
  static size_t DecodeOne(const std::string& s, uint32_t& cp) {
    if (s.empty()) return 0;
    auto c = static_cast<unsigned char>(s[0]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n > s.size()) return 1;
    cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
    return n;
  }

  std::shared_ptr<Template::Tree> tree_;
  std::vector<Token> toks_;
  size_t i_ = 0;
  int depth_ = 0;
  int range_depth_ = 0;
  std::vector<std::string> vars_{"$"};
};

}  // namespace

std::shared_ptr<Template::Tree> ParseTree(std::string name, std::string_view text,
                                          Options options) {
  return Parser(std::move(name), text, std::move(options)).Run();
}

std::string Location(const Template::Tree& tree, int pos) {
  std::string_view src = tree.source;
  size_t p = std::min(src.size(), static_cast<size_t>(std::max(pos, 0)));
  int line = 1;
  size_t line_start = 0;
  for (size_t k = 0; k < p; k++) {
    if (src[k] == '\n') {
      line++;
      line_start = k + 1;
    }
  }
  return fmt::format("{}:{}:{}", tree.name, line, p - line_start);
}

}  // namespace platform::tmpl

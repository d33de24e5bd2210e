// Parsing of the template language into the tree of tree.h: a plain
// recursive descent over the lexer's tokens whose depth is bounded by
// kMaxNesting. Faults read "template: NAME:LINE: message", as the lexer's do.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/text/quote.h"
#include "platform/tmpl/lex.h"
#include "platform/tmpl/literal.h"
#include "platform/tmpl/tree.h"

namespace platform::tmpl {
namespace {

class Parser {
 public:
  Parser(std::string name, std::string_view text, Options options)
      : tree_(std::make_shared<Template::Tree>()) {
    tree_->name = std::move(name);
    tree_->source = std::string(text);
    tree_->options = std::move(options);
  }

  std::shared_ptr<Template::Tree> Run() {
    toks_ = Lex(tree_->name, tree_->source);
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
          else_pos_ = Next().pos;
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
    // "{{else if ...}}" and "{{else with ...}}" add branches to one chain
    // that a single {{end}} closes; each branch sees the variables that the
    // branches before it declared.
    while (e == Ender::kElse) {
      const Token& after = PeekNonSpace();
      if ((kind == Node::Kind::kIf && after.type == Tok::kKeyword && after.val == "if") ||
          (kind == Node::Kind::kWith && after.type == Tok::kKeyword && after.val == "with")) {
        Next();
        Branch b;
        b.pos = else_pos_;
        b.pipe = ParsePipe(context, Tok::kRightDelim);
        b.source = SourceFrom(b.pos);
        auto branch = std::make_shared<List>();
        e = ParseList(*branch, context);
        b.list = branch;
        n.chain.push_back(std::move(b));
        continue;
      }
      ExpectRight("else");
      auto else_list = std::make_shared<List>();
      if (ParseList(*else_list, context) == Ender::kElse) {
        Fail(Peek(), fmt::format("expected end; found {{{{else}}}}"));
      }
      n.else_list = else_list;
      break;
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
      // Fields of a function's result are fine ("{{f.x}}"); a literal has none.
      if (a.kind == Arg::Kind::kConstant || a.kind == Arg::Kind::kNil) {
        Fail(Peek(), fmt::format("unexpected . after term {}", text::Quote(toks_[first_tok].val)));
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
      case Tok::kChar:
        a.kind = Arg::Kind::kConstant;
        if (!CharValue(t.val, a.constant)) {
          Fail(t, fmt::format("malformed character constant: {}", t.val));
        }
        return a;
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

  std::shared_ptr<Template::Tree> tree_;
  std::vector<Token> toks_;
  size_t i_ = 0;
  int depth_ = 0;
  int range_depth_ = 0;
  int else_pos_ = 0;  // where the last {{else}} began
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

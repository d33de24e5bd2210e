// Execution of a parsed template over JSON data.

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/text/quote.h"
#include "platform/tmpl/budget.h"
#include "platform/tmpl/format.h"
#include "platform/tmpl/funcs.h"
#include "platform/tmpl/tree.h"

namespace platform::tmpl {
namespace {

// What nil, and a missing value handed to a function, stand for.
const Value& Null() {
  static const auto* null = new Value(nullptr);
  return *null;
}

// A value during execution: a pointer into the caller's data, into the
// template's own constants or into a value computed on the way (kept alive by
// `hold`), or no value at all, which is what a missing map key gives and what
// prints as "<no value>".
struct Val {
  const Value* p = nullptr;
  std::shared_ptr<const Value> hold;

  bool missing() const { return p == nullptr; }
  // As an operand of a function: no value becomes null.
  const Value& Get() const { return p != nullptr ? *p : Null(); }
};

Val Own(Value v) {
  auto h = std::make_shared<const Value>(std::move(v));
  const Value* p = h.get();
  return Val{p, std::move(h)};
}

// Points at part of `base`'s value, keeping whatever `base` keeps alive.
Val Part(const Val& base, const Value& part) { return Val{&part, base.hold}; }

enum class Flow { kNormal, kBreak, kContinue };

// Variables a lookup may pass over for the cost of one step.
constexpr size_t kVarsPerStep = 16;

class Exec {
 public:
  explicit Exec(const Template::Tree& tree)
      : tree_(tree), name_(tree.name), output_(kMaxOutput), work_(kMaxWork) {}

  std::string Run(const Value& data) {
    auto it = tree_.defs.find(tree_.name);
    if (it == tree_.defs.end()) {
      throw Fault(fmt::format("template: {}: {} is an incomplete or empty template", tree_.name,
                              text::Quote(tree_.name)));
    }
    Val dot{&data, nullptr};
    vars_.emplace_back("$", dot);
    Walk(dot, *it->second);
    return std::move(out_);
  }

 private:
  [[noreturn]] void Fail(int pos, std::string_view at, const std::string& msg) {
    throw Fault(fmt::format("template: {}: executing {} at <{}>: {}", Location(tree_, pos),
                            text::Quote(name_), at, msg));
  }

  [[noreturn]] void Exhausted(int pos, std::string_view at, const TooMuch& e) {
    if (e.budget == &output_) Fail(pos, at, "output is too large");
    Fail(pos, at,
         fmt::format("values are too large: the template makes more than {} MiB", kMaxWork >> 20));
  }

  void Step(int pos, std::string_view at) {
    if (++steps_ > kMaxSteps) Fail(pos, at, "too many steps: the template does not end");
  }

  // Charges bytes made or copied by the executor itself.
  void Charge(size_t n, int pos, std::string_view at) {
    try {
      work_.Charge(n);
    } catch (const TooMuch& e) {
      Exhausted(pos, at, e);
    }
  }

  void Write(int pos, std::string_view at, std::string_view s) {
    try {
      Text(out_, output_).Append(s);
    } catch (const TooMuch& e) {
      Exhausted(pos, at, e);
    }
  }

  struct Deeper {
    Deeper(Exec& e, int pos, std::string_view at) : e_(e) {
      if (++e_.depth_ > kMaxExecDepth) {
        e_.Fail(pos, at, fmt::format("exceeded maximum template depth ({})", kMaxExecDepth));
      }
    }
    ~Deeper() { e_.depth_--; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;
    Exec& e_;
  };

  Flow Walk(const Val& dot, const List& list) {
    size_t mark = vars_.size();
    Flow flow = Flow::kNormal;
    for (const Node& n : list.nodes) {
      flow = WalkNode(dot, n);
      if (flow != Flow::kNormal) break;
    }
    vars_.resize(mark);
    return flow;
  }

  Flow WalkNode(const Val& dot, const Node& n) {
    Step(n.pos, n.source);
    switch (n.kind) {
      case Node::Kind::kText:
        Write(n.pos, n.source, n.text);
        return Flow::kNormal;
      case Node::Kind::kAction: {
        Val v = EvalPipe(dot, *n.pipe, n.pos, n.source);
        if (n.pipe->decl.empty()) Print(n, v);
        return Flow::kNormal;
      }
      case Node::Kind::kIf:
      case Node::Kind::kWith:
        return WalkIfOrWith(dot, n);
      case Node::Kind::kRange:
        return WalkRange(dot, n);
      case Node::Kind::kTemplate:
        WalkTemplate(dot, n);
        return Flow::kNormal;
      case Node::Kind::kBreak:
        return Flow::kBreak;
      case Node::Kind::kContinue:
        return Flow::kContinue;
    }
    return Flow::kNormal;
  }

  // An action's result: null, like a missing value, shows as no value.
  void Print(const Node& n, const Val& v) {
    try {
      Text out(out_, output_, tree_.options.html ? Escape::kHTML : Escape::kNone);
      if (v.missing() || v.p->is_null()) {
        out.Append("<no value>");
      } else {
        FormatValue(out, *v.p);
      }
    } catch (const TooMuch& e) {
      Exhausted(n.pos, n.source, e);
    }
  }

  // The first branch whose pipeline is true, tried in order; else the
  // {{else}} list. Variables that the pipelines declare stay in scope for
  // the branches after them.
  Flow WalkIfOrWith(const Val& dot, const Node& n) {
    Deeper deeper(*this, n.pos, n.source);
    size_t mark = vars_.size();
    bool with = n.kind == Node::Kind::kWith;
    Flow flow = Flow::kNormal;
    auto try_branch = [&](const Pipe& pipe, const List& list, int pos, std::string_view at) {
      Val v = EvalPipe(dot, pipe, pos, at);
      if (v.missing() || !Truth(*v.p)) return false;
      flow = Walk(with ? v : dot, list);
      return true;
    };
    bool taken = try_branch(*n.pipe, *n.list, n.pos, n.source);
    for (size_t i = 0; !taken && i < n.chain.size(); i++) {
      const Branch& b = n.chain[i];
      Step(b.pos, b.source);
      taken = try_branch(*b.pipe, *b.list, b.pos, b.source);
    }
    if (!taken && n.else_list) flow = Walk(dot, *n.else_list);
    vars_.resize(mark);
    return flow;
  }

  Flow WalkRange(const Val& dot, const Node& n) {
    Deeper deeper(*this, n.pos, n.source);
    const Pipe& pipe = *n.pipe;
    Val v = EvalCommands(dot, pipe);
    size_t mark = vars_.size();
    for (const std::string& name : pipe.decl) vars_.emplace_back(name, Val{});
    // One turn of the loop: `key` is the index or map key, `elem` the dot.
    auto turn = [&](const Val& key, const Val& elem) {
      Step(n.pos, n.source);
      if (pipe.decl.size() == 1) vars_[mark].second = elem;
      if (pipe.decl.size() == 2) {
        vars_[mark].second = key;
        vars_[mark + 1].second = elem;
      }
      return Walk(elem, *n.list);
    };
    bool any = false;
    if (!v.missing() && v.p->is_array()) {
      for (size_t i = 0; i < v.p->size(); i++) {
        any = true;
        if (turn(Own(static_cast<int64_t>(i)), Part(v, (*v.p)[i])) == Flow::kBreak) break;
      }
    } else if (!v.missing() && v.p->is_object()) {
      for (const auto& [key, elem] : v.p->items()) {
        any = true;
        Charge(key.size(), n.pos, n.source);
        if (turn(Own(key), Part(v, elem)) == Flow::kBreak) break;
      }
    } else if (!v.missing() && v.p->is_number_integer()) {
      if (pipe.decl.size() > 1) {
        Fail(n.pos, n.source, "can't use two iteration variables when ranging over an integer");
      }
      int64_t count = v.p->is_number_unsigned() ? INT64_MAX : v.p->get<int64_t>();
      for (int64_t i = 0; i < count; i++) {
        any = true;
        Val iv = Own(i);
        if (turn(iv, iv) == Flow::kBreak) break;
      }
    } else if (!v.missing() && !v.p->is_null()) {
      Fail(n.pos, n.source, fmt::format("range can't iterate over {}", FormatValue(*v.p)));
    }
    vars_.resize(mark);
    if (!any && n.else_list) return Walk(dot, *n.else_list);
    return Flow::kNormal;
  }

  void WalkTemplate(const Val& dot, const Node& n) {
    auto it = tree_.defs.find(n.text);
    if (it == tree_.defs.end()) {
      Fail(n.pos, n.source, fmt::format("no such template {}", text::Quote(n.text)));
    }
    Deeper deeper(*this, n.pos, n.source);
    Val arg = n.pipe ? EvalPipe(dot, *n.pipe, n.pos, n.source) : Val{};
    std::vector<std::pair<std::string, Val>> vars;
    vars.emplace_back("$", arg);
    std::swap(vars, vars_);
    std::string name = n.text;
    std::swap(name, name_);
    Walk(arg, *it->second);
    std::swap(name, name_);
    std::swap(vars, vars_);
  }

  // A pipeline with its declaration carried out.
  Val EvalPipe(const Val& dot, const Pipe& pipe, int pos, std::string_view at) {
    Val v = EvalCommands(dot, pipe);
    for (const std::string& name : pipe.decl) {
      if (pipe.is_assign) {
        SetVar(name, v, pos, at);
      } else {
        vars_.emplace_back(name, v);
      }
    }
    return v;
  }

  Val EvalCommands(const Val& dot, const Pipe& pipe) {
    std::optional<Val> final;
    for (const Command& cmd : pipe.cmds) {
      final = EvalCommand(dot, cmd, final);
    }
    return final.value_or(Val{});
  }

  // The innermost variable of this name, or null. A lookup walks the
  // variables in scope, so the walk counts as steps: a template that declares
  // thousands and then reads the first in a loop would otherwise take
  // quadratic time that no other count sees.
  Val* FindVar(const std::string& name, int pos, std::string_view at) {
    size_t i = vars_.size();
    while (i-- > 0 && vars_[i].first != name) {
    }
    size_t walked = vars_.size() - (i == SIZE_MAX ? 0 : i);
    // Long names cost their length at each variable passed.
    steps_ += static_cast<long>(walked * (1 + name.size() / 64) / kVarsPerStep);
    Step(pos, at);
    return i == SIZE_MAX ? nullptr : &vars_[i].second;
  }

  void SetVar(const std::string& name, const Val& v, int pos, std::string_view at) {
    Val* var = FindVar(name, pos, at);
    if (var == nullptr) Fail(pos, at, fmt::format("undefined variable: {}", name));
    *var = v;
  }

  const Val& Var(const Arg& a) {
    Val* var = FindVar(a.name, a.pos, a.text);
    if (var == nullptr) Fail(a.pos, a.text, fmt::format("undefined variable: {}", a.name));
    return *var;
  }

  // The fields of a chain, from `v` on; `has_args` when the command gives
  // the last field operands. A missing step gives no value, as a missing map
  // key does, whatever follows; a step into something that has no fields
  // fails, and so do operands for a field that a map holds.
  Val Fields(Val v, const Arg& a, bool has_args) {
    for (size_t i = 0; i < a.fields.size(); i++) {
      Step(a.pos, a.text);
      const std::string& f = a.fields[i];
      if (has_args && i + 1 == a.fields.size() && !v.missing() && v.p->is_object()) {
        Fail(a.pos, a.text, fmt::format("{} is not a method but has arguments", f));
      }
      if (v.missing() || v.p->is_null()) return Val{};
      if (!v.p->is_object()) {
        Fail(a.pos, a.text, fmt::format("can't evaluate field {} in type {}", f, TypeName(*v.p)));
      }
      auto it = v.p->find(f);
      if (it == v.p->end()) return Val{};
      v = Part(v, *it);
    }
    return v;
  }

  void NotAFunction(const Command& cmd, const std::optional<Val>& final) {
    if (cmd.args.size() > 1 || final.has_value()) {
      const Arg& a = cmd.args[0];
      Fail(a.pos, a.text, fmt::format("can't give argument to non-function {}", a.text));
    }
  }

  Val EvalCommand(const Val& dot, const Command& cmd, const std::optional<Val>& final) {
    const Arg& first = cmd.args[0];
    Step(first.pos, first.text);
    bool has_args = cmd.args.size() > 1 || final.has_value();
    switch (first.kind) {
      case Arg::Kind::kIdentifier:
        if (first.fields.empty()) {
          return Call(dot, first, cmd.args.data() + 1, cmd.args.size() - 1, final);
        }
        // f.x: the function runs without operands; the command's go to x.
        return Fields(Call(dot, first, nullptr, 0, std::nullopt), first, has_args);
      case Arg::Kind::kField:
        return Fields(dot, first, has_args);
      case Arg::Kind::kVariable:
        if (first.fields.empty()) {
          NotAFunction(cmd, final);
          return Var(first);
        }
        return Fields(Var(first), first, has_args);
      case Arg::Kind::kPipe:
        if (first.fields.empty()) {
          NotAFunction(cmd, final);
          return EvalParens(dot, first);
        }
        return Fields(EvalParens(dot, first), first, has_args);
      case Arg::Kind::kDot:
        NotAFunction(cmd, final);
        return dot;
      case Arg::Kind::kNil:
        Fail(first.pos, first.text, "nil is not a command");
      case Arg::Kind::kConstant:
        NotAFunction(cmd, final);
        return Val{&first.constant, nullptr};
    }
    return Val{};
  }

  // A parenthesized pipeline, without the fields that may follow it.
  Val EvalParens(const Val& dot, const Arg& a) {
    Deeper deeper(*this, a.pos, a.text);
    return EvalCommands(dot, *a.pipe);
  }

  // The value of one operand.
  Val EvalArg(const Val& dot, const Arg& a) {
    Step(a.pos, a.text);
    switch (a.kind) {
      case Arg::Kind::kField:
        return Fields(dot, a, false);
      case Arg::Kind::kVariable:
        return Fields(Var(a), a, false);
      case Arg::Kind::kDot:
        return dot;
      case Arg::Kind::kNil:
        return Val{&Null(), nullptr};
      case Arg::Kind::kConstant:
        return Val{&a.constant, nullptr};
      case Arg::Kind::kIdentifier:
        return Fields(Call(dot, a, nullptr, 0, std::nullopt), a, false);
      case Arg::Kind::kPipe:
        return Fields(EvalParens(dot, a), a, false);
    }
    return Val{};
  }

  // Calls the function `fn` with `count` operands from `operands` on, and
  // the value piped in as the last when there is one.
  Val Call(const Val& dot, const Arg& fn, const Arg* operands, size_t count,
           const std::optional<Val>& final) {
    const auto& funcs = tree_.options.funcs;
    auto user = funcs.find(fn.name);
    size_t nargs = count + (final.has_value() ? 1 : 0);
    if (user == funcs.end() && (fn.name == "and" || fn.name == "or")) {
      if (nargs == 0) {
        Fail(fn.pos, fn.text,
             fmt::format("wrong number of args for {}: want at least 1 got 0", fn.name));
      }
      // Operands are evaluated only as far as the answer needs them.
      bool want = fn.name == "or";
      Val v;
      for (size_t i = 0; i < nargs; i++) {
        v = i < count ? EvalArg(dot, operands[i]) : *final;
        bool t = !v.missing() && Truth(*v.p);
        if (t == want) return v;
      }
      return v;
    }
    std::vector<Val> vals;
    vals.reserve(nargs);
    for (size_t i = 0; i < count; i++) vals.push_back(EvalArg(dot, operands[i]));
    if (final.has_value()) vals.push_back(*final);
    if (user != funcs.end()) {
      if (!user->second) Fail(fn.pos, fn.text, fmt::format("{} is a nil function", fn.name));
      // The caller's functions take copies: each is charged before it is
      // made, and what the function gives back after it returns.
      std::vector<Value> args;
      args.reserve(nargs);
      for (const Val& v : vals) {
        Charge(Weight(v.Get(), work_.Left()), fn.pos, fn.text);
        args.push_back(v.Get());
      }
      Result<Value> r = user->second(args);
      if (!r) Fail(fn.pos, fn.text, fmt::format("error calling {}: {}", fn.name, r.error().Text()));
      Charge(Weight(*r, work_.Left()), fn.pos, fn.text);
      return Own(std::move(*r));
    }
    Builtin b = FindBuiltin(fn.name);
    if (b == nullptr) Fail(fn.pos, fn.text, fmt::format("{} is not a defined function", fn.name));
    Args args;
    args.reserve(nargs);
    for (const Val& v : vals) args.push_back(&v.Get());
    try {
      std::optional<Value> r = b(args, work_);
      if (!r) return Val{};
      return Own(std::move(*r));
    } catch (const CallError& e) {
      Fail(fn.pos, fn.text, e.what());
    } catch (const TooMuch& e) {
      Exhausted(fn.pos, fn.text, e);
    }
  }

  const Template::Tree& tree_;
  std::string name_;
  std::string out_;
  Budget output_;
  Budget work_;
  std::vector<std::pair<std::string, Val>> vars_;
  int depth_ = 0;
  long steps_ = 0;
};

}  // namespace

Result<Template> Template::Parse(std::string name, std::string_view text, Options options) {
  std::string shown = name;
  if (text.size() > kMaxText) {
    return Error(fmt::format("template: {}: template is too large: more than {} MiB", shown,
                             kMaxText >> 20));
  }
  try {
    return Template(ParseTree(std::move(name), text, std::move(options)));
  } catch (const Fault& f) {
    return Error(f.what());
  } catch (const std::bad_alloc&) {
    return Error(fmt::format("template: {}: out of memory", shown));
  } catch (const std::exception& e) {
    return Error(fmt::format("template: {}: {}", shown, e.what()));
  }
}

Template::Template(std::shared_ptr<const Tree> tree) : tree_(std::move(tree)) {}

const std::string& Template::Name() const { return tree_->name; }

Result<std::string> Template::Execute(const Value& data) const {
  try {
    return Exec(*tree_).Run(data);
  } catch (const Fault& f) {
    return Error(f.what());
  } catch (const std::bad_alloc&) {
    return Error(fmt::format("template: {}: out of memory", tree_->name));
  } catch (const std::exception& e) {
    return Error(fmt::format("template: {}: {}", tree_->name, e.what()));
  }
}

}  // namespace platform::tmpl

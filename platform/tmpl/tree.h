// The parsed form of a template, shared by the parser and the executor. Not
// part of the package's interface: callers see only Template.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/tmpl/template.h"

namespace platform::tmpl {

// Limits that keep hostile templates from exhausting the stack, the memory or
// the time of the process. Real manifests stay far below them. Every step
// costs a little time and every byte made, copied or compared is charged, so
// that what one Execute can take is bounded by these figures alone, whatever
// the template.

// Bytes of template text: parsing takes memory and time in proportion to it.
inline constexpr size_t kMaxText = 1u << 20;
inline constexpr int kMaxNesting = 100;    // control structures and parentheses
inline constexpr int kMaxExecDepth = 256;  // nested lists and template calls
// Nodes, commands, operands, fields walked, branches tried and loop turns.
inline constexpr long kMaxSteps = 1'000'000;
inline constexpr size_t kMaxOutput = 16u << 20;  // bytes written
// Bytes of values that functions make, of copies handed to the caller's
// functions and of texts compared.
inline constexpr size_t kMaxWork = 32u << 20;

// Parse and execution faults travel as this exception inside the package and
// become an Error at the package's boundary; its text is already complete.
struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Pipe;

// One operand of a command.
struct Arg {
  enum class Kind { kField, kVariable, kDot, kNil, kConstant, kIdentifier, kPipe };
  Kind kind = Kind::kNil;
  int pos = 0;
  std::string name;                  // function name, or variable name with its '$'
  std::vector<std::string> fields;   // the field chain after the term (".a.b")
  Value constant;                    // bool, number or string literal
  std::shared_ptr<const Pipe> pipe;  // parenthesized pipeline
  std::string text;                  // the operand as written, for error messages
};

struct Command {
  int pos = 0;
  std::vector<Arg> args;
};

struct Pipe {
  int pos = 0;
  bool is_assign = false;         // "=" rather than ":="
  std::vector<std::string> decl;  // declared or assigned variables
  std::vector<Command> cmds;
};

struct List;

// One "{{else if PIPELINE}}" (or "{{else with ...}}") of a chain: a branch
// after the first, tried in order, so that a chain is a list and not nesting.
struct Branch {
  int pos = 0;
  std::string source;  // the action as written, for error messages
  std::shared_ptr<const Pipe> pipe;
  std::shared_ptr<const List> list;
};

struct Node {
  enum class Kind { kText, kAction, kIf, kRange, kWith, kTemplate, kBreak, kContinue };
  Kind kind = Kind::kText;
  int pos = 0;
  std::string text;  // text nodes: the text; template nodes: the callee
  std::shared_ptr<const Pipe> pipe;
  std::shared_ptr<const List> list;
  std::vector<Branch> chain;  // if and with: the branches after the first
  std::shared_ptr<const List> else_list;
  std::string source;  // the action as written, for error messages
};

struct List {
  std::vector<Node> nodes;
};

struct Template::Tree {
  std::string name;
  std::string source;  // the whole text, for line and column numbers
  Options options;
  // Every template of the set by name: the main one and the {{define}}d ones.
  std::map<std::string, std::shared_ptr<const List>> defs;
};

// Parses `text` into a tree; throws Fault.
std::shared_ptr<Template::Tree> ParseTree(std::string name, std::string_view text, Options options);

// "NAME:LINE:COL" for an offset into the source, as execution errors show it.
std::string Location(const Template::Tree& tree, int pos);

// Whether `name` is a function that every template knows.
bool IsBuiltin(const std::string& name);

}  // namespace platform::tmpl

// Interim: the part of the template engine that this tree's templates use
// (text with {{.Field}} actions, and the HTML-escaping mode), until the engine
// itself is in this tree (the build then drops this file). Any other action
// is refused at parse time, so nothing can silently render differently.
#include "platform/tmpl/template.h"

#include <variant>

#include <fmt/format.h>

namespace platform::tmpl {

struct Template::Tree {
  std::string name;
  bool html = false;
  // Literal text, or the name of a field to print.
  struct Field {
    std::string name;
  };
  std::vector<std::variant<std::string, Field>> chunks;
};

namespace {

std::string EscapeHtml(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\0':
        out += "\xef\xbf\xbd";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Template::Template(std::shared_ptr<const Tree> tree) : tree_(std::move(tree)) {}

const std::string& Template::Name() const { return tree_->name; }

Result<Template> Template::Parse(std::string name, std::string_view text,
                                 Options options) {  // NOLINT(performance-unnecessary-value-param)
  auto tree = std::make_shared<Tree>();
  tree->name = name;
  tree->html = options.html;
  int line = 1;
  while (!text.empty()) {
    size_t open = text.find("{{");
    std::string_view literal = text.substr(0, open);
    for (char c : literal) line += c == '\n' ? 1 : 0;
    tree->chunks.emplace_back(std::string(literal));
    if (open == std::string_view::npos) break;
    text.remove_prefix(open + 2);
    size_t close = text.find("}}");
    if (close == std::string_view::npos) {
      return Errorf("template: {}:{}: unclosed action", name, line);
    }
    std::string_view action = text.substr(0, close);
    bool field = action.size() > 1 && action[0] == '.';
    for (size_t i = 1; field && i < action.size(); ++i) {
      char c = action[i];
      field =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    if (!field) {
      return Errorf("template: {}:{}: action {{{{{}}}}} is not supported here", name, line, action);
    }
    tree->chunks.emplace_back(Tree::Field{std::string(action.substr(1))});
    text.remove_prefix(close + 2);
  }
  return Template(std::move(tree));
}

Result<std::string> Template::Execute(const Value& data) const {
  std::string out;
  for (const auto& chunk : tree_->chunks) {
    if (const auto* literal = std::get_if<std::string>(&chunk)) {
      out += *literal;
      continue;
    }
    const std::string& field = std::get<Tree::Field>(chunk).name;
    std::string value = "<no value>";
    if (data.is_object() && data.contains(field)) {
      const Value& v = data.at(field);
      value = v.is_string() ? v.get<std::string>() : v.dump();
    }
    out += tree_->html ? EscapeHtml(value) : value;
  }
  return out;
}

}  // namespace platform::tmpl

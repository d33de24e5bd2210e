// What one execution of a template may make: every byte that the output, a
// function or a copy takes is charged to a budget before it is made, so that
// no template, however it loops or nests its calls, can take more memory or
// time than the budgets allow. Not part of the package's interface.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tmpl/template.h"

namespace platform::tmpl {

class Budget;

// Thrown by Budget::Charge when the bytes asked for are not left. The
// executor turns it into a fault that names the action and the budget.
struct TooMuch : std::exception {
  explicit TooMuch(const Budget* b) : budget(b) {}
  const char* what() const noexcept override { return "template budget exhausted"; }
  const Budget* budget;
};

class Budget {
 public:
  explicit Budget(size_t bytes) : left_(bytes) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // Takes n bytes from what is left; throws TooMuch when fewer are left.
  void Charge(size_t n) {
    if (n > left_) throw TooMuch(this);
    left_ -= n;
  }
  size_t Left() const { return left_; }

 private:
  size_t left_;
};

// The escapes that a Text applies to what is appended to it.
enum class Escape { kNone, kHTML, kJS, kURLQuery };

// A text under construction whose every byte is charged to a budget as it is
// appended, escaped on its way in when an escape is set. Appending to it
// throws TooMuch once the budget runs out.
class Text {
 public:
  Text(std::string& s, Budget& budget, Escape escape = Escape::kNone)
      : s_(s), budget_(budget), escape_(escape) {}

  void Append(std::string_view s);
  void Append(size_t n, char c);
  void Push(char c) { Append(std::string_view(&c, 1)); }

  size_t Size() const { return s_.size(); }
  std::string_view View() const { return s_; }
  Budget& Charged() const { return budget_; }

 private:
  std::string& s_;
  Budget& budget_;
  Escape escape_;
};

// About how many bytes a copy of the value holds, but counted only up to
// `limit`: a value heavier than that gives a result above it.
size_t Weight(const Value& v, size_t limit);

}  // namespace platform::tmpl

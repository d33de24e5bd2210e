#include "platform/json/json.h"

#include <string>
#include <vector>

#include <fmt/format.h>

namespace platform::json {
namespace {

using J = nlohmann::json;

// Builds the value from the parser's events and stops the parse at the first
// array or object beyond the limit, before the reader goes any deeper.
class Builder {
 public:
  explicit Builder(int max_depth) : max_depth_(max_depth) {}

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(J::number_integer_t v) { return Put(v); }
  bool number_unsigned(J::number_unsigned_t v) { return Put(v); }
  bool number_float(J::number_float_t v, const J::string_t& /*text*/) { return Put(v); }
  bool string(J::string_t& v) { return Put(std::move(v)); }
  bool binary(J::binary_t& v) { return Put(J::binary(std::move(v))); }
  bool start_object(size_t /*count*/) { return Open(J::object()); }
  bool start_array(size_t /*count*/) { return Open(J::array()); }
  bool key(J::string_t& k) {
    slot_ = &(*open_.back())[k];
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(size_t /*position*/, const std::string& /*token*/, const J::exception& e) {
    error_ = e.what();
    return false;
  }

  J& Root() { return root_; }
  const std::string& ErrorText() const { return error_; }

 private:
  // Where the next value goes: the root, the end of the open array, or the
  // member of the open object whose key came last. The pointers on `open_`
  // stay valid: only the innermost container grows.
  J* Place(J v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J& top = *open_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool Put(J v) {
    Place(std::move(v));
    return true;
  }
  bool Open(J v) {
    if (open_.size() >= static_cast<size_t>(max_depth_)) {
      error_ = fmt::format("json: value nested deeper than {} levels", max_depth_);
      return false;
    }
    open_.push_back(Place(std::move(v)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  int max_depth_;
  J root_;
  std::vector<J*> open_;
  J* slot_ = nullptr;
  std::string error_;
};

template <class Input>
Result<J> Run(Input&& input, size_t size, const Limits& limits,
              nlohmann::json::input_format_t format) {
  if (size > limits.max_size) {
    return Errorf("json: input of {} bytes is longer than {} bytes", size, limits.max_size);
  }
  Builder builder(limits.max_depth);
  try {
    if (!J::sax_parse(std::forward<Input>(input), &builder, format)) {
      if (builder.ErrorText().empty()) return Error("json: invalid input");
      return Error(builder.ErrorText());
    }
  } catch (const J::exception& e) {
    return Error(e.what());
  }
  return std::move(builder.Root());
}

}  // namespace

Result<nlohmann::json> Parse(std::string_view text, const Limits& limits) {
  return Run(text, text.size(), limits, nlohmann::json::input_format_t::json);
}

Result<nlohmann::json> ParseCBOR(std::span<const uint8_t> bytes, const Limits& limits) {
  return Run(bytes, bytes.size(), limits, nlohmann::json::input_format_t::cbor);
}

}  // namespace platform::json

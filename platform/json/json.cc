#include "platform/json/json.h"

#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/json/cbor_scan.h"

namespace platform::json {
namespace {

using J = nlohmann::json;

// Builds the value from the parser's events and stops the parse at the first
// array or object beyond the depth limit, before the reader goes any deeper,
// and at the first value beyond the count limit.
class Builder {
 public:
  // May throw std::bad_alloc; nothing else does.
  explicit Builder(const Limits& limits)
      : max_depth_(static_cast<size_t>(limits.max_depth > 0 ? limits.max_depth : 0)),
        max_values_(limits.max_values) {
    // Taken now, so that Discard needs no memory when there is none left.
    open_.reserve(max_depth_);
    path_.resize(max_depth_ + 1);
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  ~Builder() { Discard(); }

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

  J TakeRoot() { return std::move(root_); }
  const std::string& ErrorText() const { return error_; }

  // Frees what was built so far, leaves first, without taking memory: the
  // library's own destructor takes a stack for the children from the heap,
  // which may be what ran out. The tree is at most max_depth deep, so a
  // path from the root to a leaf fits in path_.
  void Discard() noexcept {
    open_.clear();
    slot_ = nullptr;
    size_t n = 0;
    path_[n++] = &root_;
    while (n > 0) {
      J& top = *path_[n - 1];
      auto* elements = top.get_ptr<J::array_t*>();
      auto* members = top.get_ptr<J::object_t*>();
      if (elements != nullptr && !elements->empty()) {
        path_[n++] = &elements->back();
        continue;
      }
      if (members != nullptr && !members->empty()) {
        path_[n++] = &std::prev(members->end())->second;
        continue;
      }
      if (--n == 0) {
        top = nullptr;
        break;
      }
      J& parent = *path_[n - 1];
      if (auto* a = parent.get_ptr<J::array_t*>()) {
        a->pop_back();
      } else if (auto* m = parent.get_ptr<J::object_t*>()) {
        m->erase(std::prev(m->end()));
      }
    }
  }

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
  bool Count() {
    if (++values_ <= max_values_) return true;
    error_ = fmt::format("json: more than {} values", max_values_);
    return false;
  }
  bool Put(J v) {
    if (!Count()) return false;
    Place(std::move(v));
    return true;
  }
  bool Open(J v) {
    if (open_.size() >= max_depth_) {
      error_ = fmt::format("json: value nested deeper than {} levels", max_depth_);
      return false;
    }
    if (!Count()) return false;
    open_.push_back(Place(std::move(v)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  size_t max_depth_;
  size_t max_values_;
  size_t values_ = 0;
  J root_;
  std::vector<J*> open_;
  std::vector<J*> path_;
  J* slot_ = nullptr;
  std::string error_;
};

template <class Input>
Result<J> Run(Input&& input, const Limits& limits, nlohmann::json::input_format_t format) {
  try {
    Builder builder(limits);
    try {
      if (!J::sax_parse(std::forward<Input>(input), &builder, format)) {
        builder.Discard();
        if (builder.ErrorText().empty()) return Error("json: invalid input");
        return Error(builder.ErrorText());
      }
      return builder.TakeRoot();
    } catch (const J::exception& e) {
      builder.Discard();
      return Error(e.what());
    }
  } catch (const std::bad_alloc&) {
    // The builder is gone, and the memory it held with it.
  } catch (const std::length_error&) {
  }
  return Error("json: out of memory");
}

}  // namespace

Result<nlohmann::json> Parse(std::string_view text, const Limits& limits) {
  if (text.size() > limits.max_size) {
    return Errorf("json: input of {} bytes is longer than {} bytes", text.size(), limits.max_size);
  }
  // The library's reader takes a NUL for the end of the input, so that
  // whatever follows one would be dropped unread. JSON has no place for it:
  // inside a string it must be escaped, outside only white space may stand.
  if (size_t at = text.find('\0'); at != std::string_view::npos) {
    return Errorf("json: NUL byte at offset {}", at);
  }
  return Run(text, limits, nlohmann::json::input_format_t::json);
}

Result<nlohmann::json> ParseCBOR(std::span<const uint8_t> bytes, const Limits& limits) {
  if (bytes.size() > limits.max_size) {
    return Errorf("json: input of {} bytes is longer than {} bytes", bytes.size(), limits.max_size);
  }
  TRY(ScanCBOR(bytes, limits.max_depth));
  return Run(bytes, limits, nlohmann::json::input_format_t::cbor);
}

}  // namespace platform::json

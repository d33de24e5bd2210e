#include "pkg/lindmoor/translate/translate.h"

#include <cctype>
#include <mutex>

namespace lindmoor::translate {
namespace {

constexpr std::string_view kAmericanEnglish = "en-US";

// "EN_us" -> "en-US": language in lower case, the rest in upper case.
std::string Canonical(std::string_view tag) {
  std::string out;
  bool first = true;
  for (char c : tag) {
    if (c == '_' || c == '-') {
      first = false;
      out.push_back('-');
      continue;
    }
    auto u = static_cast<unsigned char>(c);
    out.push_back(static_cast<char>(first ? std::tolower(u) : std::toupper(u)));
  }
  return out;
}

struct State {
  std::mutex mu;
  std::string preferred{kAmericanEnglish};
  std::string fallback{kAmericanEnglish};
  std::optional<std::map<std::string, std::string>> table;
};

State& S() {
  static auto* s = new State();
  return *s;
}

}  // namespace

void Init() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().preferred = kAmericanEnglish;
  S().fallback = kAmericanEnglish;
}

std::string T(std::string_view text) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.preferred == s.fallback || !s.table || s.table->empty()) return std::string(text);
  auto it = s.table->find(std::string(text));
  if (it == s.table->end() || it->second.empty() || it->second == " ") return std::string(text);
  return it->second;
}

void SetPreferredLanguage(std::string_view tag) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().preferred = Canonical(tag);
}

std::string PreferredLanguage() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().preferred;
}

std::string DefaultLanguage() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().fallback;
}

void SetTranslations(std::optional<std::map<std::string, std::string>> table) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().table = std::move(table);
}

}  // namespace lindmoor::translate

// The translation hook of console text. Every message passes T before it is
// styled and filled. The program ships no translations, so T returns its
// text unchanged unless a table and another preferred language are set.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lindmoor::translate {

// Sets both the preferred and the default language to American English.
void Init();

// The translation of `text` in the preferred language, or the text itself.
std::string T(std::string_view text);

// Language tags such as "en-US", "fr", "pt_BR" (compared case-insensitively,
// '_' read as '-').
void SetPreferredLanguage(std::string_view tag);
std::string PreferredLanguage();
std::string DefaultLanguage();

// The table of translations from source text; std::nullopt for none.
void SetTranslations(std::optional<std::map<std::string, std::string>> table);

}  // namespace lindmoor::translate

#include "pkg/lindmoor/translate/translate.h"

#include <gtest/gtest.h>

namespace lindmoor::translate {
namespace {

TEST(Translate, LooksUpOnlyForAnotherLanguageWithAUsableEntry) {
  Init();
  EXPECT_EQ(PreferredLanguage(), "en-US");
  EXPECT_EQ(DefaultLanguage(), "en-US");
  SetTranslations(std::map<std::string, std::string>{
      {"Pausing", "Mise en pause"}, {"Blank", " "}, {"Empty", ""}});
  EXPECT_EQ(T("Pausing"), "Pausing");  // same language: no lookup

  SetPreferredLanguage("fr");
  EXPECT_EQ(T("Pausing"), "Mise en pause");
  EXPECT_EQ(T("Blank"), "Blank");
  EXPECT_EQ(T("Empty"), "Empty");
  EXPECT_EQ(T("Unknown"), "Unknown");

  SetPreferredLanguage("EN_us");  // the same tag, written differently
  EXPECT_EQ(T("Pausing"), "Pausing");

  SetPreferredLanguage("fr");
  SetTranslations(std::nullopt);
  EXPECT_EQ(T("Pausing"), "Pausing");
  Init();
}

}  // namespace
}  // namespace lindmoor::translate

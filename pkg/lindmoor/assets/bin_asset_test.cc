#include "pkg/lindmoor/assets/bin_asset.h"

#include <string>

#include <gtest/gtest.h>

#include "pkg/lindmoor/assets/default_value.h"

HG_EMBEDDED_TABLE(assets_testdata);

namespace lindmoor::assets {
namespace {

using platform::tmpl::Value;

const platform::embed::FileSet kFiles(hg_embed_assets_testdata);

// The text of an error that may be absent, for messages and comparisons.
std::string ErrorText(const std::optional<platform::Error>& e) { return e ? e->Text() : ""; }

TEST(BinAssetTest, ReadsTheEmbeddedBytes) {
  auto made = NewBinAsset(kFiles, "motd.txt", "/etc", "motd", "0644");
  ASSERT_TRUE(made.ok()) << ErrorText(made.error);
  BinAsset& a = made.value;
  EXPECT_EQ(a.GetSourcePath(), "motd.txt");
  EXPECT_EQ(a.GetTargetPath(), "/etc/motd");
  EXPECT_EQ(a.GetLength(), 21);
  EXPECT_FALSE(a.IsTemplate());
  std::string got(64, '\0');
  auto n = a.Read(got);
  ASSERT_TRUE(n);
  got.resize(*n);
  EXPECT_EQ(got, "Welcome to the node.\n");
  EXPECT_FALSE(a.Write("changed"));
}

TEST(BinAssetTest, MissingAndEmptyFilesAreErrorsWithTheAsset) {
  auto missing = NewBinAsset(kFiles, "absent.yaml", "/etc", "absent.yaml", "0644");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(ErrorText(missing.error), "open absent.yaml: file does not exist");

  auto empty = NewBinAsset(kFiles, "empty.txt", "/etc", "empty", "0640");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(ErrorText(empty.error), "empty.txt is an empty asset");
  EXPECT_EQ(empty.value.GetLength(), 0);
  EXPECT_EQ(empty.value.GetTargetPath(), "/etc/empty");
}

TEST(BinAssetDeathTest, MustBinAssetEndsTheProcessOnAFault) {
  EXPECT_EXIT(MustBinAsset(kFiles, "empty.txt", "/etc", "empty", "0640"),
              ::testing::ExitedWithCode(1),
              "Failed to define asset empty.txt: empty.txt is an empty asset\n");
  BinAsset ok = MustBinAsset(kFiles, "motd.txt", "/etc", "motd", "0644");
  EXPECT_EQ(ok.GetLength(), 21);
}

TEST(DefaultValueTest, GivesTheValueOnlyWhenItIsANonEmptyText) {
  struct Case {
    Value value;
    Value want;
  } cases[] = {
      {Value("set"), Value("set")},
      {Value(""), Value("fallback")},
      {Value(nullptr), Value("fallback")},
      {Value(42), Value("fallback")},
      {Value::array({"a"}), Value("fallback")},
  };
  for (const auto& c : cases) {
    auto got = defaultValue({Value("fallback"), c.value});
    ASSERT_TRUE(got) << c.value.dump();
    EXPECT_EQ(*got, c.want) << c.value.dump();
  }
  EXPECT_FALSE(defaultValue({Value("only one")}));
}

TEST(BinAssetTest, TemplatesAreParsedWithDefault) {
  auto unit =
      NewBinAsset(kFiles, "unit.service.tmpl", "/etc/systemd/system", "hushgate.service", "0640");
  ASSERT_TRUE(unit.ok()) << ErrorText(unit.error);
  ASSERT_TRUE(unit.value.IsTemplate());
  auto text = unit.value.Template()->Execute(Value::object());
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, "[Service]\nExecStart=/usr/bin/hushgate --interval=1m\n");
  auto set = unit.value.Template()->Execute(Value{{"Interval", "30s"}});
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, "[Service]\nExecStart=/usr/bin/hushgate --interval=30s\n");

  auto broken = NewBinAsset(kFiles, "broken.tmpl", "/etc", "broken", "0640");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(ErrorText(broken.error).find("broken.tmpl"), std::string::npos)
      << ErrorText(broken.error);
}

}  // namespace
}  // namespace lindmoor::assets

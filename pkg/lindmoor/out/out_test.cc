/*
 * Checks the console layer from the outside: each test calls its public operations and reads back
 * what they left behind. Most tests install no sinks, so shown text comes back from the captured
 * diagnostic log with an "[unset ...]" mark, which also tells which of the two sinks it was meant
 * for. Tests about sinks install in-memory ones, and JSON tests read the events that the fixture
 * redirects into a string. Modes, sinks and the event output are process-wide, so the fixture puts
 * them back after each test.
 */
#include "pkg/lindmoor/out/out.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/lindmoor/out/register/register.h"
#include "pkg/lindmoor/translate/translate.h"
#include "settings.h"
#include "test/support/temp_dir.h"

namespace lindmoor::out {
namespace {

using platform::log::Entry;
using platform::log::Severity;
using style::Enum;

// A sink that keeps what it is given, or fails every write.
class Sink : public FdWriter {
 public:
  explicit Sink(bool fail = false) : fail_(fail) {}
  platform::Result<size_t> Write(std::string_view data) override {
    if (fail_) return platform::Error("write /dev/full: no space left on device");
    text_.append(data);
    return data.size();
  }
  // No test opens this number. Text is kept in memory, so it only has to be a value that does not
  // pass for a terminal.
  uintptr_t Fd() const override { return 1000; }
  const std::string& Text() const { return text_; }

 private:
  bool fail_;
  std::string text_;
};

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    style::Init();
    translate::Init();
    register_::Init();
    reason::Init();
    events_ = std::make_shared<platform::io::StringWriter>();
    register_::SetOutput(events_);
  }
  // Undoes the process-wide settings, or the next test would inherit them. The event id source is
  // not among them: a test that replaces it has to restore it itself by passing nullptr.
  void TearDown() override {
    SetOutFile(nullptr);
    SetErrFile(nullptr);
    SetJSON(false);
    SetSilent(false);
    SetUseColor(false);
    register_::SetOutput(nullptr);
  }
  std::vector<Entry> Entries() { return cap_.sink().Entries(); }
  std::vector<std::string> Texts() { return cap_.sink().Texts(); }

  // Built with the fixture object, before SetUp, and destroyed after TearDown, so entries logged
  // during either are captured too.
  platform::log::CaptureGuard cap_ = platform::log::CaptureDiagnostic();
  std::shared_ptr<platform::io::StringWriter> events_;
};

TEST_F(Console, PrefixesByStyleAndMode) {
  // One text under each style, with the expected result for 7-bit prefixes, colour and JSON.
  // Styles whose results lack "\n" are those that leave their line open. The value 99 stands for
  // an unregistered style and must behave like None.
  struct {
    Enum st;
    const char* seven_bit;
    const char* color;
    const char* json;
  } cases[] = {
      {Enum::None, "t\n", "t\n", "t\n"},
      {Enum::WaitingPods, "t\n", "t\n", "t\n"},
      {static_cast<Enum>(99), "t\n", "t\n", "t\n"},
      {Enum::Empty, "* t\n", "t\n", "t\n"},
      {Enum::LogEntry, "  t\n", "    t\n", "t\n"},
      {Enum::Indent, "  t\n", "    t\n", "t\n"},
      {Enum::Failure, "X t\n", "\u274C  t\n", "t\n"},
      {Enum::Warning, "! t\n", "\u2757  t\n", "t\n"},
      {Enum::SubStep, "  - t", "    \u25AA t", "t"},
      {Enum::WaitingWithSpinner, "* t", "\u231B  t", "t"},
      {Enum::Toolkit, "* t\n", "\U0001F6E0\uFE0F   t\n", "t\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sprintf(c.st, "t"), c.seven_bit) << static_cast<int>(c.st);
    SetUseColor(true);
    EXPECT_EQ(Sprintf(c.st, "t"), c.color) << static_cast<int>(c.st);
    // Colour is still on here, so the third column also shows that JSON mode wins: the prefix
    // goes, while the style's line end stays.
    SetJSON(true);
    EXPECT_EQ(Sprintf(c.st, "t"), c.json) << static_cast<int>(c.st);
    SetJSON(false);
    SetUseColor(false);
  }
  // An empty text still gets its prefix and line end.
  EXPECT_EQ(Sprintf(Enum::Empty, ""), "* \n");
}

TEST_F(Console, PlaceholdersAreFilledOnlyWithAMap) {
  EXPECT_EQ(Fmt("- {{.logPath}}"), "- {{.logPath}}");
  // An empty map is enough to start filling, and a missing name then shows as "<no value>". With
  // no map at all, as in the line above, the placeholder is left untouched.
  EXPECT_EQ(Fmt("- {{.logPath}}", {V{}}), "- <no value>");
  EXPECT_EQ(Fmt("- {{.logPath}}", {V{{"logPath", "/tmp"}}, V{{"logPath", "ignored"}}}), "- /tmp");
  EXPECT_TRUE(Entries().empty());

  EXPECT_EQ(Fmt("open {{ brace", {V{}}), "open {{ brace");
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].severity, Severity::kError);
  EXPECT_TRUE(
      Texts()[0].starts_with("unable to parse \"open {{ brace\": template: open {{ brace:1:"))
      << Texts()[0];
  EXPECT_TRUE(Texts()[0].ends_with(" - returning raw string.")) << Texts()[0];
}

TEST_F(Console, CharacterReferencesAreDecodedInFilledTextButValuesStayAsGiven) {
  EXPECT_EQ(Fmt("Tom &amp; Jerry&#39;s"), "Tom &amp; Jerry&#39;s");
  // Decoding belongs to the filling step, so even an empty map triggers it, while the same text
  // without a map keeps its references.
  EXPECT_EQ(Fmt("Tom &amp; Jerry&#39;s", {V{}}), "Tom & Jerry's");
  // References inside values survive, also within a list, which is shown in brackets with blanks
  // between its items.
  EXPECT_EQ(Fmt("{{.v}} {{.l}}", {V{{"v", "a&amp;b &lt;"}, {"l", {"x&#39;", 1}}}}),
            "a&amp;b &lt; [x&#39; 1]");
}

TEST_F(Console, IndentMultiLine) {
  EXPECT_EQ(indentMultiLine("one line"), "one line");
  // The block opens with one "\n", then every line adds "\n" and four blanks before its trimmed
  // text, which is why two line ends come first.
  EXPECT_EQ(indentMultiLine("first \n  second"), "\n\n    first\n    second");
  // A final line end counts as starting another, empty line, so the result ends in four bare
  // blanks.
  EXPECT_EQ(indentMultiLine("ends\n"), "\n\n    ends\n    ");
}

TEST_F(Console, WithoutSinksTextReachesOnlyTheLog) {
  // A spinning style without a line end, so the logged text has none either, while the Option line
  // below does end in "\n".
  Step(Enum::WaitingWithSpinner, "Another lindmoor instance is downloading dependencies... ");
  Err("bad\n");
  Infof("opt {{.x}}", {V{{"x", 1}}});
  ASSERT_EQ(Entries().size(), 3u);
  EXPECT_EQ(Entries()[0].severity, Severity::kWarning);
  EXPECT_EQ(Texts()[0],
            "[unset outFile]: * Another lindmoor instance is downloading dependencies... ");
  EXPECT_EQ(Entries()[1].severity, Severity::kError);
  EXPECT_EQ(Texts()[1], "[unset errFile]: bad\n");
  EXPECT_EQ(Texts()[2], "[unset outFile]:   - opt 1\n");
  // Outside JSON mode nothing is printed as an event, even though Step also feeds the event
  // recorder.
  EXPECT_EQ(events_->Text(), "");
}

TEST_F(Console, SinksGetTheTextAndTheLogAnInfoOrWarning) {
  auto out = std::make_shared<Sink>();
  auto err = std::make_shared<Sink>();
  SetOutFile(out);
  SetErrFile(err);
  Step(Enum::Pulling, "Pulling {{.img}}", {V{{"img", "pause:3.9"}}});
  ErrT(Enum::Failure, "no {{.what}}", {V{{"what", "luck"}}});
  Ln("{} of {}", 1, 2);
  // A spinning line while standard output is no terminal: what would stay.
  Styled(Enum::Running, "Running");
  // SubStep leaves its line open, so without a terminal nothing of it remains in the sink.
  Styled(Enum::SubStep, "vanishes");
  EXPECT_EQ(out->Text(), "* Pulling pause:3.9\n1 of 2\n* Running\n");
  EXPECT_EQ(err->Text(), "X no luck\n");
  std::vector<Entry> e = Entries();
  // Five calls, five entries: the vanished SubStep line is logged as well. With a sink in place
  // the severities drop one level from the unset case, to info for ordinary text and warning for
  // error text.
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].severity, Severity::kInfo);
  EXPECT_EQ(e[1].severity, Severity::kWarning);
  EXPECT_EQ(e[1].text, "X no luck\n");

  // Silence holds text back from the out sink only; the log still receives it.
  SetSilent(true);
  String("hushed");
  EXPECT_EQ(out->Text(), "* Pulling pause:3.9\n1 of 2\n* Running\n");
  EXPECT_EQ(Texts().back(), "hushed");
}

TEST_F(Console, WriteFaultsAreLoggedNotReturned) {
  Sink full(true);
  Output(full, "x");
  Outputf(full, "{}", 1);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"Fprint failed: write /dev/full: no space left on device",
                                      "Fprintf failed: write /dev/full: no space left on device"}));

  // Through the sinks: the printf-style operations fail as Fprintf does.
  SetOutFile(std::make_shared<Sink>(true));
  SetErrFile(std::make_shared<Sink>(true));
  // Lambdas without captures convert to plain function pointers, so each operation fits in the
  // table beside the name its fault must carry. ErrT counts as finished text, because its filling
  // is done by template and not by fmt.
  struct {
    void (*write)();
    const char* fault;
  } cases[] = {
      {[] { String("x"); }, "Fprint"},    {[] { Stringf("{}", 1); }, "Fprintf"},
      {[] { Ln("{}", 1); }, "Fprintf"},   {[] { Err("x"); }, "Fprint"},
      {[] { Errf("{}", 1); }, "Fprintf"}, {[] { ErrT(Enum::Failure, "x"); }, "Fprint"},
  };
  for (const auto& c : cases) {
    // Each operation may log its text as well as the fault. Clearing first and then looking at the
    // last entry ties the fault to this call.
    cap_.sink().Clear();
    c.write();
    ASSERT_FALSE(Entries().empty());
    EXPECT_EQ(Entries().back().severity, Severity::kError);
    EXPECT_EQ(Texts().back(),
              std::string(c.fault) + " failed: write /dev/full: no space left on device");
  }
}

TEST_F(Console, JsonModePrintsEventsWithFilledText) {
  SetJSON(true);
  register_::SetUUIDSource([] { return "id"; });
  Step(Enum::Pulling, "Pulling {{.img}}", {V{{"img", "pause"}}});
  // The placeholder arrives as an fmt argument and must come out unchanged: text made at run time
  // is not filled a second time.
  Errf("failed {} times: {}", 3, "{{.ID}}");
  Infof("note");
  register_::SetUUIDSource(nullptr);
  std::vector<nlohmann::json> ev;
  std::istringstream in(events_->Text());
  // Each line has to be a complete JSON object by itself; parse throws on anything else and so
  // fails the test.
  for (std::string line; std::getline(in, line);) ev.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0]["type"], std::string(settings::kEventNamespace) + ".step");
  // The message carries neither the style's prefix nor a line end.
  EXPECT_EQ(ev[0]["data"]["message"], "Pulling pause");
  EXPECT_EQ(ev[1]["type"], std::string(settings::kEventNamespace) + ".error");
  EXPECT_EQ(ev[1]["data"]["message"], "failed 3 times: {{.ID}}");
  EXPECT_EQ(ev[2]["data"]["message"], "note");
}

TEST_F(Console, FatalDisplayWithAdviceDocumentationAndIssues) {
  reason::Kind k;
  k.ID = "X_ID";
  k.ExitCode = 80;
  k.Advice = "Do this for {{.who}}.\nThen that.";
  k.URL = "https://docs.example/x";
  k.Issues = {1, 2};
  // One map serves both texts: "what" fills the message and "who" the advice.
  Error(k, "Failed: {{.what}}", {V{{"what", "it"}, {"who", "you"}}});
  std::string tracker = settings::kIssueTracker;
  // Blank lines go to the out sink and everything between them to the error sink. Advice of
  // several lines appears as an indented block, and two issues give a heading with one line each.
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{
                "[unset outFile]: \n",
                "[unset errFile]: X Failed: it\n",
                "[unset errFile]: * Suggestion: \n\n    Do this for you.\n    Then that.\n",
                "[unset errFile]: * Documentation: https://docs.example/x\n",
                "[unset errFile]: * Related issues:\n",
                "[unset errFile]:   - " + tracker + "/1\n",
                "[unset errFile]:   - " + tracker + "/2\n",
                "[unset outFile]: \n",
            }));

  // A single issue moves onto the heading line in the singular, and empty advice and URL leave out
  // their lines altogether.
  cap_.sink().Clear();
  k.Issues = {7};
  k.Advice.clear();
  k.URL.clear();
  k.Style = Enum::NotAllowed;
  Error(k, "once");
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"[unset outFile]: \n", "[unset errFile]: X once\n",
                                      "[unset errFile]: * Related issue: " + tracker + "/7\n",
                                      "[unset outFile]: \n"}));

  // In JSON mode the reason becomes one error event with its details.
  SetJSON(true);
  register_::SetUUIDSource([] { return "id"; });
  k.URL = "https://docs.example/x";
  Error(k, "Failed: {{.what}} ", {V{{"what", "it"}}});
  register_::SetUUIDSource(nullptr);
  // Parsing the whole output at once also proves that there is exactly one event, since a second
  // object would be a parse error. The message loses its trailing blank, the exit code is a text,
  // and empty advice is kept as a key.
  nlohmann::json ev = nlohmann::json::parse(events_->Text());
  EXPECT_EQ(ev["data"], nlohmann::json({{"message", "Failed: it"},
                                        {"exitcode", "80"},
                                        {"name", "X_ID"},
                                        {"advice", ""},
                                        {"url", "https://docs.example/x"},
                                        {"issues", tracker + "/7"}}));
}

// The box can appear only once in a process, so this must stay the first test in the binary to
// show a reason with NewIssueLink set.
TEST_F(Console, IssueBoxOncePerProcess) {
  test::support::TempDir tmp;
  const std::string& dir = tmp.path();
  // The directory holds no log file, so the box has to name the directory itself, which is checked
  // below by the blank that follows the path.
  setenv("TMPDIR", dir.c_str(), 1);
  reason::Kind k;
  k.ID = "R";
  k.NewIssueLink = true;
  Error(k, "first");
  Error(k, "second");
  unsetenv("TMPDIR");

  std::vector<std::string> t = Texts();
  int boxes = 0;
  // Each box has one upper left corner, so counting texts that hold it counts boxes.
  for (const std::string& s : t) boxes += s.find("╭") != std::string::npos ? 1 : 0;
  EXPECT_EQ(boxes, 1);
  // With the box: blank line, message, "* " line, box, blank line, at 0 to 4. The second failure
  // lacks only the box, so its message is at 6 and its "* " line at 7.
  ASSERT_EQ(t.size(), 9u);  // 5 with the box, then 4 without it
  EXPECT_EQ(t[2], "[unset errFile]: * \n");
  const std::string& box = t[3];
  EXPECT_TRUE(box.starts_with("[unset errFile]: ╭────")) << box;
  EXPECT_NE(box.find("│    * If the above advice does not help, please let us know:"),
            std::string::npos);
  EXPECT_NE(box.find(std::string("│      ") + settings::kNewIssuePage), std::string::npos);
  EXPECT_NE(box.find("* Please run `lindmoor logs --file=logs.txt` and attach logs.txt"),
            std::string::npos);
  EXPECT_NE(box.find("* - " + dir + " "), std::string::npos) << box;
  EXPECT_TRUE(box.ends_with("╯\n")) << box;
  EXPECT_EQ(t[6], "[unset errFile]: X second\n");
  EXPECT_EQ(t[7], "[unset errFile]: * \n");
}

TEST_F(Console, BoxedTextIsAValueNotAFormat) {
  BoxedErr("50% {} {{.x}} done");
  ASSERT_EQ(Texts().size(), 1u);
  // No map is given, so the placeholder stays, as do the percent sign and the fmt braces. Four
  // blanks pad the text on either side.
  EXPECT_NE(Texts()[0].find("│    50% {} {{.x}} done    │"), std::string::npos) << Texts()[0];
}

TEST(LatestLogFile, NewestFileWithTheNameOrTheDirectory) {
  test::support::TempDir tmp;
  const std::string& dir = tmp.path();
  setenv("TMPDIR", dir.c_str(), 1);
  // Sets the modification time back by the given age, so a larger number means an older file and
  // the order of creation does not matter.
  auto touch = [&](const std::string& name, int age_seconds) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << "x";
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  };
  EXPECT_EQ(latestLogFilePath().value(), dir);
  // The newest file of all, but without "lindmoor_" in its name it must not be chosen.
  touch("other.log", 0);
  EXPECT_EQ(latestLogFilePath().value(), dir);
  touch("lindmoor_b.log", 100);
  touch("lindmoor_a.log", 10);
  touch("lindmoor_c.log", 500);
  // Age 10 beats 100 and 500, though this file was created neither first nor last.
  EXPECT_EQ(latestLogFilePath().value(), dir + "/lindmoor_a.log");
  // A link counts with its own time, and one that leads nowhere is no fault.
  ASSERT_EQ(symlink("/nonexistent-target", (dir + "/lindmoor_z.log").c_str()), 0);
  EXPECT_EQ(latestLogFilePath().value(), dir + "/lindmoor_z.log");
  ASSERT_EQ(unlink((dir + "/lindmoor_z.log").c_str()), 0);
  std::filesystem::create_symlink(dir + "/lindmoor_a.log", dir + "/lindmoor_d.log");
  // Leaves the access time alone and dates the link itself, not its target, to 1000 seconds after
  // the epoch. Judged by its own time it is the oldest entry, so the regular file must win.
  struct timespec old_time[2] = {{0, UTIME_OMIT}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/lindmoor_d.log").c_str(), old_time, AT_SYMLINK_NOFOLLOW),
            0);
  EXPECT_EQ(latestLogFilePath().value(), dir + "/lindmoor_a.log");

  setenv("TMPDIR", "/nonexistent-dir", 1);
  auto r = latestLogFilePath();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "failed to get list of files in tempdir: open /nonexistent-dir: no such file or "
            "directory");
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace lindmoor::out

// Whole runs of the members that leave the systemd pattern (Boot2Docker,
// RancherOS, CoreOS, upstart Ubuntu) against a scripted guest, and what each
// does differently.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/cwkdirs/cwkdirs.h"
#include "libcastwick/cert/cert.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/boot2docker.h"
#include "libcastwick/provision/engine_values.h"
#include "libcastwick/provision/rancheros.h"
#include "libcastwick/provision/registry.h"
#include "libcastwick/provision/steps.h"
#include "platform/clock/clock.h"
#include "platform/httpserver/server.h"
#include "platform/shell/quote.h"
#include "test/support/fake_driver.h"
#include "test/support/fake_guest.h"
#include "test/support/provision_run.h"
#include "test/support/read_file.h"
#include "test/support/temp_dir.h"
#include "test/support/test_certs.h"
#include "test/support/tls_engine.h"

namespace castwick::provision {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Cmds = std::vector<std::string>;
using test::support::ReadFile;

// Takes `a` by value, so a chain of parts builds one list in order and leaves constants such as
// kHostname unchanged.
Cmds operator+(Cmds a, const Cmds& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A driver whose machine stops and starts as told, with an image address in
// its stored form.
class TestDriver : public test::support::FakeDriver {
 public:
  std::string GetMachineName() const override { return "node-1"; }
  std::string DriverName() const override { return name; }
  // Nothing listens on this port during the tests, so contact with the engine from outside fails,
  // which the warning test below relies on.
  platform::Result<std::string> GetURL() override { return std::string("tcp://127.0.0.1:2376"); }
  // The state changes at once, so a wait for the stopped state is met by its first look. The call
  // is recorded for the upgrade test, which checks the order of stop and start.
  platform::Status Stop() override {
    calls.push_back("stop");
    machine_state = state::State::kStopped;
    return platform::Ok();
  }
  platform::Status Start() override {
    calls.push_back("start");
    machine_state = state::State::kRunning;
    return platform::Ok();
  }
  // The Boot2Docker upgrade test sets image_url and expects that image in the machine's directory,
  // so this key is how the address reaches the upgrade.
  nlohmann::json ToJSON() const override { return {{"Boot2DockerURL", image_url}}; }
  // Shows up in the rendered label as provider=fake. The RancherOS upgrade test changes it to
  // "virtualbox" to get the upgrade by disc image.
  std::string name = "fake";
  std::string image_url;
  std::vector<std::string> calls;
};

// Serves `body` on a loopback port for the rest of the program.
int ServeForever(std::string body) {
  // Port 0 lets the system pick a free port, and the future blocks until the listener reports it,
  // so the caller gets a port that is already bound. The thread is detached and the handler holds
  // its own copy of `body`, because both outlive this call.
  std::promise<int> bound;
  std::thread([&bound, body = std::move(body)] {
    (void)platform::httpserver::ListenAndServe(
        "127.0.0.1", 0,
        [body](const platform::httpserver::Request&, const platform::httpserver::Reply& reply) {
          reply(body);
        },
        {}, [&bound](int port) { bound.set_value(port); });
  }).detach();
  return bound.get_future().get();
}

class OtherMembersTest : public test::support::ProvisionRunTest {
 protected:
  // Tests with several cases call this again by hand, so that each case begins with a guest whose
  // command list is empty. driver_ belongs to the fixture object and is not rebuilt: its name,
  // image_url and recorded calls carry over from one case to the next unless a test resets them.
  void SetUp() override {
    ProvisionRunTest::SetUp();
    // The machine's address is this one, and its engine port is closed.
    driver_.host = std::string("127.0.0.1");
  }

  // Puts the scripted guest behind the provisioner's commander.
  void Attach(Provisioner& p) {
    // Boot2Docker gets a new commander that is built on the scripted guest; the other members are
    // attached by the guest itself. Either way it happens before the first command, so nothing
    // goes to a real machine.
    if (auto* b2d = dynamic_cast<Boot2DockerProvisioner*>(&p)) {
      b2d->Commander = std::make_unique<GenericSSHCommander>(driver_, guest_->Maker());
    } else {
      guest_->Attach(p);
    }
  }

  // Follows the real path from os-release text to a member, so a test names a system only by its
  // ID and version. When no member matches, the failure is recorded and null returned, which
  // callers have to test before they use the result.
  std::unique_ptr<Provisioner> Detect(const std::string& os_release) {
    auto info = NewOsRelease(os_release);
    EXPECT_TRUE(info);
    auto p = MatchProvisioner(driver_, *info);
    EXPECT_TRUE(p) << (p ? "" : p.error().Text());
    if (!p) return nullptr;
    Attach(**p);
    return std::move(*p);
  }

  // The TLS steps: the engine stopped by `service`, the three files pushed
  // into `dir`, the options file written, the engine started, its port seen.
  Cmds TLSSteps(const Cmds& stop, const std::string& dir, const Cmds& before_write,
                const std::string& path, const std::string& text, const Cmds& start) const {
    // The certificate files are read while the list is built, so this may be called only after the
    // run has made them.
    const auth::Options a = Auth();
    // The key gets its own name because its step differs from the other two files: it is created
    // and set to mode 0600 before the content is written. tee keeps the mode of an existing file,
    // so the key is at no moment readable by other users.
    std::string key = dir + "/server-key.pem";
    // Two quotings meet here. Certificates go through Quote as one word of their own, while the
    // options text goes inside a double-quoted word through QuoteInDouble. `before_write` sits
    // between the certificates and the options file, which is where CoreOS asks for the engine
    // version.
    return stop +
           Cmds{
               R"sh(if [ ! -z "$(ip link show docker0)" ]; then sudo ip link delete docker0; fi)sh",
               "printf '%s' " + platform::shell::Quote(ReadFile(a.CaCertPath)) + " | sudo tee " +
                   dir + "/ca.pem",
               "printf '%s' " + platform::shell::Quote(ReadFile(a.ServerCertPath)) +
                   " | sudo tee " + dir + "/server.pem",
               "sudo touch " + key + " && sudo chmod 0600 " + key + " && printf '%s' " +
                   platform::shell::Quote(ReadFile(a.ServerKeyPath)) + " | sudo tee " + key} +
           before_write +
           Cmds{"sudo mkdir -p " + fs::path(path).parent_path().string() + " && printf %s \"" +
                platform::shell::QuoteInDouble(text) + "\" | sudo tee " + path} +
           start + Cmds{"if ! type netstat 1>/dev/null; then ss -tln; else netstat -tln; fi"};
  }

  TestDriver driver_;
};

// The same text as the last step of TLSSteps. Boot2Docker also runs it once before the TLS steps,
// so it appears twice in that member's list.
const char kListen[] = "if ! type netstat 1>/dev/null; then ss -tln; else netstat -tln; fi";
// What SetHostname sends for node-1, byte for byte: the tabs, and the blank after "else" and after
// the "/etc/hosts;" of the append line, must stay, since the lists are compared exactly.
const Cmds kHostname = {"sudo hostname node-1 && echo \"node-1\" | sudo tee /etc/hostname",
                        "\n\t\tif ! grep -xq '.*\\snode-1' /etc/hosts; then\n"
                        "\t\t\tif grep -xq '127.0.1.1\\s.*' /etc/hosts; then\n"
                        "\t\t\t\tsudo sed -i 's/^127.0.1.1\\s.*/127.0.1.1 node-1/g' /etc/hosts;\n"
                        "\t\t\telse \n"
                        "\t\t\t\techo '127.0.1.1 node-1' | sudo tee -a /etc/hosts; \n"
                        "\t\t\tfi\n"
                        "\t\tfi"};

// Upstart Ubuntu has its own apt-get line with the force-confnew option, which AptPackage does not
// use.
const std::string kInstallCurl =
    "DEBIAN_FRONTEND=noninteractive sudo -E apt-get install -y -o "
    "Dpkg::Options::=\"--force-confnew\" curl";
// The script is skipped when docker is already there. Otherwise it is downloaded to a temporary
// file and run only if curl succeeded, so an error page or a broken download is not executed. The
// parentheses make a subshell, and `rc` keeps the script's status past the rm, whose own status
// would otherwise be the result.
const std::string kInstallScript =
    "if ! type docker; then (f=$(mktemp) || exit 1; curl --proto =https --proto-redir =https "
    "-fsSL -o \"$f\" https://get.docker.com && sh \"$f\"; rc=$?; rm -f \"$f\"; exit $rc); fi";

// The generic options file, sourced by the system's init, of Engine().
std::string GenericFile(const std::string& dir, const std::string& storage) {
  // The options stand one to a line inside single quotes; the consumer splits them at the line
  // ends as it would at blanks. The environment entry is an export line of its own. `storage` is a
  // parameter because the same run gives "overlay" on RancherOS and "overlay2" on upstart Ubuntu,
  // and `dir` because their TLS directories differ.
  return "\nDOCKER_OPTS='\n-H tcp://0.0.0.0:2376\n-H unix:///var/run/docker.sock\n"
         "--storage-driver " +
         storage + "\n--tlsverify\n--tlscacert " + dir + "/ca.pem\n--tlscert " + dir +
         "/server.pem\n--tlskey " + dir +
         "/server-key.pem\n--label env=test\n--label provider=fake\n"
         "--registry-mirror https://mirror.example\n--debug\n\n'\n"
         "export \"HTTP_PROXY=http://proxy:3128\"\n";
}

struct WholeRun {
  std::string os_release;
  std::string name;  // the String of the member detection picks
  // The commands, made after the run: they carry the certificates it made.
  std::function<Cmds()> commands;
  std::string tls_dir;
  std::string options_path;
  std::string options_text;
};

TEST_F(OtherMembersTest, DetectionPicksTheMemberAndItsRunTakesItsSteps) {
  // Unlike the generic file, the profile keeps TLS and the storage driver out of the options: they
  // are variables of their own, and EXTRA_ARGS holds just the labels, the mirror and the flag.
  // DOCKER_STORAGE is assigned without quotes, which the hostile storage driver test further down
  // builds on.
  const std::string b2d_profile =
      "\nEXTRA_ARGS='\n--label env=test\n--label provider=fake\n"
      "--registry-mirror https://mirror.example\n--debug\n\n'\n"
      "CACERT=/var/lib/boot2docker/ca.pem\n"
      "DOCKER_HOST='-H tcp://0.0.0.0:2376'\n"
      "DOCKER_STORAGE=overlay2\n"
      "DOCKER_TLS=auto\n"
      "SERVERKEY=/var/lib/boot2docker/server-key.pem\n"
      "SERVERCERT=/var/lib/boot2docker/server.pem\n"
      "\n"
      "export \"HTTP_PROXY=http://proxy:3128\"\n"
      "\n";
  // The empty ExecStart= clears the start command of the packaged unit; without it systemd would
  // see a second command for the service. The two blanks after dockerd mark the place where the
  // word "daemon" goes for engines before 1.12.0. No storage driver appears, as CoreOS does not
  // pass one on.
  const std::string coreos_drop_in =
      "[Service]\n"
      "Environment=TMPDIR=/var/tmp\n"
      "ExecStart=\n"
      "ExecStart=/usr/lib/coreos/dockerd  --host=unix:///var/run/docker.sock "
      "--host=tcp://0.0.0.0:2376 --tlsverify --tlscacert /etc/docker/ca.pem --tlscert "
      "/etc/docker/server.pem --tlskey /etc/docker/server-key.pem --label env=test --label "
      "provider=fake --registry-mirror https://mirror.example --debug $DOCKER_OPTS "
      "$DOCKER_OPT_BIP $DOCKER_OPT_MTU $DOCKER_OPT_IPMASQ\n"
      "Environment=\"HTTP_PROXY=http://proxy:3128\" \n";
  // RancherOS keeps certificates and options file together in this directory, as Boot2Docker does
  // in the next one, so each constant serves both as the TLS directory and as the base of the
  // options path.
  const std::string rancher = "/var/lib/rancher/conf";
  const std::string b2d = "/var/lib/boot2docker";

  // One row for each member outside the systemd pattern. The lambdas capture the texts above by
  // reference, which holds because the rows are used only within this test.
  const WholeRun runs[] = {
      {"NAME=Boot2Docker\nID=boot2docker\n", "boot2docker",
       [&] {
         // Boot2Docker sets its name with its own sethostname program and writes the name file
         // under /var/lib/boot2docker. It does not touch /etc/hosts, so kHostname is not part of
         // this list.
         return Cmds{
                    "sudo /usr/bin/sethostname node-1 && echo \"node-1\" | sudo tee "
                    "/var/lib/boot2docker/etc/hostname",
                    kListen, "sudo mkdir -p /var/lib/boot2docker"} +
                TLSSteps({"sudo /etc/init.d/docker stop"}, b2d, {}, b2d + "/profile", b2d_profile,
                         {"sudo /etc/init.d/docker start"});
       },
       b2d, b2d + "/profile", b2d_profile},
      {"NAME=\"RancherOS\"\nID=rancheros\n", "rancheros",
       [&] {
         return Cmds{
                    "sed /127.0.1.1/d /etc/hosts > /tmp/hosts && cat /tmp/hosts | sudo tee "
                    "/etc/hosts"} +
                kHostname +
                Cmds{
                    "sudo mkdir -p /var/lib/rancher/conf/cloud-config.d/  \n"
                    "sudo tee /var/lib/rancher/conf/cloud-config.d/machine-hostname.yml << EOF\n"
                    "#cloud-config\n\nhostname: node-1\nEOF\n"} +
                TLSSteps({"sudo system-docker stop docker"}, rancher, {}, rancher + "/docker",
                         GenericFile(rancher, "overlay"), {"sudo system-docker start docker"});
       },
       rancher, rancher + "/docker", GenericFile(rancher, "overlay")},
      {"NAME=\"Container Linux by CoreOS\"\nID=coreos\n", "coreOS",
       [&] {
         // CoreOS is named through a cloud-config file and the unit that applies it. The version
         // question comes after the certificates and before the drop-in, since the drop-in's text
         // depends on the answer. The unit files are reloaded before the restart, because the
         // drop-in has just been written.
         return Cmds{
                    "sudo tee /var/tmp/hostname.yml << EOF\n#cloud-config\n\nhostname: "
                    "node-1\nEOF\n",
                    "sudo systemctl start system-cloudinit@var-tmp-hostname.yml.service",
                    "sudo mkdir -p /etc/docker"} +
                TLSSteps({"sudo systemctl -f stop docker"}, "/etc/docker", {"docker --version"},
                         "/etc/systemd/system/docker.service.d/10-machine.conf", coreos_drop_in,
                         {"sudo systemctl daemon-reload", "sudo systemctl -f restart docker"});
       },
       "/etc/docker", "/etc/systemd/system/docker.service.d/10-machine.conf", coreos_drop_in},
      {"NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"14.04\"\n", "ubuntu(upstart)",
       [&] {
         // The only member here that installs anything: curl first, because the engine's install
         // script is fetched with it, then the engine, then one check that the daemon answers
         // before the TLS steps stop it again.
         return kHostname +
                Cmds{"sudo apt-get update", kInstallCurl, kInstallScript, "sudo docker version",
                     "sudo mkdir -p /etc/docker"} +
                TLSSteps({"sudo service docker stop"}, "/etc/docker", {}, "/etc/default/docker",
                         GenericFile("/etc/docker", "overlay2"), {"sudo service docker start"});
       },
       "/etc/docker", "/etc/default/docker", GenericFile("/etc/docker", "overlay2")},
  };
  for (const WholeRun& r : runs) {
    SCOPED_TRACE(r.name);
    SetUp();
    auto p = Detect(r.os_release);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->String(), r.name);
    auto run = p->Provision({}, Auth(), Engine());
    ASSERT_TRUE(run) << run.error().Text();
    // Compares the whole list in order, so an extra, missing or moved command fails the row. The
    // expected list is built here, after the run.
    EXPECT_THAT(guest_->Commands(), ElementsAreArray(r.commands()));
    // The options file as the guest's shell wrote it.
    EXPECT_EQ(guest_->File(r.options_path), r.options_text);
    // The key was sent as a quoted word on a command line, so equality with the local file shows
    // that quoting lost none of its line ends.
    EXPECT_EQ(guest_->File(r.tls_dir + "/server-key.pem"), ReadFile(Auth().ServerKeyPath));
    // The key travels inside a command, so a log line that repeated that command would expose it.
    // The marker looked for is the end of a PEM header, which fits the header of any private key
    // type.
    for (const std::string& line : log::Logger().History()) {
      EXPECT_THAT(line, ::testing::Not(HasSubstr("PRIVATE KEY-----")));
    }
    TearDown();
  }
}

TEST_F(OtherMembersTest, ASuccessfulBoot2DockerRunWarnsWhenTheEnginePortCannotBeReached) {
  auto p = Detect("ID=boot2docker\n");
  ASSERT_NE(p, nullptr);
  // The log history is shared by the whole program, so the test notes its length and later looks
  // only at the lines added since.
  size_t before = log::Logger().History().size();
  engine::Options e = Engine();
  e.StorageDriver = "aufs";
  // The run must succeed even though the engine's port cannot be reached from here: a failed
  // contact from outside gives a warning and not an error.
  ASSERT_TRUE(p->Provision({}, Auth(), e));
  auto history = log::Logger().History();
  std::vector<std::string> lines(history.begin() + static_cast<long>(before), history.end());
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("the Docker daemon port (usually <ip>:2376)")));
  // A given storage driver stays as given.
  EXPECT_THAT(guest_->File("/var/lib/boot2docker/profile"), HasSubstr("\nDOCKER_STORAGE=aufs\n"));

  // A failed run makes no contact attempt.
  SetUp();
  // The guest is replaced before Detect, because Detect attaches whichever guest is current. Its
  // failing listen command makes the run fail.
  guest_ = std::make_unique<test::support::FakeGuest>(dir_ / "silent");
  guest_->Fail("if ! type netstat");
  auto failing = Detect("ID=boot2docker\n");
  before = log::Logger().History().size();
  ASSERT_FALSE(failing->Provision({}, Auth(), Engine()));
  history = log::Logger().History();
  lines.assign(history.begin() + static_cast<long>(before), history.end());
  // The line break within the searched text belongs to the warning, which is logged as one entry
  // of several lines.
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("could not\nreach it"))));
}

// The profile assigns DOCKER_STORAGE outside any quotes: a storage driver
// that the sourcing shell would run reaches the engine as given instead.
TEST_F(OtherMembersTest, TheBoot2DockerProfileCarriesAHostileStorageDriverAsGiven) {
  // The marker lies in the guest's directory on the test machine, so it would appear there if
  // either the writing or the sourcing shell ran the value.
  const std::string pwned = (guest_->Root() / "pwned").string();
  auto p = Detect("ID=boot2docker\n");
  ASSERT_NE(p, nullptr);
  engine::Options e = Engine();
  // Written with ${IFS} in place of blanks, so the value stays one word. Assigned without quoting,
  // it would set DOCKER_STORAGE to overlay2 and then run touch twice, once after the semicolon and
  // once in the command substitution.
  e.StorageDriver = "overlay2;touch${IFS}" + pwned + "&$(touch${IFS}" + pwned + ")";
  ASSERT_TRUE(p->Provision({}, Auth(), e));
  const fs::path profile = guest_->Root() / "var/lib/boot2docker/profile";
  ASSERT_TRUE(fs::exists(profile));

  // The word "sh" fills $0, so the profile's path arrives as $1. Sourcing it in a real shell and
  // printing the variable shows what the shell made of the assignment, which a comparison of the
  // file's text could not.
  auto cmd = platform::process::MakeCommand(
      "/bin/sh", {"-c", ". \"$1\"; printf '%s' \"$DOCKER_STORAGE\"", "sh", profile.string()});
  auto out = std::make_shared<platform::io::StringWriter>();
  cmd.stdout_writer = out;
  ASSERT_TRUE(platform::process::Run(std::move(cmd)));
  // Both halves are needed: the first shows that the value arrived whole, the second that no part
  // of it ran on the way.
  EXPECT_EQ(out->Text(), e.StorageDriver);
  EXPECT_FALSE(fs::exists(pwned));
}

// What dash or busybox sh make of a sourced options file: the words of
// $DOCKER_OPTS and $EXTRA_ARGS as the consumer splits them, each in brackets,
// then one line NAME=value for each of `names`.
std::string Sourced(const std::vector<std::string>& shell, const fs::path& file,
                    const std::vector<std::string>& names) {
  // The first element is the program and the rest go before "-c", so {"/bin/busybox", "sh"}
  // becomes busybox sh -c.
  std::vector<std::string> args(shell.begin() + 1, shell.end());
  // The two variables stand unquoted so that the shell splits them as the consumer would; an unset
  // one gives no words, which lets one script serve each kind of file. After the shift, "$@" holds
  // only the names, and eval looks each one up. Values are printed from quoted variables, so their
  // blanks are kept.
  args.insert(args.end(), {"-c",
                           ". \"$1\"; for w in $DOCKER_OPTS $EXTRA_ARGS; do printf '[%s]' \"$w\"; "
                           "done; shift; for n in \"$@\"; do eval \"v=\\${$n}\"; "
                           "printf '\\n%s=%s' \"$n\" \"$v\"; done",
                           "sh", file.string()});
  args.insert(args.end(), names.begin(), names.end());
  auto cmd = platform::process::MakeCommand(shell.front(), args);
  cmd.env = std::vector<std::string>{};  // the shell's own start, as under init
  auto out = std::make_shared<platform::io::StringWriter>();
  cmd.stdout_writer = out;
  auto ran = platform::process::Run(std::move(cmd));
  EXPECT_TRUE(ran) << shell.front() << ": " << ran.error().Text();
  return out->Text();
}

// The files that a shell sources (upstart Ubuntu's and RancherOS's
// DOCKER_OPTS file, the Boot2Docker profile), written by the real writing
// shell and sourced by dash and by busybox sh. An environment entry that
// takes a name the file itself sets, or one the shell gives a meaning of its
// own, is refused before any command; every other entry, and every value
// around it, comes out of both shells exactly as given.
TEST_F(OtherMembersTest, SourcedFilesCarryEveryEntryExactlyInDashAndBusybox) {
  // A name is refused only by the file that sets it: EXTRA_ARGS is refused by the Boot2Docker
  // profile but accepted by the DOCKER_OPTS files, and DOCKER_OPTS the other way round.
  struct Member {
    std::string os_release;
    std::string file;
    std::string dir;                    // of the TLS files
    std::vector<std::string> refused;   // names the file itself sets
    std::vector<std::string> accepted;  // names another file sets
  };
  const Member members[] = {
      {"ID=ubuntu\nVERSION_ID=14.04\n",
       "/etc/default/docker",
       "/etc/docker",
       {"DOCKER_OPTS"},
       {"DOCKER_TLS", "EXTRA_ARGS"}},
      {"ID=rancheros\n",
       "/var/lib/rancher/conf/docker",
       "/var/lib/rancher/conf",
       {"DOCKER_OPTS"},
       {"DOCKER_TLS", "DOCKER_HOST"}},
      {"ID=boot2docker\n",
       "/var/lib/boot2docker/profile",
       "/var/lib/boot2docker",
       {"EXTRA_ARGS", "CACERT", "DOCKER_HOST", "DOCKER_STORAGE", "DOCKER_TLS", "SERVERKEY",
        "SERVERCERT"},
       {"DOCKER_OPTS"}},
  };
  // The shell's own: how it splits, finds programs, starts, prompts, traces,
  // parses options and counts lines.
  const std::vector<std::string> shell_names = {"IFS",    "PATH",   "ENV",     "PS1",
                                                "PS4",    "OPTIND", "LINENO",  "HOME",
                                                "LC_ALL", "SHLVL",  "SECONDS", "PPID"};
  const std::vector<std::vector<std::string>> shells = {{"/bin/dash"}, {"/bin/busybox", "sh"}};
  // Holds what a double-quoted word would still act on (double quote, dollar, backtick,
  // backslash), with single quotes, a double blank, a star and a semicolon that would show up if
  // the value were split or left unquoted. The percent sign must come out single, since doubling
  // belongs to systemd files.
  const std::string hostile = "a  b 'c' \"d\" $HOME `id` \\ * ; %";
  for (const Member& m : members) {
    std::vector<std::string> refused = m.refused;
    refused.insert(refused.end(), shell_names.begin(), shell_names.end());
    std::vector<std::string> accepted = m.accepted;
    // Near misses of the refused names: other case (ifs, Path), a longer name (IFS_,
    // DOCKER_OPTS_X) and a neighbouring number (PS5). They show that names are compared whole and
    // with case.
    accepted.insert(accepted.end(), {"ifs", "Path", "IFS_", "DOCKER_OPTS_X", "PS5", "NOTE"});
    struct Row {
      std::string entry;
      bool ok;
    };
    std::vector<Row> rows;
    // The value is a plain comma, so the refusal can come only from the name.
    for (const auto& n : refused) rows.push_back({n + "=,", false});
    for (const auto& n : accepted) rows.push_back({n + "=" + hostile, true});
    // Each entry gets a whole run on its own guest, because one refused entry stops the run and
    // would hide the result of the others.
    for (const Row& row : rows) {
      SCOPED_TRACE(m.os_release + row.entry);
      SetUp();
      auto p = Detect(m.os_release);
      ASSERT_NE(p, nullptr);
      engine::Options e = Engine();
      // Labels go inside the single-quoted options, where quoting differs from the export lines.
      // This one has a dollar, quotes and a final backslash, and must come back as the single word
      // x$HOME"q"\.
      e.Labels.push_back("x$HOME\"q\"\\");
      e.Env = {"HTTP_PROXY=http://proxy:3128", row.entry};
      auto run = p->Provision({}, Auth(), e);
      EXPECT_EQ(static_cast<bool>(run), row.ok) << (run ? "" : run.error().Text());
      if (!row.ok && !run) {
        EXPECT_THAT(run.error().Text(),
                    HasSubstr("cannot be written to the engine's options file"));
        // The empty command list shows that the refusal came before the guest was touched.
        EXPECT_THAT(guest_->Commands(), IsEmpty());
      }
      if (!run) {
        // SetUp is called by hand for each row, so the early way out needs its own TearDown.
        TearDown();
        continue;
      }
      // The run went through: both shells must read back exactly what was
      // given, the file's own assignments and TLS options untouched.
      const std::string name = row.entry.substr(0, row.entry.find('='));
      // Boot2Docker's file has another shape: options in EXTRA_ARGS, and TLS and storage in
      // variables of their own.
      const bool b2d = m.file.ends_with("/profile");
      // The order is that of the options record: the label of Engine(), the one this test added,
      // then the provider label, which is appended at render time.
      std::string words =
          "[--label][env=test][--label][x$HOME\"q\"\\][--label][provider=fake]"
          "[--registry-mirror][https://mirror.example][--debug]";
      if (!b2d) {
        // The generic file carries the TLS options among its words, just before the labels, so
        // they are put in front here.
        words = "[--tlsverify][--tlscacert][" + m.dir + "/ca.pem][--tlscert][" + m.dir +
                "/server.pem][--tlskey][" + m.dir + "/server-key.pem]" + words;
      }
      std::vector<std::string> names = {"HTTP_PROXY", name};
      // Built in the order of `names`, in the form Sourced prints: a line break, then NAME=value.
      // The entry is already in that form and is used as it stands.
      std::string values = "\nHTTP_PROXY=http://proxy:3128\n" + row.entry;
      if (b2d) {
        names.insert(names.end(), {"DOCKER_TLS", "CACERT", "DOCKER_STORAGE"});
        values += "\nDOCKER_TLS=auto\nCACERT=" + m.dir + "/ca.pem\nDOCKER_STORAGE=overlay2";
      }
      for (const auto& shell : shells) {
        SCOPED_TRACE(shell.front());
        std::string out = Sourced(shell, guest_->Root() / m.file.substr(1), names);
        // Searched for as a part, since the host and storage options may come before it, and an
        // accepted EXTRA_ARGS or DOCKER_OPTS entry adds words of its own.
        EXPECT_THAT(out, HasSubstr(words));
        // Sourced prints the variables last and without a closing line break, so a match at the
        // end leaves no room for stray text after a value.
        EXPECT_THAT(out, ::testing::EndsWith(values));
      }
      TearDown();
    }
  }
}

// Package and service operations, each with the commands it runs.
TEST_F(OtherMembersTest, PackagesAndServicesOfEachMember) {
  struct Case {
    std::string os_release;
    std::function<platform::Status(Provisioner&)> op;
    Cmds commands;
  };
  auto pkg = [](const std::string& name, PackageAction a) {
    // Captures by value: `name` refers to a temporary string that is gone by the time the table's
    // operation is called.
    return [=](Provisioner& p) { return p.Package(name, a); };
  };
  auto svc = [](const std::string& name, ServiceAction a) {
    return [=](Provisioner& p) { return p.Service(name, a); };
  };
  const std::string upstart = "ID=ubuntu\nVERSION_ID=14.04\n";
  // An empty list means that the operation succeeds without a command, as for packages on
  // Boot2Docker and CoreOS. On upstart Ubuntu a purge runs apt-get remove, whereas AptPackage
  // would run purge. In the rows with hostile names only the name is quoted, so
  // /etc/init.d/'x;reboot' is still one path to the shell.
  const Case cases[] = {
      {"ID=boot2docker\n", pkg("docker", PackageAction::kInstall), {}},
      {"ID=boot2docker\n", pkg("curl", PackageAction::kUpgrade), {}},
      {"ID=boot2docker\n",
       svc("docker", ServiceAction::kRestart),
       {"sudo /etc/init.d/docker restart"}},
      {"ID=rancheros\n",
       pkg("curl", PackageAction::kInstall),
       {"sudo rancherctl service enabled curl"}},
      {"ID=rancheros\n",
       pkg("curl", PackageAction::kRemove),
       {"sudo rancherctl service disable curl"}},
      {"ID=rancheros\n",
       svc("docker", ServiceAction::kRestart),
       {"sudo system-docker restart docker"}},
      {"ID=coreos\n", pkg("docker", PackageAction::kUpgrade), {}},
      {upstart,
       pkg("curl", PackageAction::kPurge),
       {"DEBIAN_FRONTEND=noninteractive sudo -E apt-get remove -y -o "
        "Dpkg::Options::=\"--force-confnew\" curl"}},
      {upstart,
       pkg("docker", PackageAction::kInstall),
       {"sudo apt-get update",
        "DEBIAN_FRONTEND=noninteractive sudo -E apt-get install -y -o "
        "Dpkg::Options::=\"--force-confnew\" docker-engine"}},
      {upstart, svc("docker", ServiceAction::kRestart), {"sudo service docker restart"}},
      // Names are data on the guest's command line.
      {"ID=boot2docker\n",
       svc("x;reboot", ServiceAction::kStart),
       {"sudo /etc/init.d/'x;reboot' start"}},
      {"ID=rancheros\n",
       pkg("a $(id)", PackageAction::kInstall),
       {"sudo rancherctl service enabled 'a $(id)'"}},
      {"ID=rancheros\n", svc("a`id`", ServiceAction::kStop), {"sudo system-docker stop 'a`id`'"}},
      {upstart, svc("a b", ServiceAction::kStop), {"sudo service 'a b' stop"}},
      {upstart,
       pkg("x&y", PackageAction::kRemove),
       {"DEBIAN_FRONTEND=noninteractive sudo -E apt-get remove -y -o "
        "Dpkg::Options::=\"--force-confnew\" 'x&y'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os_release + " " + ::testing::PrintToString(c.commands));
    SetUp();
    auto p = Detect(c.os_release);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(c.op(*p));
    // Exact comparison also proves what is left out, such as the package list update, which the
    // upstart rows expect before an install but not before a removal.
    EXPECT_THAT(guest_->Commands(), ElementsAreArray(c.commands));
    TearDown();
  }
}

TEST_F(OtherMembersTest, UpstartUbuntuTakesOnlyReleasesBefore1504) {
  // The limit is exclusive: 15.04 itself goes elsewhere. Versions are compared as decimal numbers,
  // so "14.10" counts as 14.1 and is still below 15.04. An empty version, "14.04.1" and "trusty"
  // are not such numbers and are not taken.
  const std::pair<const char*, bool> cases[] = {
      {"14.04", true}, {"14.10", true},    {"15.04", false},  {"16.04", false},
      {"", false},     {"14.04.1", false}, {"trusty", false},
  };
  for (const auto& [version, want] : cases) {
    auto info = NewOsRelease(fmt::format("ID=ubuntu\nVERSION_ID={}\n", version));
    auto p = MatchProvisioner(driver_, *info);
    // Having no member at all counts as not upstart, so the test does not depend on whether
    // another member takes the release.
    bool upstart = p && (*p)->String() == "ubuntu(upstart)";
    EXPECT_EQ(upstart, want) << version;
  }
}

TEST_F(OtherMembersTest, CoreOSBefore112RunsTheDaemonWordAndNeverAStorageDriver) {
  guest_ = std::make_unique<test::support::FakeGuest>(dir_ / "old");
  // A version below 1.12.0, the one thing that decides between the two forms of the start command.
  guest_->Reply("docker --version", "Docker version 1.11.2, build b9f10c9\n");
  auto p = Detect("ID=coreos\n");
  ASSERT_NE(p, nullptr);
  // The text is generated without a whole run, so the storage driver is placed directly in the
  // public record that a run would fill.
  auto& g = dynamic_cast<GenericProvisioner&>(*p);
  g.EngineOptions.StorageDriver = "overlay2";
  auto opts = p->GenerateDockerOptions(2376);
  ASSERT_TRUE(opts) << opts.error().Text();
  EXPECT_THAT(opts->EngineOptions,
              HasSubstr("ExecStart=/usr/lib/coreos/dockerd daemon --host=unix:"));
  // The driver was set above, so its absence shows that the template leaves it out.
  EXPECT_THAT(opts->EngineOptions, ::testing::Not(HasSubstr("overlay2")));
  // Each call adds one more provider label.
  auto again = p->GenerateDockerOptions(2376);
  ASSERT_TRUE(again);
  // The first call stored its label in the provisioner's options, so the second renders both, one
  // next to the other.
  EXPECT_THAT(again->EngineOptions, HasSubstr("--label provider=fake --label provider=fake"));
}

TEST_F(OtherMembersTest, RancherOSRefusesOtherStorageDriversAndUpgradesInPlace) {
  auto p = Detect("ID=rancheros\n");
  ASSERT_NE(p, nullptr);
  engine::Options e = Engine();
  e.StorageDriver = "overlay2";
  auto run = p->Provision({}, Auth(), e);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Text(), "Unsupported storage driver: overlay2");
  // The driver is refused before the hostname steps, so the guest is left as it was.
  EXPECT_THAT(guest_->Commands(), IsEmpty());

  // Not on VirtualBox: the system upgrades itself and reboots, which drops
  // the connection and is no failure.
  guest_->Fail("sudo reboot");
  // The driver's name is "fake", which selects the upgrade inside the guest. The upgrade is told
  // not to reboot, so the reboot is a command of its own whose failure can be ignored without
  // hiding a failed upgrade.
  ASSERT_TRUE(p->Package("docker", PackageAction::kUpgrade));
  EXPECT_THAT(guest_->Commands(),
              ElementsAreArray(Cmds{"sudo rancherctl os upgrade -f --no-reboot", "sudo reboot"}));
  // The guest reboots itself; the driver is asked for neither stop nor start.
  EXPECT_THAT(driver_.calls, IsEmpty());
}

TEST_F(OtherMembersTest, RancherOSRunsAnotherEngineScriptOnlyFromHTTPS) {
  engine::Options e = Engine();
  e.InstallURL = "http://get.example/engine.sh";
  auto p = Detect("ID=rancheros\n");
  ASSERT_NE(p, nullptr);
  auto refused = p->Provision({}, Auth(), e);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(), ::testing::StartsWith("error selecting docker: ("));
  // Other commands may have run before the engine step, so the test looks only for the download.
  for (const std::string& c : guest_->Commands()) EXPECT_THAT(c, ::testing::Not(HasSubstr("wget")));

  SetUp();
  // The question mark and ampersand mean something to a shell: without quotes, the ampersand would
  // cut the address short and put wget in the background.
  e.InstallURL = "https://get.example/engine.sh?a=1&b=2";
  auto q = Detect("ID=rancheros\n");
  auto selected = q->Provision({}, Auth(), e);
  ASSERT_TRUE(selected) << selected.error().Text();
  // wget follows no redirect, and the && keeps the script from running after a failed download.
  // `rc` holds the result while the temporary file is removed, so a failure still reaches the
  // caller.
  EXPECT_THAT(guest_->Commands(),
              ::testing::Contains("f=$(mktemp) && { wget -nv --check-certificate --max-redirect=0 "
                                  "-O \"$f\" 'https://get.example/engine.sh?a=1&b=2' && "
                                  "sh \"$f\"; rc=$?; rm -f \"$f\"; exit $rc; }"));
}

// The engine script through the guest's real wget (GNU Wget), from a loopback
// TLS server: it runs only when it came straight over verified TLS with a
// success status. A redirect to plain HTTP, a certificate that is not
// trusted and an error status each fail the run with the script not run.
TEST_F(OtherMembersTest, RancherOSRunsTheEngineScriptOnlyWhenItCameOverVerifiedTLS) {
  // Outside the test's folder, which each case makes anew.
  const test::support::TempDir base;
  const fs::path certs = base / "tls";
  fs::create_directories(certs);
  // A self-signed server certificate for the loopback address, made by
  // openssl: the fixture's fake clock would date one of ours in the past.
  auth::Options tls;
  // A self-signed certificate is its own authority, so one file serves as both.
  tls.CaCertPath = tls.ServerCertPath = (certs / "server.pem").string();
  tls.ServerKeyPath = (certs / "server-key.pem").string();
  // The address is also given as a subject alternative name, because the URL names the host by IP
  // address and TLS clients check that name. With -nodes the key is stored without a passphrase,
  // so the server can start unattended.
  ASSERT_TRUE(platform::process::Run(platform::process::MakeCommand(
      "openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                  tls.ServerKeyPath, "-out", tls.ServerCertPath})));
  // Appends to the marker, so a script that ran twice would leave two lines and fail the exact
  // comparison below.
  const std::string script = "echo ran >> \"$ROOT/ran\"\n";
  // The plain server offers the same working script, so following the redirect would leave the
  // marker and be noticed.
  const int plain = ServeForever(script);
  const fs::path files = base / "files";
  fs::create_directories(files);
  std::ofstream(files / "engine.sh") << "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
                                     << "Content-Length: " << script.size() << "\r\n\r\n"
                                     << script;
  std::ofstream(files / "to-http") << "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" << plain
                                   << "/engine.sh\r\nContent-Length: 0\r\n\r\n";
  // The error answer carries the script as its body, so a client that ignored the status would run
  // it.
  std::ofstream(files / "missing")
      << "HTTP/1.0 404 Not Found\r\nContent-Length: " << script.size() << "\r\n\r\n"
      << script;
  // A request for /name gets the file `name` of `files`, which holds a whole
  // HTTP answer, status line and header included.
  test::support::TLSServer server(
      files, {"-HTTP", "-cert", tls.ServerCertPath, "-key", tls.ServerKeyPath});
  // An empty address means that the server did not start; without this check the cases that expect
  // a failed run would pass for the wrong reason.
  ASSERT_FALSE(server.Addr().empty());
  // wget trusts the test's authority through a configuration of its own.
  std::ofstream(certs / "wgetrc") << "ca_certificate = " << tls.CaCertPath << "\n";
  // The same server without the authority named: the certificate then has no trusted issuer, while
  // the rest of the case is unchanged.
  std::ofstream(certs / "no-wgetrc") << "\n";

  struct Case {
    std::string path;
    bool trusted;
    bool runs;
  };
  // The first row is the control: the same script, server and certificate succeed, so the failure
  // in each later row comes from the one thing it changes.
  const Case cases[] = {
      {"engine.sh", true, true},
      {"to-http", true, false},
      {"engine.sh", false, false},
      {"missing", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.trusted ? "" : " untrusted"));
    SetUp();
    // Set after SetUp, which makes the guest anew, and before the run. Trust is chosen through the
    // environment, so the command under test stays the same in each case.
    guest_->Shelled("f=$(mktemp)",
                    {"WGETRC=" + (certs / (c.trusted ? "wgetrc" : "no-wgetrc")).string(),
                     "HOME=" + (dir_ / "machine").string()});
    engine::Options e = Engine();
    e.InstallURL = "https://" + server.Addr() + "/" + c.path;
    auto p = Detect("ID=rancheros\n");
    ASSERT_NE(p, nullptr);
    auto run = p->Provision({}, Auth(), e);
    // Checked before the run's own result, so a script that ran is reported even if the run then
    // failed.
    EXPECT_EQ(fs::exists(guest_->Root() / "ran"), c.runs);
    if (c.runs) {
      ASSERT_TRUE(run) << run.error().Text();
      EXPECT_EQ(ReadFile(guest_->Root() / "ran"), "ran\n");
    } else {
      ASSERT_FALSE(run);
      EXPECT_THAT(run.error().Text(), ::testing::StartsWith("error selecting docker: ("));
    }
  }
}

// Both disc-image systems upgrade by a new image in the machine's directory,
// between a stop and a start that are each waited for.
TEST_F(OtherMembersTest, DiscImageUpgradesReplaceTheMachinesImage) {
  ::setenv("MACHINE_STORAGE_PATH", (dir_ / "store").c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  // Init comes after the variable is set, so that the store used is the one in the test's folder.
  // The end of the test repeats the pair with the variable removed, which keeps later tests off
  // this folder.
  cwkdirs::Init();
  const fs::path machine_iso = dir_ / "store/machines/node-1/boot2docker.iso";
  const fs::path cached = dir_ / "store/cache/boot2docker.iso";
  fs::create_directories(cached.parent_path());
  fs::create_directories(machine_iso.parent_path());
  // The cached image has a text of its own, so the test can tell whether an upgrade used or
  // replaced it.
  std::ofstream(cached) << "cached boot2docker image";

  // Boot2Docker: the image at the driver's own address.
  std::ofstream(dir_ / "b2d.iso") << "new boot2docker image";
  driver_.image_url = (dir_ / "b2d.iso").string();
  auto b2d = Detect("ID=boot2docker\n");
  ASSERT_NE(b2d, nullptr);
  auto b2d_up = b2d->Package("docker", PackageAction::kUpgrade);
  ASSERT_TRUE(b2d_up) << b2d_up.error().Text();
  EXPECT_EQ(ReadFile(machine_iso), "new boot2docker image");
  // Exactly one stop followed by one start: the image is replaced while the machine is down.
  EXPECT_EQ(driver_.calls, (std::vector<std::string>{"stop", "start"}));
  EXPECT_EQ(*driver_.machine_state, state::State::kRunning);

  // RancherOS on VirtualBox: the release list's current image, straight into
  // the machine's directory; the shared cache keeps its Boot2Docker image.
  fs::create_directories(dir_ / "dl/v1.5.6");
  std::ofstream(dir_ / "dl/v1.5.6/machine-rancheros.iso") << "rancheros image";
  int port = ServeForever("available:\ncurrent: rancher/os:v1.5.6\n");
  driver_.name = "virtualbox";
  // The Boot2Docker upgrade above left its stop and start here; cleared, the list shows only those
  // of RancherOS.
  driver_.calls.clear();
  auto p = Detect("ID=rancheros\n");
  ASSERT_NE(p, nullptr);
  auto& rancher = dynamic_cast<RancherProvisioner&>(*p);
  rancher.ReleasesURL = fmt::format("http://127.0.0.1:{}/releases.yml", port);
  // The version and file name are appended directly, so the closing slash is needed to reach
  // dl/v1.5.6/machine-rancheros.iso.
  rancher.ISOBase = (dir_ / "dl").string() + "/";
  auto up = p->Package("docker", PackageAction::kUpgrade);
  ASSERT_TRUE(up) << up.error().Text();
  // The file still held the Boot2Docker image from the first upgrade, so this also shows that an
  // existing image is overwritten.
  EXPECT_EQ(ReadFile(machine_iso), "rancheros image");
  EXPECT_EQ(ReadFile(cached), "cached boot2docker image");
  EXPECT_EQ(driver_.calls, (std::vector<std::string>{"stop", "start"}));
  // The guest was not replaced between the two upgrades, so the empty list covers both: they work
  // through the driver and the host's files alone.
  EXPECT_THAT(guest_->Commands(), IsEmpty());
  ::unsetenv("MACHINE_STORAGE_PATH");  // NOLINT(concurrency-mt-unsafe)
  cwkdirs::Init();
}

TEST(RancherISOURL, TheThirdFieldOfTheFirstCurrentLine) {
  const std::string base = "https://images.example/releases/download/";
  // Fields are separated by colons: "current: rancher/os:v1.5.6:extra" has v1.5.6 as its third and
  // ignores the fourth. A later current line does not count. The field is escaped as one path
  // segment, so the slashes in "v1/../x y" become %2F and cannot lead to another directory.
  const std::pair<const char*, const char*> cases[] = {
      {"available:\ncurrent: rancher/os:v1.5.6\ncurrent: rancher/os:v0.1\n",
       "https://images.example/releases/download/v1.5.6/machine-rancheros.iso"},
      {"current: rancher/os:v1.5.6:extra\n",
       "https://images.example/releases/download/v1.5.6/machine-rancheros.iso"},
      {"current: a:v1/../x y\n",
       "https://images.example/releases/download/v1%2F..%2Fx%20y/machine-rancheros.iso"},
      // A list with CRLF line ends: the carriage return is the line end's.
      {"available:\r\ncurrent: rancher/os:v1.5.6\r\ncurrent: rancher/os:v0.1\r\n",
       "https://images.example/releases/download/v1.5.6/machine-rancheros.iso"},
      {"current: rancher/os:v1.5.6\r\n",
       "https://images.example/releases/download/v1.5.6/machine-rancheros.iso"},
  };
  for (const auto& [list, want] : cases) {
    auto url = RancherISOURL(list, base);
    ASSERT_TRUE(url) << list;
    EXPECT_EQ(*url, want);
  }
  // Each list lacks a usable line in its own way: no text, another key, only two fields, and
  // "current:" without the blank after it, which is not taken although a third field is there.
  for (const char* list : {"", "latest: x:v1\n", "current: nocolon\n", "current:x:y:z\n"}) {
    auto url = RancherISOURL(list, base);
    ASSERT_FALSE(url) << list;
    EXPECT_EQ(url.error().Text(), "Failed to find current version");
  }
}

}  // namespace
}  // namespace castwick::provision

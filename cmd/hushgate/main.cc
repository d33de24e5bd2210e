// hushgate: pauses the cluster after an idle interval and wakes it on the
// next request to port 8080.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <malloc.h>

#include "cmd/hushgate/daemon.h"
#include "cmd/hushgate/machine.h"
#include "cmd/hushgate/tables.h"
#include "platform/flags/flags.h"
#include "platform/httpserver/server.h"
#include "platform/io/fd.h"
#include "platform/log/log.h"
#include "platform/process/spawn.h"
#include "settings.h"

int main(int argc, char** argv) {
  // Started with a standard stream closed, the descriptors opened next would
  // take its number, and the banner and log lines would be written into them.
  // With no stream to say so on, there is nothing else to do.
  if (!platform::io::OpenClosedStandardStreams()) return 1;
  // A freed large buffer goes back to the system at once: without a fixed
  // threshold the C library raises it after the first free, and the heads of
  // large requests would stay in the heap after their connections closed.
  (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  hushgate::BuildTables();

  // A client that hangs up must not end the daemon; children still start
  // with the default disposition. Setting it fails only for a bad signal number.
  (void)std::signal(SIGPIPE, SIG_IGN);
  // A parent that ignores SIGCHLD passes that on, and the kernel would then
  // reap every command before it is waited for: its status would be lost.
  (void)std::signal(SIGCHLD, SIG_DFL);

  std::string runtime = "docker";
  std::chrono::nanoseconds interval = std::chrono::minutes(1);
  platform::flags::FlagSet flags(argc > 0 ? argv[0] : "hushgate");
  flags.String("container-runtime", &runtime, "Container runtime to use for (un)pausing");
  flags.Duration("interval", &interval, "Interval of inactivity for pause to occur",
                 /*positive=*/true);
  std::string err;
  switch (flags.Parse(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), err)) {
    case platform::flags::ParseOutcome::kOk:
      break;
    // Nothing is left to tell when standard error cannot be written.
    case platform::flags::ParseOutcome::kHelp:
      (void)std::fputs(err.c_str(), stderr);
      return 0;
    case platform::flags::ParseOutcome::kError:
      (void)std::fputs(err.c_str(), stderr);
      return 2;
  }

  // Every connection is a descriptor; the commands the daemon runs get the
  // limit it was started with back. A limit that cannot be raised leaves the
  // server with fewer connections, which it handles.
  if (auto raised = platform::process::RaiseDescriptorLimit(); !raised) {
    platform::log::Warning("descriptor limit: {}", raised.error().Text());
  }

  hushgate::Daemon daemon(
      interval,
      hushgate::Hooks{[&runtime] { return hushgate::NewLocalMachine(runtime); }, hushgate::Fatal});
  // The ticker counts from before the start-up check.
  daemon.StartTicker();
  daemon.AlreadyPaused();
  daemon.StartLoop();

  // The banner is for whoever watches; a closed standard output must not
  // keep the daemon from serving.
  (void)std::printf("Starting hushgate server %s at port 8080 \n", settings::kVersion);
  (void)std::fflush(stdout);
  auto served = platform::httpserver::ListenAndServe(
      "0.0.0.0", 8080,
      [&daemon](const platform::httpserver::Request&, platform::httpserver::Reply reply) {
        daemon.Request([reply = std::move(reply)] { reply("allow"); });
      });
  platform::log::Fatal(served ? "http: server stopped" : served.error().Text());
}

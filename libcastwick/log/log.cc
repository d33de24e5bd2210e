#include "libcastwick/log/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <re2/re2.h>

#include "platform/io/fd.h"

namespace castwick::log {
namespace {

// A PEM block from its begin line to the first end line after it, so that
// the text between two blocks (the file a command writes a key to, say)
// stays in the log. Without an end line (output cut short) the rest of the
// text is taken: half a key is still a secret.
constexpr char kPEMPattern[] = "(?s)-----BEGIN [A-Z0-9 ]+-----(?:.*?-----END [A-Z0-9 ]+-----|.*)";

MachineLogger* logger = nullptr;

// Built on first use, so that masking works also for a caller before Init.
const RE2& PEMPattern() {
  static const RE2* pattern = new RE2(kPEMPattern);
  return *pattern;
}

}  // namespace

std::string MaskPEM(std::string_view text) {
  if (text.find("-----BEGIN ") == std::string_view::npos) return std::string(text);
  std::string out(text);
  RE2::GlobalReplace(&out, PEMPattern(), kMaskMarker);
  return out;
}

std::vector<std::string> HistoryRecorder::History() const {
  std::lock_guard lock(mu_);
  return records_;
}

void HistoryRecorder::Append(std::string line) {
  std::lock_guard lock(mu_);
  records_.push_back(std::move(line));
}

FmtMachineLogger::FmtMachineLogger(platform::io::Writer* out, platform::io::Writer* err,
                                   std::shared_ptr<HistoryRecorder> history)
    : out_(out), err_(err), history_(std::move(history)) {}

void FmtMachineLogger::Log(Level level, std::string_view recorded, std::string_view written) {
  history_->Append(MaskPEM(recorded));
  platform::io::Writer* w = nullptr;
  {
    std::lock_guard lock(mu_);
    switch (level) {
      case Level::kDebug:
        if (debug_) w = err_;
        break;
      case Level::kError:
        w = err_;
        break;
      case Level::kInfo:
      case Level::kWarn:
        w = out_;
        break;
    }
  }
  if (w == nullptr) return;
  std::string line = MaskPEM(written);
  line.push_back('\n');
  (void)w->Write(line);
}

void FmtMachineLogger::SetDebug(bool debug) {
  std::lock_guard lock(mu_);
  debug_ = debug;
}
void FmtMachineLogger::SetErrWriter(platform::io::Writer* w) {
  std::lock_guard lock(mu_);
  err_ = w;
}
void FmtMachineLogger::SetOutWriter(platform::io::Writer* w) {
  std::lock_guard lock(mu_);
  out_ = w;
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    const RE2& re = PEMPattern();
    if (!re.ok()) {
      (void)std::fprintf(stderr, "machine log: bad masking pattern: %s\n", re.error().c_str());
      std::exit(1);
    }
    // Process-lifetime objects: the logger is used until exit, also by threads
    // that outlive main's locals.
    static platform::io::FdWriter out(1);
    static platform::io::FdWriter err(2);
    logger = new FmtMachineLogger(&out, &err, std::make_shared<HistoryRecorder>());
  });
}

MachineLogger& Logger() {
  Init();
  return *logger;
}

}  // namespace castwick::log

/*
 * Turns console happenings into event records, encodes each as one line of JSON and delivers it by
 * one of two routes. Printing writes to the configured output on the caller's thread and, for some
 * kinds, copies the same line to the event file. Recording skips the output and hands the record
 * to a detached thread that writes the file. Both routes share one process-wide state, whose lock
 * is held to copy or change settings but not during a write. Call WaitForRecords before the
 * process ends, or events still being recorded can be lost.
 */
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "pkg/lindmoor/out/register/register.h"
#include "platform/io/fd.h"
#include "platform/log/log.h"
#include "platform/text/trim.h"
#include "settings.h"

namespace lindmoor::out::register_ {
namespace log = platform::log;
namespace {

std::string Trim(std::string_view s) { return std::string(platform::text::TrimSpace(s)); }

// An open event file; closed when the last task that writes to it is done.
class EventFile {
 public:
  explicit EventFile(platform::io::Fd fd) : fd_(std::move(fd)) {}

  // Returns only after the line has been flushed to disk, so a caller on the printing route waits
  // for that. Faults are logged and not reported, and a failed write skips the flush.
  void Store(const std::string& json) {
    std::lock_guard<std::mutex> lock(mu_);  // one whole line at a time
    if (auto st = platform::io::WriteAll(fd_.Get(), json + "\n"); !st) {
      log::Warning("even file flush failed: {}", st.error());
      return;
    }
    if (::fsync(fd_.Get()) != 0) {
      log::Warning("even file flush failed: {}", platform::ErrnoText(errno));
    }
  }

 private:
  // Separate from the state's lock, so a slow disk holds up other writers of this file but not
  // changes of settings.
  std::mutex mu_;
  platform::io::Fd fd_;
};

// Never destroyed: recording tasks may still run while the process ends.
struct State {
  // Guards every field below except `started`, which is atomic.
  std::mutex mu;
  std::shared_ptr<platform::io::Writer> output;
  std::shared_ptr<EventFile> event_file;
  std::function<std::string()> uuid;
  std::condition_variable idle;
  // Recording tasks not yet finished; `idle` is signalled when it returns to zero.
  int pending = 0;
  std::atomic<int> started{0};
};

State& S() {
  static auto* s = new State();
  return *s;
}

std::string NewID() {
  std::function<std::string()> source;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // Copies the source so that it runs without the lock; one that called back into these settings
    // would otherwise deadlock.
    source = S().uuid;
  }
  return source ? source() : RandomID();
}

// An indent of -1 puts the whole object on one line, which the one-event-a-line format depends on.
// Each call draws a new id, so encoding a record twice gives two different events.
std::string Encode(const Log& l) {
  // Texts that are not UTF-8 are carried with replacement characters rather
  // than losing the event.
  return CloudEvent(l).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The returned reference keeps the file open for its holder, even if CloseEventFile runs
// meanwhile. Null means that nothing is being recorded.
std::shared_ptr<EventFile> OpenFile() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().event_file;
}

void PrintAndMaybeRecord(const Log& l, bool record) {
  // Encoded once, so the printed line and its copy in the file carry the same id.
  std::string json = Encode(l);
  std::shared_ptr<platform::io::Writer> out;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    out = S().output;
  }
  if (out == nullptr) out = std::make_shared<platform::io::FdWriter>(STDOUT_FILENO);
  if (auto r = out->Write(json + "\n"); !r) log::Error("error writing event: {}", r.error());
  if (record) {
    if (auto file = OpenFile()) file->Store(json);
  }
}

void Record(Log l) {
  // The file is fixed here, before the thread starts: an event goes to the file that was open when
  // it was recorded, even if another replaces it.
  std::shared_ptr<EventFile> file = OpenFile();
  if (file == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // Counted before the thread exists, so a WaitForRecords that follows at once cannot miss it.
    S().pending++;
  }
  S().started++;
  // Tasks run independently, so events may reach the file in another order than they were
  // recorded.
  std::thread([file = std::move(file), l = std::move(l)] {
    file->Store(Encode(l));  // a new event, with an id of its own
    std::lock_guard<std::mutex> lock(S().mu);
    // With two tasks pending the first to finish leaves 1 and wakes nobody; the second leaves 0
    // and wakes the waiters.
    if (--S().pending == 0) S().idle.notify_all();
  }).detach();
}

}  // namespace

std::string Log::Type() const {
  std::string ns = settings::kEventNamespace;
  switch (kind) {
    case EventKind::kStep:
      return ns + ".step";
    case EventKind::kDownload:
      return ns + ".download";
    case EventKind::kDownloadProgress:
      return ns + ".download.progress";
    case EventKind::kInfo:
      return ns + ".info";
    case EventKind::kError:
      return ns + ".error";
  }
  // Reached only by a value outside the enumeration.
  return ns;
}

Log NewStep(std::string_view message) {
  return Log{EventKind::kStep,
             {{"totalsteps", Reg().TotalSteps()},
              {"currentstep", Reg().CurrentStep()},
              {"message", Trim(message)},
              {"name", Reg().Current()}}};
}

Log NewDownload(std::string_view artifact) {
  return Log{EventKind::kDownload,
             {{"totalsteps", Reg().TotalSteps()},
              {"currentstep", Reg().CurrentStep()},
              {"artifact", std::string(artifact)}}};
}

Log NewDownloadProgress(std::string_view artifact, std::string_view progress) {
  return Log{EventKind::kDownloadProgress,
             {{"totalsteps", Reg().TotalSteps()},
              {"currentstep", Reg().CurrentStep()},
              {"progress", std::string(progress)},
              {"artifact", std::string(artifact)}}};
}

Log NewInfo(std::string_view message) {
  return Log{EventKind::kInfo, {{"message", Trim(message)}}};
}

Log NewError(std::string_view text) { return Log{EventKind::kError, {{"message", Trim(text)}}}; }

Log NewErrorExitCode(std::string_view text, int exit_code,
                     const std::vector<std::map<std::string, std::string>>& maps) {
  Log l{EventKind::kError, {{"message", Trim(text)}, {"exitcode", std::to_string(exit_code)}}};
  for (const auto& m : maps) {
    // Assignment, not insertion, so later maps win: a "message" entry of "b " replaces the trimmed
    // text above with "b".
    for (const auto& [k, v] : m) l.data[k] = Trim(v);
  }
  return l;
}

nlohmann::ordered_json CloudEvent(const Log& l) {
  // The ordered type keeps the keys in the order assigned here; a plain json object would sort
  // them.
  nlohmann::ordered_json e;
  e["specversion"] = "1.0";
  e["id"] = NewID();
  e["source"] = settings::kDocsSite;
  e["type"] = l.Type();
  e["datacontenttype"] = "application/json";
  e["data"] = l.data;
  return e;
}

void PrintStep(std::string_view message) { PrintAndMaybeRecord(NewStep(message), true); }
// The record is built on the calling thread, so it holds the step current at this moment, even if
// the file is written after the flow has moved on. The check avoids building it when no file is
// open.
void RecordStep(std::string_view message) {
  if (OpenFile() != nullptr) Record(NewStep(message));
}
void PrintInfo(std::string_view message) { PrintAndMaybeRecord(NewInfo(message), false); }
void PrintDownload(std::string_view artifact) { PrintAndMaybeRecord(NewDownload(artifact), true); }
// Like PrintInfo, printed but never copied to the event file.
void PrintDownloadProgress(std::string_view artifact, std::string_view progress) {
  PrintAndMaybeRecord(NewDownloadProgress(artifact, progress), false);
}
void PrintError(std::string_view text) { PrintAndMaybeRecord(NewError(text), true); }
void RecordError(std::string_view text) {
  if (OpenFile() != nullptr) Record(NewError(text));
}
void PrintErrorExitCode(std::string_view text, int exit_code,
                        const std::vector<std::map<std::string, std::string>>& maps) {
  PrintAndMaybeRecord(NewErrorExitCode(text, exit_code, maps), true);
}

void SetOutput(std::shared_ptr<platform::io::Writer> w) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().output = std::move(w);
}

// The file is opened before the lock is taken, and a failure returns early, leaving any earlier
// event file in use. Close-on-exec keeps the descriptor from programs the tool starts.
platform::Status OpenEventFile(const std::string& path) {
  platform::io::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return platform::ErrnoError("open " + path, errno);
  auto file = std::make_shared<EventFile>(std::move(fd));
  std::lock_guard<std::mutex> lock(S().mu);
  S().event_file = std::move(file);
  return platform::Ok();
}

// Drops only the shared reference; the descriptor closes once the tasks still writing to it are
// done.
void CloseEventFile() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().event_file.reset();
}

void SetUUIDSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().uuid = std::move(source);
}

std::string RandomID() {
  try {
    // One generator per thread, so ids can be drawn concurrently without a lock.
    thread_local boost::uuids::random_generator gen;
    return boost::uuids::to_string(gen());
  } catch (const std::exception& e) {
    // The system's entropy source failed; nothing can go on safely.
    log::Fatal(std::string("random id: ") + e.what());
  }
}

// Returns at once when nothing is pending. Tasks started during the wait extend it, since the
// count has to be zero on waking.
void WaitForRecords() {
  std::unique_lock<std::mutex> lock(S().mu);
  S().idle.wait(lock, [] { return S().pending == 0; });
}

int RecordTasksStarted() { return S().started.load(); }

}  // namespace lindmoor::out::register_

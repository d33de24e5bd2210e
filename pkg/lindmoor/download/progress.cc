/*
 * Wraps a download's target stream so that the bytes passing through are shown as a terminal bar
 * or as JSON events. TrackProgress builds the wrapper, the transfer writes into it, and destroying
 * the wrapper ends the display. The wrappers keep references to the tracker and the inner stream,
 * so both must outlive them.
 */
#include "platform/term/progress.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "pkg/lindmoor/download/download.h"
#include "pkg/lindmoor/out/out.h"
#include "pkg/lindmoor/out/register/register.h"
#include "platform/clock/clock.h"

namespace lindmoor::download {

// The stream of one transfer on the terminal bar.
class BarStream : public platform::io::Writer {
 public:
  BarStream(progressBar& tracker, std::unique_ptr<platform::term::ProgressBar> bar,
            platform::io::Writer& inner)
      : tracker_(tracker), bar_(std::move(bar)), through_(inner, *bar_) {}
  ~BarStream() override {
    std::lock_guard lock(tracker_.lock_);
    bar_->Finish();
  }
  platform::Result<size_t> Write(std::string_view data) override { return through_.Write(data); }

 private:
  progressBar& tracker_;
  // Declared before through_, which is built from *bar_ and so needs it to exist first.
  std::unique_ptr<platform::term::ProgressBar> bar_;
  platform::term::ProgressWriter through_;
};

// The stream of one transfer as download-progress events.
class JSONStream : public platform::io::Writer {
 public:
  JSONStream(jsonOutput& tracker, std::string artifact, int64_t current, int64_t total,
             platform::io::Writer& inner)
      : tracker_(tracker),
        artifact_(std::move(artifact)),
        current_(current),
        total_(total),
        inner_(inner),
        time_(platform::clock::Get().Now()) {}
  ~JSONStream() override { std::lock_guard lock(tracker_.lock_); }

  platform::Result<size_t> Write(std::string_view data) override {
    // A failed write returns here, before the count changes; only bytes the inner stream accepted
    // are counted.
    TRY(size_t n, inner_.Write(data));
    current_ += static_cast<int64_t>(n);
    // With an unknown total the fraction is infinite: the events say so
    // rather than make up a share.
    double fraction = static_cast<double>(current_) / static_cast<double>(total_);
    auto now = platform::clock::Get().Now();
    // The clock starts when the stream is made, so a transfer finished within a second sends just
    // its final event. With 3 of 4 bytes after two seconds the event says 0.75; the fourth byte
    // sends 1 without waiting.
    if (now - time_ > std::chrono::seconds(1) || fraction == 1.0) {
      out::register_::PrintDownloadProgress(artifact_, fmt::format("{}", fraction));
      time_ = now;
    }
    return n;
  }

 private:
  jsonOutput& tracker_;
  std::string artifact_;
  int64_t current_;
  int64_t total_;
  platform::io::Writer& inner_;
  platform::clock::TimePoint time_;
};

namespace {

// Writes to the process's standard output.
class StdoutWriter : public platform::io::Writer {
 public:
  platform::Result<size_t> Write(std::string_view data) override {
    // Looks the stream up at each write instead of keeping it.
    return out::Stdout()->Write(data);
  }
};

}  // namespace

void progressBar::SetOutput(std::shared_ptr<platform::io::Writer> out) {
  std::lock_guard lock(lock_);
  out_ = std::move(out);
}

std::unique_ptr<platform::io::Writer> progressBar::TrackProgress(std::string_view source,
                                                                 int64_t current, int64_t total,
                                                                 platform::io::Writer& stream) {
  // Covers the choice of output and the setup of the bar; it is released on return and not held
  // during the transfer.
  std::lock_guard lock(lock_);
  std::shared_ptr<platform::io::Writer> out = out_ ? out_ : std::make_shared<StdoutWriter>();
  auto bar = std::make_unique<platform::term::ProgressBar>(total, std::move(out));
  // The query that names the checksum file is no part of the name shown.
  std::string_view path = source.substr(0, source.find('?'));
  std::string name = std::filesystem::path(path).filename().string();
  // At most 30 characters are shown: 27 of the name and three dots.
  if (name.size() > 27) name = name.substr(0, 27) + "...";
  bar->SetPrefix("    > " + name + ": ");
  // A resumed transfer starts the bar at the bytes already present.
  bar->SetCurrent(current);
  bar->SetWidth(79);
  return std::make_unique<BarStream>(*this, std::move(bar), stream);
}

std::unique_ptr<platform::io::Writer> jsonOutput::TrackProgress(std::string_view source,
                                                                int64_t current, int64_t total,
                                                                platform::io::Writer& stream) {
  std::lock_guard lock(lock_);
  // The opening event goes out before the stream exists, so it precedes the progress events of
  // this transfer.
  out::register_::PrintDownload(source);
  return std::make_unique<JSONStream>(*this, std::string(source), current, total, stream);
}

progressBar& DefaultProgressBar() {
  // Never freed, so a stream destroyed late at exit still finds its tracker's lock.
  static progressBar* bar = new progressBar();
  return *bar;
}

jsonOutput& DefaultJSONOutput() {
  static jsonOutput* json = new jsonOutput();
  return *json;
}

}  // namespace lindmoor::download

/*
 * Runs a server as a child process and turns its piped output into lines, from which it picks the
 * announced socket path and the latest error lines. Bytes go from read_some() through the splitter
 * of their stream to take_line(), which records what matters under mutex_ and hands the line on.
 * One thread at a time does this reading: the caller's inside wait_for_socket(), or reader_ once
 * follow() has started it, in which case wait_for_socket() sleeps on changed_ instead.
 */
#include "session/server_launcher.h"

namespace vantorel::session {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kServing = "Serving on ";
// The longest a wait goes without looking at its stop flag, and the reader thread at its end.
constexpr Millis kSlice{250};

ChildSpec server_spec(const std::filesystem::path& binary, const std::vector<std::string>& args,
                      const LaunchOptions& options) {
  ChildSpec spec{.argv = {binary.string()}, .work_dir = options.work_dir, .in = Redirect::null(),
                 .out = Redirect::pipe(), .err = Redirect::pipe(), .own_group = options.own_group};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  return spec;
}

}  // namespace

std::vector<std::string> server_arguments(int width, int height, const std::filesystem::path& scene,
                                          const std::filesystem::path& data_dir, const std::filesystem::path& tmp_dir) {
  return {std::to_string(width), std::to_string(height), scene.string(), data_dir.string(), tmp_dir.string()};
}

// Members are initialised in the order the class declares them, so options_ must stay ahead of
// child_, and child_ ahead of pipes_: the child is started from the stored options, and its pipes
// exist only after that.
ServerLauncher::ServerLauncher(const std::filesystem::path& binary, const std::vector<std::string>& args,
                               LaunchOptions options)
    : options_(std::move(options)),
      child_(server_spec(binary, args, options_)),
      pipes_(child_.take_pipe(1), child_.take_pipe(2)),
      out_lines_(options_.max_line),
      err_lines_(options_.max_line) {}

ServerLauncher::~ServerLauncher() {
  try {
    if (options_.stop_grace.count() > 0) child_.stop(options_.stop_grace);
  } catch (const std::exception&) {
    // killed below
  }
  // The kill comes before the join so that the output can end. quit_ also ends the reader's loop
  // after its current slice should the pipes stay open, and the join is required because
  // destroying a joinable std::thread terminates the program.
  child_.kill();
  quit_ = true;
  if (reader_.joinable()) reader_.join();
}

std::filesystem::path ServerLauncher::wait_for_socket(Millis timeout, const LineHandler& lines,
                                                      const std::atomic<bool>* stop) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    bool ended = false;
    {
      const std::lock_guard lock(mutex_);
      // The path is looked at before the end of output, so a server that announced its socket and
      // then ended still yields the path.
      if (!socket_.empty()) return socket_;
      ended = output_ended_;
    }
    if (stop && *stop) throw WaitStopped();
    const auto left = std::chrono::duration_cast<Millis>(end - Clock::now());
    if (ended || left.count() <= 0) throw std::runtime_error(start_failure(timeout, ended));
    // With a timeout of 600 ms the waits last at most 250, 250 and about 100 ms, with the stop
    // flag looked at before each.
    const Millis slice = std::min(left, kSlice);
    if (reader_.joinable()) {
      std::unique_lock lock(mutex_);
      // The predicate is tested under the lock before sleeping, so a change made since the check
      // above is not missed.
      changed_.wait_for(lock, slice, [&] { return !socket_.empty() || output_ended_; });
    } else {
      read_some(slice, lines);
    }
  }
}

void ServerLauncher::follow(LineHandler lines, std::function<void()> ended) {
  // Call this once: assigning to a std::thread that is still joinable terminates the program.
  reader_ = std::thread([this, lines = std::move(lines), ended = std::move(ended)] {
    while (!quit_ && read_some(kSlice, lines)) {
    }
    if (ended) ended();
  });
}

bool ServerLauncher::wait_output_end(Millis timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return output_ended_; });
}

bool ServerLauncher::read_some(Millis timeout, const LineHandler& lines) {
  const bool open = pipes_.pump(timeout, [&](Stream s, std::string_view bytes) {
    splitter(s).feed(bytes, [&](std::string line) { take_line(s, std::move(line), lines); });
  });
  // A stream that has closed may leave a last line without a line end in its splitter. It is
  // handed on before output_ended_ is set, so a waiter never sees the end without that line's
  // effect.
  for (const Stream s : {Stream::out, Stream::err}) {
    if (pipes_.fd(s) >= 0) continue;
    if (auto rest = splitter(s).finish()) take_line(s, std::move(*rest), lines);
  }
  if (!open) {
    const std::lock_guard lock(mutex_);
    output_ended_ = true;
    changed_.notify_all();
  }
  return open;
}

void ServerLauncher::take_line(Stream stream, std::string line, const LineHandler& lines) {
  {
    const std::lock_guard lock(mutex_);
    // Only standard output counts, and the first path found is kept. "Serving on /tmp/a.sock"
    // loses its first 11 characters and leaves "/tmp/a.sock".
    if (stream == Stream::out && socket_.empty() && line.starts_with(kServing)) {
      socket_ = line.substr(kServing.size());
      changed_.notify_all();
    }
    if (stream == Stream::err) {
      errors_.push_back(line);
      if (errors_.size() > options_.kept_errors) errors_.pop_front();
    }
  }
  // Called with mutex_ released, so a handler may use socket() or last_errors(), which lock it
  // themselves.
  if (lines) lines(stream, std::move(line));
}

std::string ServerLauncher::start_failure(Millis timeout, bool ended) const {
  std::string why = ended ? "ended before it announced its socket"
                          : "did not announce its socket within " + std::to_string(timeout.count()) + " ms";
  // last_errors() locks mutex_, so the caller must not hold it here.
  for (const std::string& e : last_errors()) why += "\n  " + e;
  return "the server " + why;
}

std::filesystem::path ServerLauncher::socket() const {
  const std::lock_guard lock(mutex_);
  return socket_;
}

std::vector<std::string> ServerLauncher::last_errors() const {
  const std::lock_guard lock(mutex_);
  return {errors_.begin(), errors_.end()};
}

std::string ServerLauncher::stop(Millis grace) { return describe_exit(child_.stop(grace)); }

std::string describe_exit(const ExitStatus& status) { return "the server " + status.text(); }

}  // namespace vantorel::session

/*
 * Collects a child's output in strings shared between a filling thread and the waiting test, under
 * one mutex and one condition variable. The filling thread is the reader started here for a
 * program, or the launcher's own for a server; both go through Output::add and finish with
 * Output::end, which also wakes waiters whose text never came.
 */
#include "support/process.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace vantorel::test {
namespace {

// After the exit, what the child wrote may still sit in the pipes; the reader drains them at
// once unless a process the child started keeps them open.
constexpr Millis kOutputEndWait{2'000};

session::ChildSpec program_spec(const std::filesystem::path& binary, const std::vector<std::string>& args,
                                const std::filesystem::path& work_dir) {
  session::ChildSpec spec{.argv = {binary.string()}, .work_dir = work_dir, .in = session::Redirect::pipe(),
                          .out = session::Redirect::pipe(), .err = session::Redirect::pipe(), .own_group = false};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  return spec;
}

}  // namespace

void Process::Output::add(session::Stream stream, std::string_view text) {
  {
    const std::lock_guard lock(mutex);
    (stream == session::Stream::out ? out : err) += text;
  }
  changed.notify_all();
}

// The flag is set under the mutex; otherwise a waiter between testing its condition and going to
// sleep could miss the notification.
void Process::Output::end() {
  {
    const std::lock_guard lock(mutex);
    ended = true;
  }
  changed.notify_all();
}

Process::Process(const std::filesystem::path& binary, const std::vector<std::string>& args,
                 const std::filesystem::path& work_dir, std::string stdin_text)
    : own_(std::make_unique<session::ChildProcess>(program_spec(binary, args, work_dir))), child_(own_.get()) {
  session::ChildPipes pipes(child_->take_pipe(1), child_->take_pipe(2), child_->take_pipe(0), std::move(stdin_text));
  reader_ = std::thread(&Process::drain, this, std::move(pipes));
}

Process::Process(std::unique_ptr<session::ServerLauncher> launcher)
    : launcher_(std::move(launcher)), child_(&launcher_->process()) {
  launcher_->follow([this](session::Stream stream, std::string line) { output_.add(stream, line.append("\n")); },
                  [this] { output_.end(); });
}

// The kill comes first, because the reader waits without a time limit and would keep the join
// waiting while the child runs.
Process::~Process() {
  if (own_) own_->kill();
  if (reader_.joinable()) reader_.join();
  launcher_.reset();  // ends its thread while output_ is still there
}

void Process::drain(session::ChildPipes pipes) {
  // A child that exits before reading its input makes the write fail with EPIPE instead of
  // signalling the whole test program.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // The mask belongs to this thread alone, and SIGPIPE from a write goes to the writing thread, so
  // the other threads need no change.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  while (pipes.pump(Millis(-1), [this](session::Stream s, std::string_view bytes) { output_.add(s, bytes); })) {
  }
  output_.end();
}

std::optional<int> Process::wait_exit(Millis timeout) {
  const std::optional<session::ExitStatus> status = child_->wait_exit(timeout);
  if (!status) return std::nullopt;
  // The wait is bounded, so a process that holds the pipes open after the child's exit delays the
  // status but cannot withhold it.
  wait_output_end(kOutputEndWait);
  return status->code();
}

void Process::wait_output_end(Millis timeout) const {
  std::unique_lock lock(output_.mutex);
  output_.changed.wait_for(lock, timeout, [&] { return output_.ended; });
}

std::string Process::stdout_text() const {
  std::lock_guard lock(output_.mutex);
  return output_.out;
}

std::string Process::stderr_text() const {
  std::lock_guard lock(output_.mutex);
  return output_.err;
}

// The predicate runs with the mutex held, so it must not call back into this Process, whose text
// getters take the same lock. It is asked once more after the wait, because the output may have
// ended with the awaited text in place.
bool Process::wait_stdout(const std::function<bool(const std::string&)>& done, Millis timeout) const {
  std::unique_lock lock(output_.mutex);
  output_.changed.wait_for(lock, timeout, [&] { return done(output_.out) || output_.ended; });
  return done(output_.out);
}

bool Process::wait_stdout_contains(std::string_view text, Millis timeout) const {
  return wait_stdout([text](const std::string& out) { return out.find(text) != std::string::npos; }, timeout);
}

double Process::cpu_seconds() const {
  std::ifstream in("/proc/" + std::to_string(pid()) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or parentheses, so fields
  // are counted from the last one.
  const auto paren = text.rfind(')');
  if (paren == std::string::npos) throw std::runtime_error("cannot read /proc/" + std::to_string(pid()) + "/stat");
  std::istringstream fields(text.substr(paren + 2));  // field 3 (state) onwards
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  // At 100 ticks a second, 150 user and 50 system ticks make 2.0 seconds.
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace vantorel::test

#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vantorel::test {
namespace {

using net::UniqueFd;

// After the exit, what the child wrote may still sit in the pipes; the reader drains them at
// once unless a process the child started keeps them open.
constexpr Millis kOutputEndWait{2'000};

struct Pipe {
  UniqueFd read, write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Moves what one read brings into `text`; false at end of file.
bool read_into(int fd, std::string& text, std::mutex& mutex) {
  char chunk[65536];
  ssize_t n = 0;
  do {
    n = ::read(fd, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  std::lock_guard lock(mutex);
  text.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Writes what the pipe takes now; closes it when everything is written or the child stopped reading.
void write_some(UniqueFd& fd, std::string_view& pending) {
  const ssize_t n = ::write(fd.get(), pending.data(), pending.size());
  if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
  if (pending.empty() || (n < 0 && errno != EINTR && errno != EAGAIN)) fd.reset();
}

}  // namespace

Process::Process(const std::filesystem::path& binary, const std::vector<std::string>& args,
                 const std::filesystem::path& work_dir, std::string stdin_text) {
  Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();
  SpawnActions actions;
  ::posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
  ::posix_spawn_file_actions_addchdir_np(actions.get(), work_dir.c_str());

  std::vector<std::string> argv_text{binary.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const int error = ::posix_spawn(&pid_, binary.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (error != 0) throw std::runtime_error("cannot start " + binary.string() + ": " + std::strerror(error));
  ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
  reader_ = std::thread(&Process::drain, this, std::move(in.write), std::move(out.read), std::move(err.read),
                        std::move(stdin_text));
}

Process::~Process() {
  if (!exit_status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  reader_.join();
}

void Process::drain(UniqueFd in, UniqueFd out, UniqueFd err, std::string stdin_text) {
  // A child that exits before reading its input makes the write fail with EPIPE instead of
  // signalling the whole test program.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  std::string_view pending = stdin_text;
  if (pending.empty()) in.reset();
  while (out.valid() || err.valid()) {
    std::array<pollfd, 3> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}, pollfd{in.get(), POLLOUT, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0 && !read_into(out.get(), output_.out, output_.mutex)) out.reset();
    if (fds[1].revents != 0 && !read_into(err.get(), output_.err, output_.mutex)) err.reset();
    if (fds[2].revents != 0) write_some(in, pending);
    output_.changed.notify_all();
  }
  std::lock_guard lock(output_.mutex);
  output_.ended = true;
  output_.changed.notify_all();
}

std::optional<int> Process::wait_exit(Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exit_status_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_status_ = decode_status(status);
    } else if (done < 0 && errno != EINTR) {
      throw std::runtime_error("cannot wait for process " + std::to_string(pid_) + ": " + std::strerror(errno));
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(Millis(5));
    }
  }
  wait_output_end(kOutputEndWait);
  return exit_status_;
}

void Process::wait_output_end(Millis timeout) const {
  std::unique_lock lock(output_.mutex);
  output_.changed.wait_for(lock, timeout, [&] { return output_.ended; });
}

void Process::send_signal(int signal_number) const {
  if (!exit_status_ && ::kill(pid_, signal_number) != 0) {
    throw std::runtime_error("cannot send signal " + std::to_string(signal_number) + " to process " +
                             std::to_string(pid_) + ": " + std::strerror(errno));
  }
}

std::string Process::stdout_text() const {
  std::lock_guard lock(output_.mutex);
  return output_.out;
}

std::string Process::stderr_text() const {
  std::lock_guard lock(output_.mutex);
  return output_.err;
}

bool Process::wait_stdout(const std::function<bool(const std::string&)>& done, Millis timeout) const {
  std::unique_lock lock(output_.mutex);
  output_.changed.wait_for(lock, timeout, [&] { return done(output_.out) || output_.ended; });
  return done(output_.out);
}

bool Process::wait_stdout_contains(std::string_view text, Millis timeout) const {
  return wait_stdout([text](const std::string& out) { return out.find(text) != std::string::npos; }, timeout);
}

double Process::cpu_seconds() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  if (paren == std::string::npos) throw std::runtime_error("cannot read /proc/" + std::to_string(pid_) + "/stat");
  std::istringstream fields(text.substr(paren + 2));  // field 3 (state) onwards
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace vantorel::test

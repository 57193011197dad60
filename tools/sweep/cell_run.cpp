/*
 * Runs one seed of one variant, from starting its server to a finished record. run_cell owns the
 * server child and maps each way a run can end to a result; run_workflow drives the stepped loop
 * and gathers the frames and the outcome in an Ending; read_workpieces then asks for the final
 * poses over the same connection. A stop travels upwards as an exception and becomes an empty
 * answer, while other errors raised while the client is in use become a "server failed" record.
 * Frames stay in memory and reach the disk only when a run ended without success.
 */
#include "sweep/cell_run.h"

#include <unistd.h>

#include <deque>
#include <fstream>
#include <stdexcept>

#include "client/contact_sheet.h"
#include "client/png_file.h"
#include "session/stepped_run.h"

namespace vantorel::sweep {
namespace {

namespace fs = std::filesystem;

// Frames of the view: one every kFrameEvery simulated seconds, of which the last kFramesBefore
// are kept, then one at the end and one after the settle time.
constexpr double kFrameEvery = 2.0;
// Older frames are dropped, so with one every 2 s the kept ones reach back about 6 to 8 s before
// the end.
constexpr std::size_t kFramesBefore = 4;
// The longest a server may take to listen, and then to load its scene.
constexpr Millis kServerStart{120'000};

struct Frame {
  double seconds;
  std::string rgba;
};

// Carries a stop out of nested calls up to run_cell. It derives from std::exception, so its
// handler has to stand before the general one there.
class StoppedRun : public std::exception {};

// The calls of one run besides the stepped loop (session/stepped_run.h), each of which sees the
// stop flag.
class RunCalls {
 public:
  RunCalls(client::Client& client, const std::atomic<bool>& stop) : client_(client), stop_(stop) {}

  // The server accepts the connection only once it has loaded its scene, so the first reply
  // comes then: waits for one in short polls that see the stop flag.
  void wait_served(Millis timeout) {
    client::Connection& connection = client_.connection();
    // Sent once, before the loop: sending again after each timeout could queue further replies,
    // which later calls would then take for their own.
    connection.send_line("workflow.get_state()");
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (stop_) throw StoppedRun();
      try {
        connection.read_json(kStopPoll);
        return;
      } catch (const client::ReplyTimeout&) {
        // Only a timed-out poll is retried, and only until the deadline. Other errors of the
        // connection leave the loop at once and end up in run_cell.
        if (std::chrono::steady_clock::now() >= end) {
          throw std::runtime_error("the server did not serve within " + std::to_string(timeout.count()) + " ms");
        }
      }
    }
  }
  // Steps on to `seconds` after the start, the seconds of the run so far being `now`.
  void step_to(double& now, double seconds) {
    const std::string line = "scene.step(" + std::to_string(kStepsPerCall) + ")";
    const double start = now - sim_seconds();
    while (now < seconds) {
      if (stop_) throw StoppedRun();
      now = client_.call(line).json.as_record().at("seconds").as_number() - start;
    }
  }
  Frame frame(double seconds) {
    // The returned Frame holds its own string, so the next frame may overwrite reply_. A reply
    // without a buffer makes at() throw.
    client_.call("scene.rtt()", reply_);
    return {seconds, reply_.buffers.at(0)};
  }
  Value json(const std::string& line) { return client_.call(line).json; }
  void command(const std::string& line) { client_.call(line); }

 private:
  double sim_seconds() { return json("scene.get_sim_time()").as_record().at("seconds").as_number(); }

  client::Client& client_;
  const std::atomic<bool>& stop_;
  client::Reply reply_;
};

struct Ending {
  std::string outcome;
  Value node;
  double cycle_time = 0;
  std::deque<Frame> before;
  std::vector<Frame> after;
};

Ending run_workflow(client::Client& client, RunCalls& run, const RunSetup& setup, int seed, const std::atomic<bool>& stop) {
  Ending end;
  double next_frame = 0;
  // Called with every progress report, but fetches an image only when one is due: the frame at 0
  // moves next_frame to 2.0, so reports at 0.05 up to 1.95 return at once.
  const auto keep_frame = [&](double seconds) {
    if (seconds < next_frame) return;
    end.before.push_back(run.frame(seconds));
    if (end.before.size() > kFramesBefore) end.before.pop_front();
    next_frame += kFrameEvery;
  };
  const session::SteppedRunOptions options{.seed = std::uint64_t(seed), .steps_per_call = kStepsPerCall, .limit_seconds = setup.limit};
  const session::SteppedRunHooks hooks{.prepare =
                                           [&] {
                                             run.wait_served(kServerStart);
                                             run.command("scene.rotate(-40, 50)");
                                             run.command("scene.zoom(0.7)");
                                           },
                                       .started = [&] { keep_frame(0); }};
  const session::SteppedRunProgress last = session::stepped_run(
      client, options, [&](const session::SteppedRunProgress& p) { keep_frame(p.seconds); }, stop, hooks);
  // An interrupted loop is a stop, not a result. The three states accepted below count as
  // outcomes; another state throws, which run_cell records as "server failed".
  if (last.state == "interrupted") throw StoppedRun();
  if (last.state != "finished" && last.state != "stopped" && last.state != "time limit") {
    throw std::runtime_error("the workflow is '" + last.state + "' after its start");
  }
  end.outcome = last.state;
  end.node = last.node;
  end.cycle_time = last.seconds;
  // Has to come before step_to, which moves the world on from the state in which the workflow
  // ended.
  end.after.push_back(run.frame(end.cycle_time));
  double now = end.cycle_time;
  run.step_to(now, end.cycle_time + setup.settle);
  end.after.push_back(run.frame(now));
  return end;
}

// Reads the poses as they are at the time of the call, so it has to follow run_workflow and needs
// the server still connected.
std::vector<session::WorkpieceEnd> read_workpieces(RunCalls& run, const RunSetup& setup) {
  std::vector<session::WorkpieceEnd> pieces;
  const auto add = [&](std::string name, const Value& pose) {
    pieces.push_back(session::workpiece_end(std::move(name), pose, setup.goal));
  };
  for (const std::string& source : setup.workpieces.sources) {
    // A source answers with a list, whose pieces are named by position: two from "feeder" become
    // feeder[0] and feeder[1]. An empty list adds nothing.
    const Value poses = run.json("scene.active_objs_by_name['" + source + "'].get_workpiece_poses()");
    for (std::size_t i = 0; i < poses.as_list().size(); ++i) {
      add(source + "[" + std::to_string(i) + "]", poses.as_list()[i]);
    }
  }
  for (const std::string& object : setup.workpieces.objects) {
    add(object, run.json("scene.active_objs_by_name['" + object + "'].get_body_pose()"));
  }
  return pieces;
}

std::string seconds_text(double s) {
  char text[32];
  // Seven characters with leading zeros, so that file names sort by time: 8 gives 0008.00 and 12.5
  // gives 0012.50.
  std::snprintf(text, sizeof text, "%07.2f", s);
  return text;
}

// The frames before and after the end, each as a PNG, and all of them side by side.
void keep_failure(const RunSetup& setup, const RunRecord& run, const Ending& end) {
  const fs::path folder = setup.failures / run_folder_name(run.variant, run.seed);
  fs::create_directories(folder);
  std::vector<client::RgbaImage> images;
  const auto keep = [&](const Frame& f, const std::string& when) {
    write_rgba_png(folder / (when + "-" + seconds_text(f.seconds) + "s.png"), f.rgba, setup.server.viewport);
    images.push_back({f.rgba, setup.server.viewport});
  };
  for (const Frame& f : end.before) keep(f, "before");
  for (const Frame& f : end.after) keep(f, "after");
  const client::RgbaImage sheet = client::contact_sheet(images, static_cast<int>(images.size()));
  write_rgba_png(folder / "contact_sheet.png", sheet.pixels, sheet.size);
  std::ofstream(folder / "reproduce.txt") << setup.reproduce << "\n";
}

}  // namespace

std::string run_folder_name(const std::string& variant, int seed) {
  std::string name;
  // The cast matters because isalnum is undefined for negative char values. For example, "fast
  // grip/2" with seed 7 gives fast_grip_2-seed7.
  for (char c : variant) name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
  return name + "-seed" + std::to_string(seed);
}

std::optional<RunRecord> run_cell(const RunSetup& setup, const std::string& variant, int seed,
                                  const std::atomic<bool>& stop) {
  RunRecord record;
  record.variant = variant;
  record.seed = seed;
  // Constructed outside the try, so an exception from here leaves run_cell instead of becoming a
  // record.
  ServerChild server(setup.server, setup.scratch / (run_folder_name(variant, seed) + "-" + std::to_string(getpid())));
  // Declared outside the try because keep_failure needs its frames after the client is gone.
  Ending end;
  try {
    client::Client client = server.connect(kServerStart, stop);
    RunCalls run(client, stop);
    end = run_workflow(client, run, setup, seed, stop);
    record.workpieces = read_workpieces(run, setup);
    client.connection().close();
  } catch (const StoppedRun&) {
    return std::nullopt;
  } catch (const session::WaitStopped&) {
    return std::nullopt;
  } catch (const std::exception& e) {
    // With the stop flag set, the error may be a mere effect of the shutdown, so the run is
    // dropped rather than recorded as a failure.
    if (stop) return std::nullopt;
    server.finish(Millis(10'000));
    record.outcome = "server failed";
    record.error = std::string(e.what()) + "; the server's last error line: " + server.last_error_line();
    return record;
  }
  server.finish(Millis(30'000));
  record.outcome = end.outcome;
  record.cycle_time = end.cycle_time;
  record.signals = server.signals();
  record.node = end.node;
  record.success = session::run_succeeded(end.outcome, record.workpieces);
  if (!record.success) keep_failure(setup, record, end);
  return record;
}

}  // namespace vantorel::sweep

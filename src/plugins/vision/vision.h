#pragma once
// The detection plugin: turns a pick point given in the camera's frame (from the
// detection service, or from a list in the workflow document) into a robot target in the world,
// using the camera's pose that the previous workflow node hands on.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <Eigen/Core>

#include "net/unix_stream.h"
#include "plugins/plugin.h"
#include "scene/action.h"
#include "scene/log_sink.h"

namespace vantorel::plugins {

class Vision : public Plugin {
 public:
  // How long a connect to the detection service may take: a service that is not listening
  // fails the detection after this, one whose backlog is full gets this long to accept.
  static constexpr net::Millis connect_patience{250};
  static constexpr std::size_t max_receive = 1024;
  // A longer reply fails the detection: a list of pick points needs far less.
  static constexpr std::size_t max_reply_bytes = std::size_t{1} << 20;
  // A detection whose reply has not ended this long after the connect fails.
  static constexpr net::Millis detection_limit{30000};

  // `name` is the one the workflow registers the plugin under; the detection service listens on
  // `tmp_dir`/`name`.sock. Log lines go to `log`, traces of detections that end in "failed" to
  // `traces`.
  Vision(std::string name, std::filesystem::path tmp_dir, LogSink& log, std::ostream& traces);

  const std::string& name() const override { return name_; }
  const char* kind() const override { return "Vision"; }
  // One step of a pending detection: one receive of at most max_receive bytes.
  void update(double dt) override;
  // True when no detection is pending.
  bool idle() const override { return actions_.empty(); }
  // The channel's idle(): runs one pending step and answers whether none was pending, so that a
  // client drives a detection it started by polling, also in a paused scene.
  bool poll();
  void cancel() override;

  // Connects to the detection service and queues the receive step. Takes the camera's pose
  // (eye to hand) as its one positional value or keyword; ignores other keywords.
  void signal_detect(const ops::Arguments& args);
  // Takes and removes the first pick point of the keyword list `pick_points`.
  void signal_check(const ops::Arguments& args);

  const ops::OperationTable& operations() const override;
  std::string display_name() const override { return "Vision '" + name_ + "'"; }

  std::filesystem::path socket_path() const { return tmp_dir_ / (name_ + ".sock"); }
  bool detection_pending() const { return connection_.has_value(); }

 private:
  void receive_step();
  void finish_detection(const std::string& reply);
  void fail_detection(const std::string& why);

  std::string name_;
  ActionQueue actions_;
  std::filesystem::path tmp_dir_;
  LogSink& log_;
  std::ostream& traces_;
  std::optional<net::UnixStream> connection_;
  std::string reply_;  // the bytes of the pending detection's reply so far
  net::Clock::time_point deadline_;
  Eigen::Matrix4d X_WC_ = Eigen::Matrix4d::Identity();  // the camera's pose of the pending detection
};

// A Transform4 value (four rows of four numbers) as a matrix; throws naming `what` otherwise.
Eigen::Matrix4d transform4_of(const Value& value, const std::string& what);
// The robot target of a pick point M seen by a camera at X_WC: P = X_WC * M as
// [x, y, z, rx, ry, rz].
Value robot_target(const Eigen::Matrix4d& X_WC, const Eigen::Matrix4d& M);

}  // namespace vantorel::plugins

#pragma once
// Simulated time as the server reports it (scene.get_sim_time()), asked while a page is open:
// every `every` while the world moves or a page acts, once a second after a few polls in a row
// that saw no time pass. From successive answers it keeps the real-time factor.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>

#include "value/value.h"
#include "web/page_hub.h"
#include "web/server_channel.h"

namespace vantorel::web {

class TimePoll {
 public:
  // After each poll: whether simulated time moved, and whether the status that pages show changed.
  using Polled = std::function<void(bool moved, bool status_changed)>;

  TimePoll(boost::asio::io_context& io, ServerChannel& channel, const PageHub& pages, std::chrono::milliseconds every,
           Polled polled);

  // Polls from now on while a page is open (call it again when one opens after none).
  void start() { arm(); }
  // Something happened: poll at the quick pace again.
  void woke() { still_polls_ = 0; }
  void cancel() { timer_.cancel(); }

  // Adds sim_seconds, real_time_factor and the further keys of the time record (time_scale,
  // dropped_seconds) to a status message.
  void add_to(Record& status) const;

 private:
  void arm();
  void poll();

  ServerChannel& channel_;
  const PageHub& pages_;
  std::chrono::milliseconds every_;
  Polled polled_;
  boost::asio::steady_timer timer_;
  double sim_seconds_ = -1;
  std::chrono::steady_clock::time_point seen_at_{};
  double real_time_factor_ = 0;
  int still_polls_ = 0;  // polls in a row that saw no simulated time pass
  Record extra_;
};

}  // namespace vantorel::web

/*
 * Runs a chain on one timer: arm() waits, poll() asks for the time, updates the factor, reports
 * through polled_ and arms again. The chain stops when the session has ended, no page is open or
 * the call fails, and start() sets it going anew.
 */
#include "web/time_poll.h"

#include <algorithm>

namespace vantorel::web {
namespace {

constexpr int kQuietPolls = 8;
constexpr std::chrono::milliseconds kQuietEvery(1000);

}  // namespace

TimePoll::TimePoll(boost::asio::io_context& io, ServerChannel& channel, const PageHub& pages, std::chrono::milliseconds every,
                   Polled polled)
    : channel_(channel), pages_(pages), every_(every), polled_(std::move(polled)), timer_(io) {}

void TimePoll::arm() {
  // The ninth still poll in a row slows the pace: 200 ms becomes 1000 ms, while a longer every_ is
  // kept.
  timer_.expires_after(still_polls_ > kQuietPolls ? std::max(every_, kQuietEvery) : every_);
  timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) poll();
  });
}

void TimePoll::poll() {
  if (!channel_.open() || pages_.empty()) return;  // start() polls again
  Value time;
  try {
    time = channel_.call("scene.get_sim_time()").json;
  } catch (const std::exception&) {
    return;  // the session has ended and the pages are told
  }
  const Record& r = time.as_record();
  const double seconds = r.get("seconds", Value(0.0)).as_number();
  const auto now = std::chrono::steady_clock::now();
  const bool moved = sim_seconds_ >= 0 && seconds > sim_seconds_;
  if (sim_seconds_ >= 0) {
    const double wall = std::chrono::duration<double>(now - seen_at_).count();
    const double factor = wall > 0 ? (seconds - sim_seconds_) / wall : 0;
    // Smoothed by halves: from 0, two polls at factor 1 give 0.5 and then 0.75.
    real_time_factor_ = 0.5 * real_time_factor_ + 0.5 * factor;
  }
  // Judged before the factor is zeroed below, so the first still poll after a factor of 0.5 (now
  // 0.25) is reported too and the pages see it drop to 0.
  const bool status_changed = moved || sim_seconds_ < 0 || real_time_factor_ > 0.001;
  sim_seconds_ = seconds;
  seen_at_ = now;
  extra_ = Record{};
  for (const char* key : {"time_scale", "dropped_seconds"}) {
    if (const Value* v = r.find(key)) extra_.set(key, *v);
  }
  if (!moved) real_time_factor_ = 0;
  still_polls_ = moved ? 0 : still_polls_ + 1;
  polled_(moved, status_changed);
  arm();
}

void TimePoll::add_to(Record& status) const {
  status.set("sim_seconds", Value(std::max(sim_seconds_, 0.0)));
  status.set("real_time_factor", Value(real_time_factor_));
  for (const auto& [key, v] : extra_) status.set(key, v);
}

}  // namespace vantorel::web

/*
 * Serves the pages' requests for frames in rounds: want() and changed() both go through
 * schedule(), which posts one serve(), and that makes one server call for all pages due. A page is
 * due when its request is open and the generation has moved on since its last look. The new pixels
 * are compared with the previous frame's, and the JPEG is encoded at most once a round and shared
 * by the pages that lack the picture.
 */
#include "web/frame_stream.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstring>
#include <vector>

namespace vantorel::web {
namespace {

constexpr auto kRunningRecheck = std::chrono::milliseconds(20);

}  // namespace

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

FrameStream::FrameStream(boost::asio::io_context& io, ServerChannel& channel, client::ImageSize viewport, int jpeg_quality,
                         Live live, std::function<void()> look_again)
    : io_(io),
      channel_(channel),
      viewport_(viewport),
      jpeg_(jpeg_quality),
      live_(std::move(live)),
      look_again_(std::move(look_again)),
      recheck_timer_(io) {}

void FrameStream::want(PageLink& page) {
  // at() throws for a page that add() has not registered.
  pages_.at(&page).frame = true;
  schedule();
}

void FrameStream::changed() {
  ++generation_;
  schedule();
}

void FrameStream::schedule() {
  // Requests that come before the posted serve() runs share that one round.
  if (posted_) return;
  posted_ = true;
  boost::asio::post(io_, [this] { serve(); });
}

void FrameStream::serve() {
  // Cleared first, so a request made from here on posts a new round even if this one returns
  // early.
  posted_ = false;
  if (!channel_.open()) return;
  std::vector<PageLink*> due;
  for (auto& [page, wants] : pages_) {
    if (wants.frame && wants.seen_generation != generation_) due.push_back(page);
  }
  if (due.empty()) return;
  try {
    channel_.call("scene.rtt()", frame_);
  } catch (const SessionEnded&) {
    return;
  }
  const double arrived = epoch_ms();
  // picture_ is 0 until the first frame, when there is nothing to compare with.
  last_identical_ = picture_ > 0 && frame_.buffers.at(0) == previous_.buffers.at(0);
  std::swap(frame_, previous_);  // keeps this frame to compare the next one with
  if (!last_identical_) ++picture_;
  std::shared_ptr<const std::string> bytes;
  bool waiting = false;
  for (PageLink* page : due) {
    Wants& wants = pages_.at(page);
    // Marked even if nothing is sent: the request stays open, and the next changed() makes the
    // page due again.
    wants.seen_generation = generation_;
    if (wants.picture == picture_) {  // it shows this picture already
      waiting = true;
      continue;
    }
    if (!bytes) bytes = encode(FrameKind::view, arrived, previous_.buffers.at(0), viewport_.width, viewport_.height);
    wants.picture = picture_;
    wants.frame = false;
    page->send_binary(bytes);
  }
  // While the world changes by itself, a picture that stayed the same is looked at again soon.
  if (waiting && live_()) {
    // Setting a new expiry cancels a wait still pending, whose handler then gets an error and does
    // nothing, so rechecks do not pile up.
    recheck_timer_.expires_after(kRunningRecheck);
    recheck_timer_.async_wait([this](boost::system::error_code ec) {
      if (!ec) look_again_();
    });
  }
}

std::shared_ptr<const std::string> FrameStream::encode(FrameKind kind, double arrived_ms, const std::string& rgba, int w, int h) {
  auto bytes = std::make_shared<std::string>(kFrameHeader, '\0');
  (*bytes)[0] = static_cast<char>(kind);
  std::memcpy(bytes->data() + 8, &arrived_ms, sizeof arrived_ms);
  jpeg_.encode(rgba, w, h, *bytes);
  // Taken after the encoder has appended the JPEG, and data() is fetched anew below because
  // appending may have moved the buffer.
  const double encoded_ms = epoch_ms();
  std::memcpy(bytes->data() + 16, &encoded_ms, sizeof encoded_ms);
  return bytes;
}

}  // namespace vantorel::web

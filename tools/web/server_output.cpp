/*
 * Puts each line into a bounded history for later pages and into the batch for open ones. The
 * batch goes out when full or when the timer started by its first line ends.
 */
#include "web/server_output.h"

#include <chrono>

namespace vantorel::web {
namespace {

constexpr std::size_t kRecentLines = 400;  // kept, and the most a batch holds
constexpr std::size_t kLastErrors = 12;
constexpr std::chrono::milliseconds kBatchWait(100);

}  // namespace

void ServerOutput::add_err(std::string line) {
  last_errors_.push_back(line);
  if (last_errors_.size() > kLastErrors) last_errors_.pop_front();
  add(true, std::move(line));
}

void ServerOutput::add(bool error, std::string line) {
  Value entry(Record{{"s", Value(error ? "err" : "out")}, {"t", Value(std::move(line))}});
  recent_.push_back(entry);
  if (recent_.size() > kRecentLines) recent_.pop_front();
  pending_.push_back(std::move(entry));
  if (pending_.size() >= kRecentLines) return flush();
  if (armed_) return;
  armed_ = true;
  timer_.expires_after(kBatchWait);
  timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) flush();
  });
}

void ServerOutput::flush() {
  // An early flush leaves the timer waiting; the next add() sets a new expiry, which cancels that
  // wait without a flush.
  armed_ = false;
  if (pending_.empty()) return;
  Value m = page_message("log");
  m.as_record().set("lines", Value(std::move(pending_)));
  // A moved-from vector has no promised content, so it is emptied explicitly.
  pending_.clear();
  pages_.broadcast(m);
}

}  // namespace vantorel::web

#pragma once
// Shows replies: JSON indented for a person (or one line each, for a program reading them), raw
// images saved as numbered files.
#include <filesystem>
#include <ostream>

#include "client/client.h"
#include "value/json.h"

namespace vantorel::client {

class ReplyPrinter {
 public:
  ReplyPrinter(std::filesystem::path frame_dir, std::ostream& out, JsonStyle style = JsonStyle::File)
      : frame_dir_(std::move(frame_dir)), out_(out), style_(style) {}

  void print(const Reply& reply);

 private:
  // The first unused "<stem>-NNNN" in the frame directory.
  std::filesystem::path next_free(const char* stem, const char* extension);
  void save_frame(const Reply& reply);
  void save_capture(const Reply& reply);

  std::filesystem::path frame_dir_;
  std::ostream& out_;
  JsonStyle style_;
  int counter_ = 0;
};

}  // namespace vantorel::client

#pragma once
// Integer ids from 0 upwards; freed ids are handed out again, the most recently freed first.
#include <vector>

namespace vantorel::engine {

class IdPool {
 public:
  int allocate() {
    if (free_.empty()) return next_++;
    int id = free_.back();
    free_.pop_back();
    return id;
  }
  void release(int id) { free_.push_back(id); }
  void clear() {
    next_ = 0;
    free_.clear();
  }

 private:
  int next_ = 0;
  std::vector<int> free_;
};

}  // namespace vantorel::engine

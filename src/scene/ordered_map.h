#pragma once
// A map that keeps insertion order: assigning to a present key keeps its place; a key removed and
// added again goes to the end. Used by the scene's registries.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace vantorel {

template <typename Key, typename Mapped>
class OrderedMap {
 public:
  using Entry = std::pair<Key, Mapped>;

  Mapped* find(const Key& key) {
    auto it = locate(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  const Mapped* find(const Key& key) const { return const_cast<OrderedMap*>(this)->find(key); }
  bool contains(const Key& key) const { return find(key) != nullptr; }

  void set(const Key& key, Mapped value) {
    if (Mapped* present = find(key)) {
      *present = std::move(value);
    } else {
      entries_.emplace_back(key, std::move(value));
    }
  }
  bool erase(const Key& key) {
    auto it = locate(key);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
  }
  // Gives an entry a new key in its place; an entry that held `to` before is dropped.
  void rekey(const Key& from, const Key& to) {
    if (from == to) return;
    auto it = locate(from);
    if (it == entries_.end()) return;
    Mapped value = std::move(it->second);
    it->first = to;
    it->second = std::move(value);
    for (auto other = entries_.begin(); other != entries_.end(); ++other) {
      if (other != it && other->first == to) {
        entries_.erase(other);
        break;
      }
    }
  }
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  // A copy of the entries, for loops that may change the map.
  std::vector<Entry> snapshot() const { return entries_; }

 private:
  typename std::vector<Entry>::iterator locate(const Key& key) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
  }
  std::vector<Entry> entries_;
};

}  // namespace vantorel

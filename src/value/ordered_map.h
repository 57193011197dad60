#pragma once
// String keys in insertion order. Assigning to a present key keeps its place; a removed key added
// again goes to the end. Records are such maps, and so are the registries that list objects by name.
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorel {

template <typename Mapped>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, Mapped>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const auto& [key, value] : entries) set(key, value);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view key) const { return find_index(key) != npos; }
  // Throws std::out_of_range naming the key.
  const Mapped& at(std::string_view key) const { return entries_[checked_index(key)].second; }
  Mapped& at(std::string_view key) { return entries_[checked_index(key)].second; }
  const Mapped* find(std::string_view key) const {
    const std::size_t i = find_index(key);
    return i == npos ? nullptr : &entries_[i].second;
  }
  Mapped* find(std::string_view key) {
    const std::size_t i = find_index(key);
    return i == npos ? nullptr : &entries_[i].second;
  }

  void set(std::string key, Mapped value) {
    if (Mapped* present = find(key)) {
      *present = std::move(value);
      return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (!index_.empty()) {
      index_.emplace(entries_.back().first, entries_.size() - 1);
    } else if (entries_.size() >= indexed_size) {
      reindex();
    }
  }
  bool erase(std::string_view key) {
    const std::size_t i = find_index(key);
    if (i == npos) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    reindex();
    return true;
  }
  // Moves a present key to the end (as removing and adding it again would).
  void move_to_end(std::string_view key) {
    const std::size_t i = find_index(key);
    if (i == npos) return;
    Entry entry = std::move(entries_[i]);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    entries_.push_back(std::move(entry));
    reindex();
  }
  void clear() {
    entries_.clear();
    index_.clear();
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_) out.push_back(entry.first);
    return out;
  }

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

  bool operator==(const OrderedMap& other) const { return entries_ == other.entries_; }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Small maps are searched directly; the index serves the large ones.
  static constexpr std::size_t indexed_size = 16;

  std::size_t find_index(std::string_view key) const {
    if (index_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == key) return i;
      return npos;
    }
    auto it = index_.find(std::string(key));
    return it == index_.end() ? npos : it->second;
  }
  std::size_t checked_index(std::string_view key) const {
    const std::size_t i = find_index(key);
    if (i == npos) throw std::out_of_range("no key '" + std::string(key) + "'");
    return i;
  }
  void reindex() {
    index_.clear();
    if (entries_.size() < indexed_size) return;
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  }

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace vantorel

// pvector<T>: a growable array of owned objects held by pointer. Entries may be
// empty (null). Writing through operator[] past the end first extends the array
// with empty entries up to the index asked for; reading with get() never grows it.
// Objects never move: a pointer to an entry stays valid while the entry is held.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace hv {

template <class T>
class pvector {
 public:
  using slot_type = std::unique_ptr<T>;
  using const_iterator = typename std::vector<slot_type>::const_iterator;

  pvector() = default;
  pvector(pvector&&) noexcept = default;
  pvector& operator=(pvector&&) noexcept = default;
  pvector(const pvector&) = delete;
  pvector& operator=(const pvector&) = delete;

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void reserve(size_t n) { items_.reserve(n); }
  void clear() { items_.clear(); }

  // Slot for writing; grows the array with empty slots so that index i exists.
  slot_type& operator[](size_t i) {
    if (i >= items_.size()) items_.resize(i + 1);
    return items_[i];
  }

  // Entry for reading: null for an empty slot or an index past the end.
  T* get(size_t i) const { return i < items_.size() ? items_[i].get() : nullptr; }

  // Appends an owned object (may be null) and returns it.
  T* push_back(slot_type p) {
    items_.push_back(std::move(p));
    return items_.back().get();
  }
  // Constructs a new object at the end and returns it.
  template <class... Args>
  T& emplace_back(Args&&... args) {
    items_.push_back(std::make_unique<T>(std::forward<Args>(args)...));
    return *items_.back();
  }

  // The last entry (null when the array is empty or its last slot is empty).
  T* back() const { return items_.empty() ? nullptr : items_.back().get(); }
  // Removes the last slot and destroys its object.
  void pop_back() {
    if (!items_.empty()) items_.pop_back();
  }
  // Removes the last slot and hands its object to the caller.
  slot_type take_back() {
    if (items_.empty()) return nullptr;
    slot_type p = std::move(items_.back());
    items_.pop_back();
    return p;
  }

  // Iteration over the slots (each a const std::unique_ptr<T>&, possibly null).
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

 private:
  std::vector<slot_type> items_;
};

}  // namespace hv

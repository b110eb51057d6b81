// Position arrays: a PositionArray is a table declared by its upper bound, with the positions 0 to
// upper, each element reached by its position; a position outside 0..upper is a fault of the
// program.
//
// Position 0 exists, as the upper bound says, also for a table its user counts from position 1.
// Reading or writing a position outside 0..upper is not checked in optimised builds, so that inner
// loops pay nothing for it; debug builds stop on it (an assertion).
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>
#include <vector>

namespace zkl {

template <typename T>
class PositionArray {
 public:
  // No positions at all.
  PositionArray() = default;
  // Positions 0..upper (none when upper < 0), each element value-initialised.
  explicit PositionArray(int upper) : elements_(countOf(upper)) {}
  // Positions 0..upper (none when upper < 0), each element made from `args`.
  template <typename... Args>
  PositionArray(int upper, Args&&... args) {
    const std::size_t count = countOf(upper);
    elements_.reserve(count);
    for (std::size_t n = 0; n < count; ++n)
      elements_.emplace_back(args...);
  }

  T& operator[](int position) noexcept {
    assert(position >= 0 && position <= upper());
    return elements_[static_cast<std::size_t>(position)];
  }
  const T& operator[](int position) const noexcept {
    assert(position >= 0 && position <= upper());
    return elements_[static_cast<std::size_t>(position)];
  }
  int upper() const noexcept { return static_cast<int>(elements_.size()) - 1; }

  // The elements at positions 0..upper one after another, for loops that work on them by address.
  T* data() noexcept { return elements_.data(); }
  const T* data() const noexcept { return elements_.data(); }

 private:
  static std::size_t countOf(int upper) noexcept {
    return static_cast<std::size_t>(upper < 0 ? 0 : upper + 1);
  }

  std::vector<T> elements_;
};

}  // namespace zkl

// Box<T>: an owned, never-null heap value with value semantics (copies are deep).
//
// Errors that wrap an error of their own type hold the inner one through a Box, so that the
// wrapper stays a plain copyable value.
#pragma once

#include <memory>
#include <utility>

namespace corvane::membership_sync {

template <typename T>
class Box {
 public:
  Box(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  Box(const Box& other) : value_(std::make_unique<T>(*other.value_)) {}
  Box(Box&& other) : value_(std::make_unique<T>(std::move(*other.value_))) {}
  Box& operator=(const Box& other) {
    if (this != &other) *value_ = *other.value_;
    return *this;
  }
  Box& operator=(Box&& other) {
    if (this != &other) *value_ = std::move(*other.value_);
    return *this;
  }
  ~Box() = default;

  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return value_.get(); }
  T* operator->() { return value_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return *a == *b; }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace corvane::membership_sync

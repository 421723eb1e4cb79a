// The bounded channel from the scan workers to the coordinator. A full channel makes a sender
// wait briefly and look at the cancellation flag again rather than block; it reports
// disconnection once every sender has gone (to the receiver) or the receiver has gone (to the
// senders).
//
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace corvane::source_providers {

enum class ChannelSend { sent, full, disconnected };
enum class ChannelReceive { message, timeout, disconnected };

template <typename T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    readable_.notify_all();
  }
  void close_receiver() {
    {
      std::lock_guard lock(mutex_);
      receiver_open_ = false;
      queue_.clear();
    }
    writable_.notify_all();
  }

  // Moves `value` in only when it was sent.
  ChannelSend try_send(T& value) {
    {
      std::lock_guard lock(mutex_);
      if (!receiver_open_) return ChannelSend::disconnected;
      if (queue_.size() >= capacity_) return ChannelSend::full;
      queue_.push_back(std::move(value));
    }
    readable_.notify_one();
    return ChannelSend::sent;
  }

  // Waits at most `timeout` for room, so that a full channel never blocks a sender for long.
  void wait_writable(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    writable_.wait_for(lock, timeout, [&] { return !receiver_open_ || queue_.size() < capacity_; });
  }

  ChannelReceive receive(std::optional<T>& out, std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    const bool ready =
        readable_.wait_for(lock, timeout, [&] { return !queue_.empty() || senders_ == 0; });
    if (!queue_.empty()) {
      out.emplace(std::move(queue_.front()));
      queue_.pop_front();
      lock.unlock();
      writable_.notify_one();
      return ChannelReceive::message;
    }
    return ready ? ChannelReceive::disconnected : ChannelReceive::timeout;
  }

 private:
  std::mutex mutex_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::deque<T> queue_;
  std::size_t capacity_;
  std::size_t senders_ = 0;
  bool receiver_open_ = true;
};

}  // namespace corvane::source_providers

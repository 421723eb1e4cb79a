// RuntimeLeases: the registry of the leases that the runtime's changing operations hold, so that
// an exit can wait until none runs, and the closing state that refuses new ones.
//
// A lease may carry the cancellation flag of its long operation; closing the registry sets every
// such flag, and a flag attached after closing is set at once. Lease ids start at 1 and are never
// reused. Closing is never undone.
//
// Thread-safe: one lock, held only for the map and flag updates; nothing waits for a lease.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "corvane/bootstrap/service_error.hpp"
#include "corvane/content_contracts/cancellation.hpp"

namespace corvane::bootstrap {

using content_contracts::CancellationFlag;

class RuntimeLease;

class RuntimeLeases : public std::enable_shared_from_this<RuntimeLeases> {
 public:
  static std::shared_ptr<RuntimeLeases> create();

  // Refuses every later lease and sets the flags of the held ones, in lease id order.
  void close();
  // Closing has begun and no lease is held; false before `close` however few are held.
  bool is_drained() const;
  bool is_closing() const;
  std::size_t held_count() const;

 private:
  friend class RuntimeLease;
  friend std::expected<RuntimeLease, ServiceError> acquire_runtime_lease(
      const std::shared_ptr<RuntimeLeases>& leases);

  RuntimeLeases() = default;
  void release(std::uint64_t id);
  void attach(std::uint64_t id, CancellationFlag flag);

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::optional<CancellationFlag>> active_;
  bool closing_ = false;
};

// A held lease: released when destroyed, on every way out of the operation that took it. A
// background thread that continues the operation takes the lease with it.
class RuntimeLease {
 public:
  RuntimeLease(RuntimeLease&& other) noexcept;
  RuntimeLease& operator=(RuntimeLease&& other) noexcept;
  RuntimeLease(const RuntimeLease&) = delete;
  RuntimeLease& operator=(const RuntimeLease&) = delete;
  ~RuntimeLease();

  std::uint64_t id() const { return id_; }
  // Keeps a reference to `flag` for the registry's close, replacing one attached before; sets
  // the flag at once when the registry is already closing.
  void attach_cancellation(CancellationFlag flag) const;
  // Releases now; nothing when already released.
  void release();

 private:
  friend std::expected<RuntimeLease, ServiceError> acquire_runtime_lease(
      const std::shared_ptr<RuntimeLeases>& leases);
  RuntimeLease(std::shared_ptr<RuntimeLeases> leases, std::uint64_t id)
      : leases_(std::move(leases)), id_(id) {}

  std::shared_ptr<RuntimeLeases> leases_;
  std::uint64_t id_ = 0;
};

// "runtime_closing" / "runtime is shutting down" once the registry is closing.
std::expected<RuntimeLease, ServiceError> acquire_runtime_lease(
    const std::shared_ptr<RuntimeLeases>& leases);

}  // namespace corvane::bootstrap

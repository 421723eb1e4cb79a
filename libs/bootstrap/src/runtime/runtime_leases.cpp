/*
 * Tracks running work so that shutdown can refuse new work, cancel what runs and tell when the
 * last of it has ended. A lease is an id in a shared table, entered by acquire_runtime_lease and
 * erased when the lease is released, destroyed or assigned over. One mutex guards the table, the
 * closing mark and the id counter.
 */
#include "corvane/bootstrap/runtime/runtime_leases.hpp"

namespace corvane::bootstrap {

std::shared_ptr<RuntimeLeases> RuntimeLeases::create() {
  return std::shared_ptr<RuntimeLeases>(new RuntimeLeases());
}

void RuntimeLeases::close() {
  std::lock_guard lock(mutex_);
  closing_ = true;
  // A lease without a flag yet is passed over here; attach() cancels its flag when it arrives.
  for (auto& [id, flag] : active_) {
    if (flag) flag->cancel();
  }
}

bool RuntimeLeases::is_drained() const {
  std::lock_guard lock(mutex_);
  // An empty table before close() is not drained, because new leases can still be taken.
  return closing_ && active_.empty();
}

bool RuntimeLeases::is_closing() const {
  std::lock_guard lock(mutex_);
  return closing_;
}

std::size_t RuntimeLeases::held_count() const {
  std::lock_guard lock(mutex_);
  return active_.size();
}

void RuntimeLeases::release(std::uint64_t id) {
  // Declared before the lock so that it is destroyed after the mutex is released; the flag's
  // destructor then never runs under the lock.
  std::optional<CancellationFlag> dropped;
  std::lock_guard lock(mutex_);
  if (auto found = active_.find(id); found != active_.end()) {
    dropped = std::move(found->second);
    active_.erase(found);
  }
}

void RuntimeLeases::attach(std::uint64_t id, CancellationFlag flag) {
  std::lock_guard lock(mutex_);
  if (closing_) flag.cancel();
  active_[id] = std::move(flag);
}

std::expected<RuntimeLease, ServiceError> acquire_runtime_lease(
    const std::shared_ptr<RuntimeLeases>& leases) {
  std::lock_guard lock(leases->mutex_);
  // The check and the insertion share one lock, so no lease can slip in once close() has run.
  if (leases->closing_) return std::unexpected(ServiceError::runtime_closing());
  const std::uint64_t id = ++leases->next_id_;
  leases->active_[id] = std::nullopt;
  return RuntimeLease(leases, id);
}

// The moved-from lease loses its pointer, so its own release does nothing and the id is erased
// only once.
RuntimeLease::RuntimeLease(RuntimeLease&& other) noexcept
    : leases_(std::move(other.leases_)), id_(other.id_) {}

RuntimeLease& RuntimeLease::operator=(RuntimeLease&& other) noexcept {
  if (this != &other) {
    release();
    leases_ = std::move(other.leases_);
    id_ = other.id_;
  }
  return *this;
}

RuntimeLease::~RuntimeLease() { release(); }

void RuntimeLease::attach_cancellation(CancellationFlag flag) const {
  if (leases_) leases_->attach(id_, std::move(flag));
}

void RuntimeLease::release() {
  if (!leases_) return;
  leases_->release(id_);
  leases_.reset();
}

}  // namespace corvane::bootstrap

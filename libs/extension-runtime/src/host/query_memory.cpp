#include "query_memory.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>

namespace corvane::extension_runtime::host {

namespace {

thread_local QueryMemoryBudget* t_budget = nullptr;

sqlite3_mem_methods g_system{};

std::int64_t allocation_size(void* p) { return p == nullptr ? 0 : g_system.xSize(p); }

void* budget_malloc(int bytes) {
  QueryMemoryBudget* budget = t_budget;
  if (budget == nullptr) return g_system.xMalloc(bytes);
  if (!budget->admits(bytes)) return nullptr;
  void* p = g_system.xMalloc(bytes);
  budget->account(allocation_size(p));
  return p;
}

void budget_free(void* p) {
  if (QueryMemoryBudget* budget = t_budget) budget->account(-allocation_size(p));
  g_system.xFree(p);
}

void* budget_realloc(void* p, int bytes) {
  QueryMemoryBudget* budget = t_budget;
  if (budget == nullptr) return g_system.xRealloc(p, bytes);
  const std::int64_t before = allocation_size(p);
  if (bytes > before && !budget->admits(bytes - before)) return nullptr;
  void* q = g_system.xRealloc(p, bytes);
  if (q != nullptr) budget->account(allocation_size(q) - before);
  return q;
}

int budget_size(void* p) { return g_system.xSize(p); }
int budget_roundup(int bytes) { return g_system.xRoundup(bytes); }
int budget_init(void* data) { return g_system.xInit(data); }
void budget_shutdown(void* data) { g_system.xShutdown(data); }

// SQLite takes a new allocator only before it initializes, so this runs with the program's
// static initialization, before any database can be opened.
bool install_budget_allocator() {
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_system) != SQLITE_OK) return false;
  sqlite3_mem_methods methods = g_system;
  methods.xMalloc = budget_malloc;
  methods.xFree = budget_free;
  methods.xRealloc = budget_realloc;
  methods.xSize = budget_size;
  methods.xRoundup = budget_roundup;
  methods.xInit = budget_init;
  methods.xShutdown = budget_shutdown;
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}

// Where SQLite was initialized first, its own allocator stays and no budget is counted.
[[maybe_unused]] const bool g_installed = install_budget_allocator();

}  // namespace

QueryMemoryBudget::QueryMemoryBudget(std::uint64_t max_bytes, const Clock::time_point* deadline)
    : max_bytes_(static_cast<std::int64_t>(std::min<std::uint64_t>(max_bytes, INT64_MAX))),
      deadline_(deadline),
      outer_(t_budget) {
  t_budget = this;
}

QueryMemoryBudget::~QueryMemoryBudget() { t_budget = outer_; }

bool QueryMemoryBudget::admits(std::int64_t more) {
  // Once refused, always refused: SQLite then unwinds the statement quickly.
  if (!exhausted_ && (used_ + more > max_bytes_ || Clock::now() >= *deadline_)) exhausted_ = true;
  return !exhausted_;
}

}  // namespace corvane::extension_runtime::host

// The wabt side of the core machine. This file is compiled as C++17: GCC rejects the
// interpreter headers in later modes.
#include "core_vm.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include "wabt/binary-reader.h"
#include "wabt/error-formatter.h"
#include "wabt/feature.h"
#include "wabt/interp/binary-reader-interp.h"
#include "wabt/interp/interp.h"

namespace corvane::platform::wasm::core {

namespace wi = wabt::interp;

// The interpreter runs a call only to its end; counting instructions and checking the
// deadline needs its single-step entry and its stack helpers, which are private. Explicit
// instantiation is allowed to name private members, so these tags hand out the member
// pointers without touching the library.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-template-friend"
template <typename Tag, typename Tag::type Member>
struct Expose {
  friend typename Tag::type get(Tag) { return Member; }
};
struct StepTag {
  using type = wi::RunResult (wi::Thread::*)(wi::Trap::Ptr*);
  friend type get(StepTag);
};
struct PushCallTag {
  using type = wi::RunResult (wi::Thread::*)(const wi::DefinedFunc&, wi::Trap::Ptr*);
  friend type get(PushCallTag);
};
struct PushValuesTag {
  using type = void (wi::Thread::*)(const wi::ValueTypes&, const wi::Values&);
  friend type get(PushValuesTag);
};
struct PopValuesTag {
  using type = void (wi::Thread::*)(const wi::ValueTypes&, wi::Values*);
  friend type get(PopValuesTag);
};
struct FramesTag {
  using type = std::vector<wi::Frame> wi::Thread::*;
  friend type get(FramesTag);
};
struct ValuesTag {
  using type = std::vector<wi::Value> wi::Thread::*;
  friend type get(ValuesTag);
};
// A function's instruction stream, whose next opcode is looked at before each step.
struct IstreamDataTag {
  using type = wi::Buffer wi::Istream::*;
  friend type get(IstreamDataTag);
};
// A module's description, whose dropped data segments' bytes are given back (see
// `instantiate_unguarded`).
struct ModuleDescTag {
  using type = wi::ModuleDesc wi::Module::*;
  friend type get(ModuleDescTag);
};
template struct Expose<ModuleDescTag, &wi::Module::desc_>;
template struct Expose<IstreamDataTag, &wi::Istream::data_>;
template struct Expose<FramesTag, &wi::Thread::frames_>;
template struct Expose<ValuesTag, &wi::Thread::values_>;
template struct Expose<StepTag, &wi::Thread::StepInternal>;
template struct Expose<PushCallTag, &wi::Thread::PushCall>;
template struct Expose<PushValuesTag, &wi::Thread::PushValues>;
template struct Expose<PopValuesTag, &wi::Thread::PopValues>;
#pragma GCC diagnostic pop

namespace {

constexpr std::size_t k_max_call_depth = 64;
constexpr int k_check_interval = 4096;
// Frames of guest calls one interpreter thread may hold (its own limit is about 1,600).
constexpr std::size_t k_max_guest_frames = 1000;
// Bytes of a bulk memory instruction that cost one unit of fuel.
constexpr std::uint64_t k_bytes_per_fuel = 64;
constexpr const char* k_trap_table_limit = "resource limit exceeded: table elements";

ValKind kind_of(wabt::Type type) {
  switch (type) {
    case wabt::Type::I32:
      return ValKind::i32;
    case wabt::Type::I64:
      return ValKind::i64;
    case wabt::Type::F32:
      return ValKind::f32;
    case wabt::Type::F64:
      return ValKind::f64;
    case wabt::Type::FuncRef:
      return ValKind::funcref;
    case wabt::Type::ExternRef:
      return ValKind::externref;
    default:
      return ValKind::other;
  }
}

wabt::Type type_of(ValKind kind) {
  switch (kind) {
    case ValKind::i32:
      return wabt::Type::I32;
    case ValKind::i64:
      return wabt::Type::I64;
    case ValKind::f32:
      return wabt::Type::F32;
    case ValKind::f64:
      return wabt::Type::F64;
    case ValKind::funcref:
      return wabt::Type::FuncRef;
    default:
      return wabt::Type::ExternRef;
  }
}

FuncSig sig_of(const wi::FuncType& type) {
  FuncSig sig;
  for (auto t : type.params) sig.params.push_back(kind_of(t));
  for (auto t : type.results) sig.results.push_back(kind_of(t));
  return sig;
}

wi::FuncType type_of(const FuncSig& sig) {
  wi::ValueTypes params;
  wi::ValueTypes results;
  for (auto k : sig.params) params.push_back(type_of(k));
  for (auto k : sig.results) results.push_back(type_of(k));
  return wi::FuncType(params, results);
}

ExternKind extern_kind(wabt::ExternalKind kind) {
  switch (kind) {
    case wabt::ExternalKind::Func:
      return ExternKind::func;
    case wabt::ExternalKind::Table:
      return ExternKind::table;
    case wabt::ExternalKind::Memory:
      return ExternKind::memory;
    case wabt::ExternalKind::Global:
      return ExternKind::global;
    default:
      return ExternKind::tag;
  }
}

std::uint64_t to_bits(wabt::Type type, const wi::Value& value) {
  switch (type) {
    case wabt::Type::I32:
      return value.Get<wi::u32>();
    case wabt::Type::I64:
      return value.Get<wi::u64>();
    case wabt::Type::F32: {
      float f = value.Get<float>();
      std::uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      return bits;
    }
    case wabt::Type::F64: {
      double d = value.Get<double>();
      std::uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return bits;
    }
    default:
      return value.Get<wi::Ref>().index;
  }
}

wi::Value from_bits(wabt::Type type, std::uint64_t bits) {
  switch (type) {
    case wabt::Type::I32:
      return wi::Value::Make(static_cast<wi::u32>(bits));
    case wabt::Type::I64:
      return wi::Value::Make(static_cast<wi::u64>(bits));
    case wabt::Type::F32: {
      auto narrow = static_cast<std::uint32_t>(bits);
      float f;
      std::memcpy(&f, &narrow, sizeof f);
      return wi::Value::Make(f);
    }
    case wabt::Type::F64: {
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return wi::Value::Make(d);
    }
    default:
      return wi::Value::Make(wi::Ref{static_cast<std::size_t>(bits)});
  }
}

}  // namespace

namespace {

CoreExternType extern_type_of(const wi::ExternType& type) {
  CoreExternType out;
  out.kind = extern_kind(type.kind);
  out.known = true;
  if (auto* func = wabt::dyn_cast<wi::FuncType>(&type)) out.sig = sig_of(*func);
  if (auto* table = wabt::dyn_cast<wi::TableType>(&type)) {
    out.value = kind_of(table->element);
    out.min = table->limits.initial;
    if (table->limits.has_max) out.max = table->limits.max;
  }
  if (auto* memory = wabt::dyn_cast<wi::MemoryType>(&type)) {
    out.min = memory->limits.initial;
    if (memory->limits.has_max) out.max = memory->limits.max;
  }
  if (auto* global = wabt::dyn_cast<wi::GlobalType>(&type)) {
    out.value = kind_of(global->type);
    out.mutable_global = global->mut == wi::Mutability::Var;
  }
  return out;
}

}  // namespace

std::optional<std::string> core_type_mismatch(const CoreExternType& want,
                                              const CoreExternType& have) {
  if (want.kind != have.kind) return std::string("the item is of another kind");
  if (!want.known || !have.known) return std::nullopt;
  switch (want.kind) {
    case ExternKind::func:
      if (!(want.sig == have.sig)) return std::string("function types differ");
      return std::nullopt;
    case ExternKind::global:
      if (want.value != have.value || want.mutable_global != have.mutable_global)
        return std::string("global types differ");
      return std::nullopt;
    case ExternKind::table:
      if (want.value != have.value) return std::string("table element types differ");
      [[fallthrough]];
    case ExternKind::memory:
      if (have.min < want.min || (want.max && (!have.max || *have.max > *want.max)))
        return std::string(want.kind == ExternKind::table ? "mismatch in table limits"
                                                          : "mismatch in memory limits");
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

class CoreModuleImpl {
 public:
  wi::ModuleDesc desc;
  std::vector<ImportInfo> imports;
  std::vector<ExportInfo> exports;
};

CoreModule::CoreModule(std::unique_ptr<CoreModuleImpl> impl) : impl_(std::move(impl)) {}
CoreModule::~CoreModule() = default;
const std::vector<ImportInfo>& CoreModule::imports() const { return impl_->imports; }
const std::vector<ExportInfo>& CoreModule::exports() const { return impl_->exports; }

std::shared_ptr<const CoreModule> CoreModule::parse(const std::uint8_t* data, std::size_t size,
                                                    std::string* error) {
  auto impl = std::make_unique<CoreModuleImpl>();
  wabt::Features features;
  wabt::ReadBinaryOptions options(features, nullptr, false, true, false);
  wabt::Errors errors;
  if (wabt::Failed(
          wi::ReadBinaryInterp("core module", data, size, options, &errors, &impl->desc))) {
    std::string text = "invalid core module";
    if (!errors.empty()) text += ": " + errors.front().message;
    // Read again with exception handling on: a module valid then uses that feature.
    wabt::Features with_exceptions = features;
    with_exceptions.enable_exceptions();
    wabt::ReadBinaryOptions retry(with_exceptions, nullptr, false, true, false);
    wabt::Errors retry_errors;
    wi::ModuleDesc retry_desc;
    if (wabt::Succeeded(
            wi::ReadBinaryInterp("core module", data, size, retry, &retry_errors, &retry_desc)))
      text = k_exception_handling_refused;
    if (error) *error = text;
    return nullptr;
  }
  for (const auto& import : impl->desc.imports) {
    ImportInfo info;
    info.module = import.type.module;
    info.name = import.type.name;
    info.kind = extern_kind(import.type.type->kind);
    if (auto* func = wabt::dyn_cast<wi::FuncType>(import.type.type.get())) info.sig = sig_of(*func);
    info.type = extern_type_of(*import.type.type);
    impl->imports.push_back(std::move(info));
  }
  // Export types need the function index space: imported functions first, then defined ones.
  std::vector<const wi::FuncType*> funcs;
  for (const auto& import : impl->desc.imports)
    if (auto* func = wabt::dyn_cast<wi::FuncType>(import.type.type.get())) funcs.push_back(func);
  for (const auto& func : impl->desc.funcs) funcs.push_back(&func.type);
  for (const auto& exp : impl->desc.exports) {
    ExportInfo info;
    info.name = exp.type.name;
    info.kind = extern_kind(exp.type.type->kind);
    if (auto* func = wabt::dyn_cast<wi::FuncType>(exp.type.type.get())) info.sig = sig_of(*func);
    info.type = extern_type_of(*exp.type.type);
    impl->exports.push_back(std::move(info));
  }
  return std::make_shared<const CoreModule>(std::move(impl));
}

class CoreStoreImpl {
 public:
  explicit CoreStoreImpl(CoreLimits l) : limits(l) {}

  bool check_interrupt() const {
    if (interrupt_flag.load(std::memory_order_relaxed)) return true;
    return deadline && std::chrono::steady_clock::now() >= *deadline;
  }

  std::unique_ptr<wi::Thread> take_thread() {
    while (!threads.empty()) {
      auto thread = std::move(threads.back());
      threads.pop_back();
      return thread;
    }
    return std::make_unique<wi::Thread>(store);
  }

  std::uint64_t table_elements() {
    std::uint64_t total = 0;
    for (auto ref : tables)
      if (store.IsValid(ref) && store.Is<wi::Table>(ref))
        total += store.UnsafeGet<wi::Table>(ref)->size();
    return total;
  }

  // What the next instruction costs beyond its own unit: bulk table and memory instructions
  // touch as many elements as their count operand (on top of the stack) says. A table.grow
  // past the store's elements is refused here, before the interpreter allocates.
  bool bulk_cost(wi::Thread& thread, std::uint64_t& cost, std::string& trap_text) {
    const auto& frames = thread.*get(FramesTag{});
    const auto& values = thread.*get(ValuesTag{});
    // The interpreter's own call stack limit leaves its value stack inconsistent, so guest
    // recursion is stopped before it.
    if (frames.size() >= k_max_guest_frames) {
      trap_text = "call stack exhausted";
      return false;
    }
    if (frames.empty() || !frames.back().mod || values.empty()) return true;
    // Every instruction begins with its opcode; only the opcode is read here, the interpreter
    // decodes the instruction itself when it steps.
    const wi::Buffer& code = frames.back().mod->desc().istream.*get(IstreamDataTag{});
    const std::size_t pc = frames.back().offset;
    wi::Istream::SerializedOpcode op = 0;
    if (pc + sizeof op > code.size()) return true;
    std::memcpy(&op, code.data() + pc, sizeof op);
    std::uint64_t count = values.back().Get<wi::u32>();
    switch (static_cast<wabt::Opcode::Enum>(op)) {
      case wabt::Opcode::TableGrow:
        // A count no table may hold fails in the interpreter itself (the table's maximum is
        // clamped): the guest sees -1.
        if (count <= limits.max_table_elements &&
            table_elements() + count > limits.max_table_elements) {
          trap_text = k_trap_table_limit;
          return false;
        }
        cost = count <= limits.max_table_elements ? count : 0;
        return true;
      case wabt::Opcode::TableFill:
      case wabt::Opcode::TableCopy:
      case wabt::Opcode::TableInit:
        cost = count;
        return true;
      case wabt::Opcode::MemoryFill:
      case wabt::Opcode::MemoryCopy:
      case wabt::Opcode::MemoryInit:
        cost = count / k_bytes_per_fuel;
        return true;
      default:
        return true;
    }
  }

  // Runs `func` on a thread of its own, one instruction at a time, charging fuel and
  // checking the deadline every few thousand units.
  bool run_defined(const wi::DefinedFunc::Ptr& func, const wi::Values& params, wi::Values& results,
                   std::string& trap_text) {
    auto thread = take_thread();
    wi::Trap::Ptr trap;
    (thread.get()->*get(PushValuesTag{}))(func->type().params, params);
    wi::RunResult result = (thread.get()->*get(PushCallTag{}))(*func, &trap);
    std::int64_t countdown = 1;
    while (result == wi::RunResult::Ok) {
      std::uint64_t cost = 0;
      if (!bulk_cost(*thread, cost, trap_text)) return false;
      countdown -= static_cast<std::int64_t>(std::min<std::uint64_t>(cost, k_check_interval)) + 1;
      if (countdown <= 0) {
        countdown = k_check_interval;
        if (check_interrupt()) {
          trap_text = k_trap_interrupted;
          return false;
        }
      }
      if (fuel) {
        if (*fuel <= cost) {
          *fuel = 0;
          trap_text = k_trap_out_of_fuel;
          return false;
        }
        *fuel -= cost + 1;
      }
      result = (thread.get()->*get(StepTag{}))(&trap);
    }
    if (result == wi::RunResult::Trap) {
      trap_text = trap ? trap->message() : "wasm trap";
      return false;
    }
    if (result == wi::RunResult::Exception) {
      trap_text = "uncaught exception";
      return false;
    }
    (thread.get()->*get(PopValuesTag{}))(func->type().results, &results);
    threads.push_back(std::move(thread));
    return true;
  }

  CoreLimits limits;
  wi::Store store;
  std::optional<std::uint64_t> fuel;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::atomic<bool> interrupt_flag{false};
  std::vector<std::unique_ptr<wi::Thread>> threads;  // idle threads with empty stacks
  std::vector<wi::Instance::Ptr> instances;
  // The module of each of `instances`, kept alive with the store: a checkpoint's image may
  // point into its data segments.
  std::vector<std::shared_ptr<const CoreModule>> instance_modules;
  std::vector<wi::Module::Ptr> modules;
  std::vector<wi::HostFunc::Ptr> host_funcs;
  std::vector<wi::Ref> tables;  // the tables instances defined
  std::size_t table_count = 0;
  std::size_t memory_count = 0;
  std::size_t depth = 0;
  std::uint64_t host_calls = 0;

  // What `CoreStore::checkpoint` took: each memory as its non-zero pages, each global's value,
  // each table's elements, and how much of each segment was left. A page that holds what a
  // module's data segment put there is not copied: the image points into the segment's bytes
  // in the module (which the store keeps alive and nothing writes).
  struct Image {
    static constexpr std::size_t k_page = 4096;
    struct Memory {
      Memory() = default;
      Memory(Memory&&) = default;
      Memory& operator=(Memory&&) = default;
      Memory(const Memory&) = delete;  // `from` points into its own `pages`
      Memory& operator=(const Memory&) = delete;
      wi::Ref ref;
      std::uint64_t size = 0;
      std::vector<const std::uint8_t*> from;  // per page: the bytes it holds, or null for zeros
      std::vector<std::uint8_t> pages;        // the pages no segment holds
    };
    std::vector<Memory> memories;
    std::vector<std::pair<wi::Ref, wi::Value>> globals;
    std::vector<std::pair<wi::Ref, wi::RefVec>> tables;
    std::vector<std::uint64_t> segments;  // data then element segments' sizes, instance by instance
  };
  std::optional<Image> image;

  std::vector<std::uint64_t> segment_sizes() const {
    std::vector<std::uint64_t> sizes;
    for (const auto& instance : instances) {
      for (const auto& data : instance->datas()) sizes.push_back(data.size());
      for (const auto& elem : instance->elems()) sizes.push_back(elem.size());
    }
    return sizes;
  }
};

namespace {

bool page_is_zero(const std::uint8_t* page, std::size_t size) {
  static const std::uint8_t zeros[CoreStoreImpl::Image::k_page] = {};
  return std::memcmp(page, zeros, size) == 0;
}

// Gives the system back the whole system pages of [begin, end) (both on page boundaries) that
// hold only zeros, in one call per stretch of them.
void release_zero_span(std::uintptr_t begin, std::uintptr_t end, std::uintptr_t page) {
  std::uintptr_t run = 0;  // start of the current stretch of zero pages, or 0
  std::uintptr_t at = begin;
  for (; at + page <= end; at += page) {
    const bool zero = page_is_zero(reinterpret_cast<const std::uint8_t*>(at), page);
    if (zero && run == 0) run = at;
    if (!zero && run != 0) {
      (void)::madvise(reinterpret_cast<void*>(run), at - run, MADV_DONTNEED);
      run = 0;
    }
  }
  if (run != 0) (void)::madvise(reinterpret_cast<void*>(run), at - run, MADV_DONTNEED);
}

// Gives the system back the memory's whole pages that hold only zeros: they read as zeros
// still, and take room again only once written. A kept instance then holds only the pages its
// guest uses, not the whole memory its instantiation cleared.
void release_zero_pages(std::uint8_t* data, std::uint64_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (page == 0 || page > CoreStoreImpl::Image::k_page * 16) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  release_zero_span((begin + page - 1) / page * page, (begin + size) / page * page, page);
}

// This process's page table as the system shows it (/proc/self/pagemap, one 8-byte entry per
// page), or -1 where it cannot be read or its pages are not the image's. Opened once and never
// closed: a rewind on another thread may still read it while the process exits, and a number
// closed under it could name another file by then.
int pagemap_file() {
  struct File {
    int fd = -1;
    pid_t pid = 0;
  };
  static const File file = [] {
    File opened;
    if (::sysconf(_SC_PAGESIZE) != static_cast<long>(CoreStoreImpl::Image::k_page)) return opened;
    const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return opened;
    // Trusted only where it shows a page just written as present: a system that hides the page
    // table behind a file of zeros would otherwise make every page look never written.
    alignas(CoreStoreImpl::Image::k_page) static volatile unsigned char
        written[CoreStoreImpl::Image::k_page];
    written[0] = 1;
    std::uint64_t entry = 0;
    const auto page = reinterpret_cast<std::uintptr_t>(&written[0]) / CoreStoreImpl::Image::k_page;
    if (::pread(fd, &entry, sizeof entry, static_cast<off_t>(page * sizeof entry)) !=
            static_cast<::ssize_t>(sizeof entry) ||
        (entry & (std::uint64_t{1} << 63)) == 0) {
      ::close(fd);
      return opened;
    }
    opened.fd = fd;
    opened.pid = ::getpid();
    return opened;
  }();
  // The file shows the page table of the process that opened it, never a forked child's.
  if (file.fd < 0 || ::getpid() != file.pid) return -1;
  return file.fd;
}

// What the page table shows of a system page of the anonymous memory the interpreter allocates.
// A page neither present nor swapped out has not been written since it was given back (or ever)
// and reads as zeros. A present page mapped elsewhere too is, in a process that does not fork,
// the system's shared zero page, which a read of an unbacked page maps: it takes no room and
// reads fast. A huge page is present like any other.
enum class PageState { unbacked, shared, own };

// The states of system pages, read from the page table a window at a time.
class PageStates {
 public:
  explicit PageStates(int fd) : fd_(fd) {}

  // The windows read from now on end at system page number `last` at the latest.
  void read_up_to(std::uintptr_t last) { last_ = last; }

  // The state of system page number `page` (address / page size); nothing when the table
  // cannot be read.
  std::optional<PageState> at(std::uintptr_t page) {
    if (page < first_ || page - first_ >= count_) {
      const std::uintptr_t want =
          page > last_ ? 1 : std::min<std::uintptr_t>(k_window, last_ - page + 1);
      const ::ssize_t got = ::pread(fd_, entries_, want * sizeof entries_[0],
                                    static_cast<off_t>(page * sizeof entries_[0]));
      if (got < static_cast<::ssize_t>(sizeof entries_[0])) return std::nullopt;
      first_ = page;
      count_ = static_cast<std::size_t>(got) / sizeof entries_[0];
    }
    const std::uint64_t entry = entries_[page - first_];
    if ((entry & k_swapped) != 0) return PageState::own;
    if ((entry & k_present) == 0) return PageState::unbacked;
    return (entry & k_exclusive) != 0 ? PageState::own : PageState::shared;
  }

 private:
  static constexpr std::uint64_t k_present = std::uint64_t{1} << 63;
  static constexpr std::uint64_t k_swapped = std::uint64_t{1} << 62;
  static constexpr std::uint64_t k_exclusive = std::uint64_t{1} << 56;
  static constexpr std::size_t k_window = 512;  // 2 MiB of memory per read

  int fd_;
  std::uintptr_t last_ = 0;
  std::uintptr_t first_ = 0;
  std::size_t count_ = 0;
  std::uint64_t entries_[k_window];
};

// The system pages a rewind gives back, gathered into stretches that take one call each. A page
// the guest wrote since the last rewind is likely written again by the next call: it is kept
// (reading it is fast while the guest's writes are fresh) and given back once a rewind finds it
// left as zeros.
class ZeroStretches {
 public:
  explicit ZeroStretches(std::uintptr_t page) : page_(page) {}

  // The system page at `at`, to be given back unless it is found written.
  void add(std::uintptr_t at) {
    if (at == written_ || at + page_ == end_) return;
    if (at != end_) {
      give_back();
      begin_ = at;
    }
    end_ = at + page_;
  }

  // The system pages at `first` and `second` (the same, or the next one) were found written.
  void written(std::uintptr_t first, std::uintptr_t second) {
    if (end_ == first + page_) end_ = first;
    written_ = second;
  }

  void give_back() {
    if (end_ > begin_) release_zero_span(begin_, end_, page_);
    begin_ = end_ = 0;
  }

 private:
  std::uintptr_t page_;
  std::uintptr_t begin_ = 0;
  std::uintptr_t end_ = 0;
  std::uintptr_t written_ = 0;
};

// Puts a memory's bytes back to its image. A non-zero page is compared with the image and
// copied where it differs. A zero page is read only where the system holds data for it: the
// pages checkpoint gave back and nothing touched since are not backed at all, and most of a
// memory is such pages. Those the guest wrote are given back again once they hold only zeros,
// so that later rewinds pass over them too; those it only read stay mapped to the zero page,
// as giving them back would only make its next read fault again. Without the page table every
// zero page is read.
void rewind_memory(const CoreStoreImpl::Image::Memory& kept, std::uint8_t* data) {
  constexpr std::uintptr_t page = CoreStoreImpl::Image::k_page;
  if (kept.size == 0) return;
  const int pagemap = pagemap_file();
  bool known = pagemap >= 0;
  PageStates table(pagemap);
  ZeroStretches released(page);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The system pages wholly inside the memory; the partial ones at its ends are always read.
  const std::uintptr_t whole_begin = (begin + page - 1) / page * page;
  const std::uintptr_t whole_end = (begin + kept.size) / page * page;
  auto image_zero = [&kept, begin](std::uintptr_t at) {
    return kept.from[(at - begin) / page] == nullptr;
  };
  // Whether the system page at `system` must be read; `own` says whether it holds a page of its
  // own, wholly inside the memory and in zero pages of the image only.
  auto look = [&](std::uintptr_t system, bool& own) {
    own = false;
    if (system < whole_begin || system + page > whole_end) return true;
    const auto state = table.at(system / page);
    if (!state) {
      known = false;
      return true;
    }
    own = *state == PageState::own && image_zero(system) && image_zero(system + page - 1);
    return *state != PageState::unbacked;
  };
  for (std::size_t index = 0; index < kept.from.size(); ++index) {
    const std::uint64_t offset = index * page;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(page, kept.size - offset));
    std::uint8_t* bytes = data + offset;
    const std::uint8_t* want = kept.from[index];
    if (want != nullptr) {
      if (std::memcmp(bytes, want, length) != 0) std::memcpy(bytes, want, length);
      continue;
    }
    if (!known) {
      if (!page_is_zero(bytes, length)) std::memset(bytes, 0, length);
      continue;
    }
    // The table is read for the stretches of zero pages only.
    if (index == 0 || kept.from[index - 1] != nullptr) {
      std::size_t last = index;
      while (last + 1 < kept.from.size() && kept.from[last + 1] == nullptr) ++last;
      table.read_up_to((begin + std::min<std::uint64_t>((last + 1) * page, kept.size) - 1) / page);
    }
    // The data pointer need not be on a page boundary: the page may lie in two system pages,
    // of which only those backed are read.
    const std::uintptr_t at = begin + offset;
    const std::uintptr_t first = at / page * page;
    const std::uintptr_t second = (at + length - 1) / page * page;
    bool own_first = false;
    bool own_second = false;
    const bool read_first = look(first, own_first);
    const bool read_second = second == first ? read_first : look(second, own_second);
    if (read_first || read_second) {
      const std::uintptr_t from = read_first ? at : second;
      const std::uintptr_t to = read_second ? at + length : second;
      auto* piece = reinterpret_cast<std::uint8_t*>(from);
      if (!page_is_zero(piece, to - from)) {
        std::memset(piece, 0, to - from);
        released.written(first, second);
        continue;
      }
    }
    if (own_first) released.add(first);
    if (own_second) released.add(second);
  }
  released.give_back();
}

}  // namespace

CoreStore::CoreStore(CoreLimits limits) : impl_(std::make_unique<CoreStoreImpl>(limits)) {}

CoreStore::~CoreStore() {
  // Threads and handles refer to the store; drop them before it.
  impl_->threads.clear();
  impl_->host_funcs.clear();
  impl_->instances.clear();
  impl_->modules.clear();
  impl_->instance_modules.clear();
}

void CoreStore::set_fuel(std::optional<std::uint64_t> fuel) { impl_->fuel = fuel; }
std::optional<std::uint64_t> CoreStore::fuel() const { return impl_->fuel; }
void CoreStore::set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  impl_->deadline = deadline;
}
std::optional<std::chrono::steady_clock::time_point> CoreStore::deadline() const {
  return impl_->deadline;
}
void CoreStore::interrupt() { impl_->interrupt_flag.store(true, std::memory_order_relaxed); }
bool CoreStore::interrupted() const { return impl_->check_interrupt(); }
std::size_t CoreStore::instance_count() const { return impl_->instances.size(); }
std::uint64_t CoreStore::host_calls() const { return impl_->host_calls; }

void CoreStore::checkpoint() {
  auto& s = *impl_;
  using Image = CoreStoreImpl::Image;
  Image image;
  std::vector<std::size_t> seen;
  auto first_time = [&seen](wi::Ref ref) {
    if (std::find(seen.begin(), seen.end(), ref.index) != seen.end()) return false;
    seen.push_back(ref.index);
    return true;
  };
  // The active data segments of the instances' modules, each where it was found in its memory.
  struct Source {
    wi::Ref memory;
    std::uint64_t at = 0;
    const wi::Buffer* bytes = nullptr;
  };
  std::vector<Source> sources;
  for (std::size_t i = 0; i < s.instances.size() && i < s.instance_modules.size(); ++i) {
    if (!s.instance_modules[i]) continue;
    const auto& memories = s.instances[i]->memories();
    for (const auto& data : s.instance_modules[i]->impl().desc.datas) {
      if (data.mode != wabt::SegmentKind::Active || data.data.size() < Image::k_page ||
          data.memory_index >= memories.size())
        continue;
      auto memory = s.store.UnsafeGet<wi::Memory>(memories[data.memory_index]);
      // Its start is looked for rather than worked out; a page is taken from it below only
      // where the two hold the same bytes, so a wrong guess only means a copy.
      const std::size_t probe = std::min<std::size_t>(data.data.size(), 256);
      const void* found =
          ::memmem(memory->UnsafeData(), memory->ByteSize(), data.data.data(), probe);
      if (found == nullptr) continue;
      sources.push_back({memories[data.memory_index],
                         static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(found) -
                                                    memory->UnsafeData()),
                         &data.data});
    }
  }
  // The bytes of a segment that the whole page at `at` of `memory` holds now, if any.
  auto segment_page = [&sources](wi::Ref memory, const std::uint8_t* data,
                                 std::uint64_t at) -> const std::uint8_t* {
    for (const auto& source : sources) {
      if (source.memory.index != memory.index || at < source.at ||
          at - source.at + Image::k_page > source.bytes->size())
        continue;
      const std::uint8_t* bytes = source.bytes->data() + (at - source.at);
      if (std::memcmp(data + at, bytes, Image::k_page) == 0) return bytes;
    }
    return nullptr;
  };
  for (const auto& instance : s.instances) {
    for (wi::Ref ref : instance->memories()) {
      if (!first_time(ref)) continue;
      auto memory = s.store.UnsafeGet<wi::Memory>(ref);
      Image::Memory kept;
      kept.ref = ref;
      kept.size = memory->ByteSize();
      const std::uint8_t* data = memory->UnsafeData();
      // Where each page's bytes come from is found first, so that the image copies only the
      // pages no segment holds, into exactly the room they need.
      static const std::uint8_t k_copy = 0;
      std::size_t copies = 0;
      for (std::uint64_t at = 0; at < kept.size; at += Image::k_page) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(Image::k_page, kept.size - at));
        const std::uint8_t* from = nullptr;
        if (!page_is_zero(data + at, length)) {
          from = length == Image::k_page ? segment_page(ref, data, at) : nullptr;
          if (from == nullptr) {
            from = &k_copy;
            ++copies;
          }
        }
        kept.from.push_back(from);
      }
      kept.pages.resize(copies * Image::k_page);
      std::size_t next = 0;
      for (std::size_t page = 0; page < kept.from.size(); ++page) {
        if (kept.from[page] != &k_copy) continue;
        const std::uint64_t at = page * Image::k_page;
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(Image::k_page, kept.size - at));
        std::uint8_t* copy = kept.pages.data() + next++ * Image::k_page;
        std::memcpy(copy, data + at, length);
        kept.from[page] = copy;
      }
      release_zero_pages(memory->UnsafeData(), kept.size);
      image.memories.push_back(std::move(kept));
    }
    for (wi::Ref ref : instance->globals()) {
      if (first_time(ref))
        image.globals.emplace_back(ref, s.store.UnsafeGet<wi::Global>(ref)->Get());
    }
    for (wi::Ref ref : instance->tables()) {
      if (first_time(ref))
        image.tables.emplace_back(ref, s.store.UnsafeGet<wi::Table>(ref)->elements());
    }
  }
  image.segments = s.segment_sizes();
  s.image = std::move(image);
}

bool CoreStore::rewind() {
  auto& s = *impl_;
  using Image = CoreStoreImpl::Image;
  if (!s.image || s.interrupt_flag.load(std::memory_order_relaxed)) return false;
  const Image& image = *s.image;
  // A memory or table that grew, or a segment dropped, cannot be put back.
  for (const auto& kept : image.memories) {
    if (s.store.UnsafeGet<wi::Memory>(kept.ref)->ByteSize() != kept.size) return false;
  }
  for (const auto& [ref, elements] : image.tables) {
    if (s.store.UnsafeGet<wi::Table>(ref)->elements().size() != elements.size()) return false;
  }
  if (s.segment_sizes() != image.segments) return false;
  // Only the pages that differ are written again.
  for (const auto& kept : image.memories)
    rewind_memory(kept, s.store.UnsafeGet<wi::Memory>(kept.ref)->UnsafeData());
  for (const auto& [ref, value] : image.globals)
    s.store.UnsafeGet<wi::Global>(ref)->UnsafeSet(value);
  for (const auto& [ref, elements] : image.tables) {
    auto table = s.store.UnsafeGet<wi::Table>(ref);
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (table->elements()[i] != elements[i])
        (void)table->Set(s.store, static_cast<std::uint32_t>(i), elements[i]);
    }
  }
  return true;
}

std::optional<std::vector<std::pair<std::string, Extern>>> CoreStore::instantiate(
    const CoreModule& module, const std::vector<Extern>& imports, std::string* error) {
  // An allocation the host cannot make fails the instantiation, never the process.
  try {
    return instantiate_unguarded(module, imports, error);
  } catch (const std::bad_alloc&) {
    *error = "out of host memory";
  } catch (const std::length_error&) {
    *error = "out of host memory";
  }
  return std::nullopt;
}

std::optional<std::vector<std::pair<std::string, Extern>>> CoreStore::instantiate_unguarded(
    const CoreModule& module, const std::vector<Extern>& imports, std::string* error) {
  auto& s = *impl_;
  if (s.instances.size() + 1 > s.limits.max_instances) {
    *error = "resource limit exceeded: instance count too high";
    return std::nullopt;
  }
  wi::ModuleDesc desc = module.impl().desc;
  for (auto& memory : desc.memories) {
    auto& limits = memory.type.limits;
    if (limits.initial > s.limits.max_memory_pages) {
      *error = "memory minimum size of " + std::to_string(limits.initial) +
               " pages exceeds memory limits";
      return std::nullopt;
    }
    if (!limits.has_max || limits.max > s.limits.max_memory_pages) {
      limits.max = s.limits.max_memory_pages;
      limits.has_max = true;
    }
  }
  if (s.memory_count + desc.memories.size() > s.limits.max_memories) {
    *error = "resource limit exceeded: memory count too high";
    return std::nullopt;
  }
  if (s.table_count + desc.tables.size() > s.limits.max_tables) {
    *error = "resource limit exceeded: table count too high";
    return std::nullopt;
  }
  std::uint64_t new_elements = 0;
  for (auto& table : desc.tables) {
    auto& limits = table.type.limits;
    new_elements += limits.initial;
    if (limits.initial > s.limits.max_table_elements ||
        s.table_elements() + new_elements > s.limits.max_table_elements) {
      *error = "table minimum size of " + std::to_string(limits.initial) +
               " elements exceeds table limits";
      return std::nullopt;
    }
    if (!limits.has_max || limits.max > s.limits.max_table_elements) {
      limits.max = s.limits.max_table_elements;
      limits.has_max = true;
    }
  }
  if (imports.size() != desc.imports.size()) {
    *error = "expected " + std::to_string(desc.imports.size()) + " imports, found " +
             std::to_string(imports.size());
    return std::nullopt;
  }
  wi::RefVec refs;
  for (std::size_t i = 0; i < imports.size(); ++i) {
    wi::Ref ref{imports[i].ref};
    if (!s.store.IsValid(ref) || !s.store.Is<wi::Extern>(ref)) {
      *error = "invalid import";
      return std::nullopt;
    }
    // Every import must be of the type the module declares; the interpreter trusts it.
    auto have = extern_type_of(s.store.UnsafeGet<wi::Extern>(ref)->extern_type());
    if (auto why = core_type_mismatch(module.imports()[i].type, have)) {
      *error = "incompatible import type for `" + module.imports()[i].module +
               "::" + module.imports()[i].name + "`: " + *why;
      return std::nullopt;
    }
    refs.push_back(ref);
  }
  // The interpreter would run a start function to its end, unseen by fuel and deadline; it
  // is taken out here and run below like every other guest call.
  auto starts = std::move(desc.starts);
  desc.starts.clear();
  auto mod = wi::Module::New(s.store, std::move(desc));
  s.modules.push_back(mod);
  wi::Trap::Ptr trap;
  auto instance = wi::Instance::Instantiate(s.store, mod.ref(), refs, &trap);
  if (!instance) {
    *error = trap ? trap->message() : "instantiation failed";
    return std::nullopt;
  }
  s.instances.push_back(instance);
  s.instance_modules.push_back(module.weak_from_this().lock());
  const auto& instance_tables = instance->tables();
  for (std::size_t i =
           instance_tables.size() - std::min(instance_tables.size(), mod->desc().tables.size());
       i < instance_tables.size(); ++i)
    s.tables.push_back(instance_tables[i]);
  for (const auto& start : starts) {
    std::vector<std::uint64_t> none;
    std::string start_trap;
    if (!call(Extern{ExternKind::func, instance->funcs()[start.func_index].index}, {}, none,
              start_trap)) {
      *error = start_trap;
      return std::nullopt;
    }
  }
  // Each instance has its own copy of the module's description, whose active segments'
  // bytes are in its memories now and dropped from the segments (a `memory.init` can read
  // none of them): the copy of those bytes is given back rather than kept as long as the
  // instance lives.
  auto& datas = (mod.get()->*get(ModuleDescTag{})).datas;
  for (std::size_t i = 0; i < datas.size() && i < instance->datas().size(); ++i) {
    if (instance->datas()[i].size() == 0) wi::Buffer().swap(datas[i].data);
  }
  s.memory_count += mod->desc().memories.size();
  s.table_count += mod->desc().tables.size();
  std::vector<std::pair<std::string, Extern>> out;
  const auto& types = mod->export_types();
  for (std::size_t i = 0; i < types.size(); ++i) {
    out.emplace_back(types[i].name,
                     Extern{extern_kind(types[i].type->kind), instance->exports()[i].index});
  }
  return out;
}

Extern CoreStore::new_host_func(FuncSig sig, HostCallback callback) {
  auto* self = this;
  auto type = type_of(sig);
  auto func = wi::HostFunc::New(impl_->store, type,
                                [self, type, callback = std::move(callback)](
                                    wi::Thread& thread, const wi::Values& params,
                                    wi::Values& results, wi::Trap::Ptr* out_trap) -> wabt::Result {
                                  ++self->impl_->host_calls;
                                  std::vector<std::uint64_t> in;
                                  in.reserve(params.size());
                                  for (std::size_t i = 0; i < params.size(); ++i)
                                    in.push_back(to_bits(type.params[i], params[i]));
                                  std::vector<std::uint64_t> out(type.results.size(), 0);
                                  std::string trap;
                                  if (!callback(*self, in, out, trap)) {
                                    *out_trap = wi::Trap::New(thread.store(), trap);
                                    return wabt::Result::Error;
                                  }
                                  // A host function called directly (not from guest code)
                                  // gets no room for its results.
                                  results.resize(out.size());
                                  for (std::size_t i = 0; i < out.size(); ++i)
                                    results[i] = from_bits(type.results[i], out[i]);
                                  return wabt::Result::Ok;
                                });
  impl_->host_funcs.push_back(func);
  return Extern{ExternKind::func, func.ref().index};
}

FuncSig CoreStore::func_sig(Extern func) const {
  wi::Ref ref{func.ref};
  if (!impl_->store.IsValid(ref) || !impl_->store.Is<wi::Func>(ref)) return FuncSig{};
  auto ptr = impl_->store.UnsafeGet<wi::Func>(ref);
  return sig_of(ptr->type());
}

bool CoreStore::call(Extern func, const std::vector<std::uint64_t>& params,
                     std::vector<std::uint64_t>& results, std::string& trap) {
  try {
    return call_unguarded(func, params, results, trap);
  } catch (const std::bad_alloc&) {
    trap = "out of host memory";
  } catch (const std::length_error&) {
    trap = "out of host memory";
  }
  return false;
}

bool CoreStore::call_unguarded(Extern func, const std::vector<std::uint64_t>& params,
                               std::vector<std::uint64_t>& results, std::string& trap) {
  auto& s = *impl_;
  wi::Ref ref{func.ref};
  if (!s.store.IsValid(ref) || !s.store.Is<wi::Func>(ref)) {
    trap = "not a function";
    return false;
  }
  // Host functions may call back into the guest (its realloc), which may call the host
  // again; each level takes native stack, so the nesting is bounded.
  if (s.depth >= k_max_call_depth) {
    trap = "call stack exhausted";
    return false;
  }
  struct DepthGuard {
    std::size_t& depth;
    explicit DepthGuard(std::size_t& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } guard(s.depth);
  auto fn = s.store.UnsafeGet<wi::Func>(ref);
  const auto& type = fn->type();
  if (params.size() != type.params.size()) {
    trap = "wrong number of arguments";
    return false;
  }
  wi::Values in;
  for (std::size_t i = 0; i < params.size(); ++i)
    in.push_back(from_bits(type.params[i], params[i]));
  wi::Values out;
  if (s.store.Is<wi::DefinedFunc>(ref)) {
    auto defined = s.store.UnsafeGet<wi::DefinedFunc>(ref);
    if (!s.run_defined(defined, in, out, trap)) return false;
  } else {
    wi::Thread thread(s.store);
    wi::Trap::Ptr t;
    if (wabt::Failed(fn->Call(thread, in, out, &t))) {
      trap = t ? t->message() : "wasm trap";
      return false;
    }
  }
  results.clear();
  for (std::size_t i = 0; i < out.size(); ++i) results.push_back(to_bits(type.results[i], out[i]));
  return true;
}

// An item that is not a memory reads as no memory at all, never as another object.
std::uint8_t* CoreStore::memory_data(Extern memory) {
  wi::Ref ref{memory.ref};
  if (!impl_->store.IsValid(ref) || !impl_->store.Is<wi::Memory>(ref)) return nullptr;
  return impl_->store.UnsafeGet<wi::Memory>(ref)->UnsafeData();
}

std::uint64_t CoreStore::memory_size(Extern memory) const {
  wi::Ref ref{memory.ref};
  if (!impl_->store.IsValid(ref) || !impl_->store.Is<wi::Memory>(ref)) return 0;
  return impl_->store.UnsafeGet<wi::Memory>(ref)->ByteSize();
}

}  // namespace corvane::platform::wasm::core

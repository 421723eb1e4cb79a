/*
 * Moves values between the host's Value trees and a guest's core values and linear memory,
 * following the component model's canonical ABI. Reading goes through lift_flat for core values
 * and load for memory; writing goes through lower_flat and store. Each pair recurses over the same
 * ValType and meets where strings and lists leave the flat form for memory. flatten, align_of and
 * size_of fix the layout both directions rely on, so a change to one must be matched in the
 * others. CanonContext carries the shared state: memory, realloc, handle table, call scope and the
 * budget for lifted data. Failures are thrown as CanonTrap.
 */
#include "canonical_abi.hpp"

#include <fmt/format.h>

#include <cstring>

#include "corvane/base/utf8.hpp"

namespace corvane::platform::wasm::detail {

using core::ValKind;

namespace {

// Ends the running conversion by exception. Nothing here catches it or rolls back, so budget
// already spent and handles already moved stay that way after the throw.
[[noreturn]] void trap(std::string message) { throw CanonTrap{std::move(message)}; }

// Rounds up to the next multiple of `alignment`, which must not be zero: 5 with alignment 4 gives
// 8, and 8 stays 8.
std::uint32_t align_to(std::uint32_t ptr, std::uint32_t alignment) {
  return (ptr + alignment - 1) / alignment * alignment;
}

// The limits are inclusive because indices start at 0: 256 cases need only the indices 0 to 255
// and still fit one byte, while 257 cases take two.
std::uint32_t discriminant_size(std::size_t cases) {
  if (cases <= 0x100) return 1;
  if (cases <= 0x10000) return 2;
  return 4;
}

// One bit per label, rounded up to 1, 2 or 4 bytes; 9 labels take 2 bytes and 17 take 4.
std::uint32_t flags_size(std::size_t labels) {
  if (labels <= 8) return 1;
  if (labels <= 16) return 2;
  return 4;
}

bool is_32(ValKind k) { return k == ValKind::i32 || k == ValKind::f32; }

// Picks a core type wide enough to carry the bits of either case in one shared slot. f32 with i32
// gives i32; any unequal pair with a 64-bit member gives i64, so f32 with f64 travels as i64.
ValKind join(ValKind a, ValKind b) {
  if (a == b) return a;
  if (is_32(a) && is_32(b)) return ValKind::i32;
  return ValKind::i64;
}

// The case payloads of a variant-like type; options and results are variants too.
std::vector<const ValType*> cases_of(const ValType& type) {
  // The position in this list is the discriminant, and a null entry is a case without payload. The
  // pointers are borrowed from `type`, so the list must not outlive it.
  std::vector<const ValType*> out;
  switch (type.kind) {
    case TypeKind::option:
      // Index 0 is none and index 1 is some.
      out = {nullptr, type.types[0].get()};
      break;
    case TypeKind::result:
      // Index 0 is ok and index 1 is err; either side may be null when it carries nothing.
      out = {type.types[0].get(), type.types[1].get()};
      break;
    case TypeKind::enum_:
      out.assign(type.names.size(), nullptr);
      break;
    default:
      for (const auto& t : type.types) out.push_back(t.get());
  }
  return out;
}

// Overlays the flat forms of the cases slot by slot, so the result is as long as the longest case.
// Cases tuple<f32, u32> and u64 flatten to [f32, i32] and [i64] and join to [i64, i32]. The
// discriminant is not part of the list; callers put it in front.
std::vector<ValKind> flatten_variant_payload(const ValType& type,
                                             std::size_t limit = static_cast<std::size_t>(-1)) {
  std::vector<ValKind> joined;
  for (const auto* c : cases_of(type)) {
    if (!c) continue;
    std::vector<ValKind> flat;
    flatten(*c, flat, limit);
    for (std::size_t i = 0; i < flat.size(); ++i) {
      if (i < joined.size())
        joined[i] = join(joined[i], flat[i]);
      else
        joined.push_back(flat[i]);
    }
  }
  return joined;
}

// Gives 1 when no case has a payload, so an enum adds no padding after its discriminant.
std::uint32_t max_case_alignment(const ValType& type) {
  std::uint32_t a = 1;
  for (const auto* c : cases_of(type))
    if (c) a = std::max(a, align_of(*c));
  return a;
}

// Moves the sign bit to bit 63 and shifts back arithmetically, discarding whatever stood above
// `width`. With width 8, 0xff becomes 64 one bits, which is -1, and 0x7f stays 127.
std::uint64_t sign_extend(std::uint64_t bits, int width) {
  auto shift = 64 - width;
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(bits << shift) >> shift);
}

// Accepts Unicode scalar values only: surrogates and numbers from 0x110000 up trap. It guards both
// directions, since lowering passes host characters through it too.
char32_t to_char(std::uint32_t i) {
  if (i >= 0x110000 || (i >= 0xd800 && i <= 0xdfff)) trap("invalid char code point");
  return i;
}

// The comparison is made on the full 64 bits before narrowing, so the returned index can be used
// on the case list directly.
std::uint32_t check_case(std::uint64_t index, std::size_t count) {
  if (index >= count) trap("invalid variant discriminant");
  return static_cast<std::uint32_t>(index);
}

// Takes host memory for lifted data out of one budget that runs down over the life of the context.
// Comparing before subtracting keeps the unsigned budget from wrapping.
void charge(CanonContext& cx, std::uint64_t bytes) {
  if (bytes > cx.lift_budget) trap("value too large for the host");
  cx.lift_budget -= bytes;
}

// The sum is made in 64 bits, so a pointer of 0xfffffff0 with length 0x20 gives 0x100000010 and
// traps instead of wrapping to a small address. A range that ends exactly at the memory's size
// passes, also when it is empty.
void check_range(CanonContext& cx, std::uint64_t ptr, std::uint64_t length) {
  if (ptr + length > cx.size()) trap("pointer out of bounds of the guest's memory");
}

// Reads at most 8 bytes. The bytes not copied stay zero, so the result is zero-extended and signed
// types must pass it through sign_extend.
std::uint64_t load_int(CanonContext& cx, std::uint32_t ptr, std::uint32_t bytes) {
  check_range(cx, ptr, bytes);
  std::uint64_t v = 0;
  std::memcpy(&v, cx.data() + ptr, bytes);  // little-endian host
  return v;
}

// Writes the low `bytes` bytes of `v` and drops the rest, which is why store can hand over
// sign-extended values unmasked: -1 written as one byte is 0xff.
void store_int(CanonContext& cx, std::uint64_t v, std::uint32_t ptr, std::uint32_t bytes) {
  check_range(cx, ptr, bytes);
  std::memcpy(cx.data() + ptr, &v, bytes);
}

// The range and the budget are checked before the copy, so a huge length claimed by the guest
// traps before the host allocates for it.
std::string load_string_from_range(CanonContext& cx, std::uint32_t ptr, std::uint32_t length) {
  check_range(cx, ptr, length);
  charge(cx, length);
  std::string out(reinterpret_cast<const char*>(cx.data() + ptr), length);
  if (!base::is_valid_utf8(out)) trap("invalid utf-8 in a string from the guest");
  return out;
}

std::pair<std::uint32_t, std::uint32_t> store_string(CanonContext& cx, const std::string& s) {
  if (s.size() > 0x7fffffffu) trap("string too long for the guest");
  auto length = static_cast<std::uint32_t>(s.size());
  // The guest's realloc may grow its memory, so data() is asked for only after this call. An empty
  // string goes through realloc as well, and the pointer it returns must still lie within memory.
  auto ptr = cx.call_realloc(0, 0, 1, length);
  check_range(cx, ptr, length);
  if (length) std::memcpy(cx.data() + ptr, s.data(), length);
  return {ptr, length};
}

bool is_byte(const ValType& t) { return t.kind == TypeKind::u8 || t.kind == TypeKind::s8; }

// Lists of u8 or s8 come back as one packed byte string rather than a Value per item, and are
// charged one unit per byte. Alignment and range are checked for empty lists too.
Value load_list_from_range(CanonContext& cx, const ValType& elem, std::uint32_t ptr,
                           std::uint32_t length) {
  auto size = size_of(elem);
  if (ptr != align_to(ptr, align_of(elem))) trap("list pointer is not aligned");
  // Widened before multiplying, since a 32-bit product could wrap and let a long list pass as a
  // short one.
  check_range(cx, ptr, static_cast<std::uint64_t>(length) * size);
  if (is_byte(elem)) {
    charge(cx, length);
    return Value::bytes(std::string(reinterpret_cast<const char*>(cx.data() + ptr), length));
  }
  // Each item charges itself as it is loaded; a list that cannot fit is refused up front.
  if (static_cast<std::uint64_t>(length) * sizeof(Value) > cx.lift_budget)
    trap("value too large for the host");
  std::vector<Value> items;
  // This reservation depends on the budget test above: without it, the guest's length alone would
  // decide how much the host allocates.
  items.reserve(length);
  for (std::uint32_t i = 0; i < length; ++i) items.push_back(load(cx, elem, ptr + i * size));
  return Value::list(std::move(items));
}

// Allocates the whole element array first, then fills it. Items that hold strings or lists call
// realloc again while the loop runs, which works because each write fetches the memory's base
// address anew.
std::pair<std::uint32_t, std::uint32_t> store_list(CanonContext& cx, const ValType& elem,
                                                   const Value& value) {
  auto size = size_of(elem);
  std::size_t count = value.is_bytes() ? value.text.size() : value.items.size();
  auto bytes = static_cast<std::uint64_t>(count) * size;
  // The byte count has to fit realloc's 32-bit argument: 0x40000000 items of 4 bytes make
  // 0x100000000 and trap here, before the cast below could cut that to 0.
  if (bytes >= (1ull << 32)) trap("list too long for the guest");
  auto ptr = cx.call_realloc(0, 0, align_of(elem), static_cast<std::uint32_t>(bytes));
  if (ptr != align_to(ptr, align_of(elem))) trap("realloc returned a misaligned pointer");
  check_range(cx, ptr, bytes);
  if (value.is_bytes()) {
    if (count) std::memcpy(cx.data() + ptr, value.text.data(), count);
  } else {
    for (std::size_t i = 0; i < count; ++i)
      store(cx, elem, value.items[i], ptr + static_cast<std::uint32_t>(i) * size);
  }
  return {ptr, static_cast<std::uint32_t>(count)};
}

// Moves ownership out of the guest: the handle leaves its table and its index becomes free for
// reuse, while the representation goes on in the Value. A handle that is still lent out traps in
// remove.
Value lift_own(CanonContext& cx, const ValType& type, std::uint32_t index) {
  auto& entry = cx.handles->get(index, type.resource);
  if (!entry.own) trap("cannot lift an owned handle from a borrowed one");
  auto removed = cx.handles->remove(index, type.resource);
  return Value::own(removed.rep);
}

// The handle stays in the guest's table. Lending from an owned handle raises its lend count, which
// makes remove refuse it, and the table and index are noted in `lenders` so that the count can be
// found and lowered again. A handle that is itself borrowed is passed on without being counted.
Value lift_borrow(CanonContext& cx, const ValType& type, std::uint32_t index) {
  auto& entry = cx.handles->get(index, type.resource);
  if (entry.own && cx.lenders) {
    ++entry.lend_count;
    cx.lenders->push_back(Lender{cx.handles, index});
  }
  return Value::borrow(entry.rep);
}

std::uint32_t lower_own(CanonContext& cx, const ValType& type, const Value& v) {
  return cx.handles->add(HandleEntry{type.resource, static_cast<std::uint32_t>(v.bits), true, 0});
}

std::uint32_t lower_borrow(CanonContext& cx, const ValType& type, const Value& v) {
  // The resource's own component gets its representation, not a handle.
  if (cx.instance_id && type.resource->defining_instance == cx.instance_id)
    return static_cast<std::uint32_t>(v.bits);
  // A borrow needs a call to be bound to. The count on that call goes up by one for each handle
  // made here, and the entry keeps the call, so both must stay in step.
  if (!cx.call) trap("a borrowed handle cannot be returned");
  ++cx.call->borrow_count;
  return cx.handles->add(
      HandleEntry{type.resource, static_cast<std::uint32_t>(v.bits), false, 0, cx.call});
}

}  // namespace

// Reuses the most recently freed index before growing the table, so an index can name a different
// resource after a remove. The cap applies only to growth.
std::uint32_t HandleTable::add(HandleEntry entry) {
  ++live_;
  if (!free_.empty()) {
    auto index = free_.back();
    free_.pop_back();
    slots_[index] = std::move(entry);
    return index;
  }
  if (slots_.size() >= (1u << 28)) trap("too many handles");
  slots_.push_back(std::move(entry));
  return static_cast<std::uint32_t>(slots_.size() - 1);
}

// Index 0 is never accepted as a handle. A null `type` skips the type comparison; otherwise both
// must be the same resource type object. The reference points into the slot, so it must not be
// used after that index is removed.
HandleEntry& HandleTable::get(std::uint32_t index, const ResourceTypePtr& type) {
  if (index == 0 || index >= slots_.size() || !slots_[index]) trap("unknown handle index");
  if (type && slots_[index]->type != type) trap("handle index refers to another resource type");
  return *slots_[index];
}

// Traps before changing anything if the handle is unknown, of another type or lent out. The entry
// is moved out before the slot is reset, because resetting destroys it.
HandleEntry HandleTable::remove(std::uint32_t index, const ResourceTypePtr& type) {
  auto& entry = get(index, type);
  if (entry.lend_count != 0) trap("cannot remove a handle that is lent out");
  HandleEntry out = std::move(entry);
  slots_[index].reset();
  free_.push_back(index);
  --live_;
  return out;
}

// Asks the store for the address on each call. Do not keep the pointer across call_realloc: a
// grown memory may have moved.
std::uint8_t* CanonContext::data() {
  if (!memory) trap("the canonical options name no memory");
  auto* bytes = store->memory_data(*memory);
  if (!bytes) trap("the canonical options' memory is not a memory");
  return bytes;
}

// The current size, read anew for each check, so memory the guest has just grown in realloc counts
// as in range.
std::uint64_t CanonContext::size() {
  if (!memory) trap("the canonical options name no memory");
  return store->memory_size(*memory);
}

// Runs guest code in the middle of a conversion. may_leave is off during the call, and its former
// value is put back rather than a plain true, so an outer restriction survives. This happens
// before the result is tested, so a failed call also restores it.
std::uint32_t CanonContext::call_realloc(std::uint32_t old_ptr, std::uint32_t old_size,
                                         std::uint32_t align, std::uint32_t new_size) {
  if (!realloc) trap("the canonical options name no realloc function");
  std::vector<std::uint64_t> results;
  std::string message;
  bool leave = instance ? instance->may_leave : true;
  if (instance) instance->may_leave = false;
  bool done = store->call(*realloc, {old_ptr, old_size, align, new_size}, results, message);
  if (instance) instance->may_leave = leave;
  if (!done) trap(message);
  if (results.size() != 1) trap("realloc has the wrong type");
  return static_cast<std::uint32_t>(results[0]);
}

// Appends to `out`, which may already hold the slots of earlier fields. A result longer than
// `limit` says only that the type does not fit; its contents are then incomplete.
void flatten(const ValType& type, std::vector<ValKind>& out, std::size_t limit) {
  // Past the limit the exact list no longer matters (values then travel in memory), and a
  // type that spells out to millions of nodes is not walked to its end.
  if (out.size() > limit) return;
  switch (type.kind) {
    case TypeKind::bool_:
    case TypeKind::s8:
    case TypeKind::u8:
    case TypeKind::s16:
    case TypeKind::u16:
    case TypeKind::s32:
    case TypeKind::u32:
    case TypeKind::char_:
    case TypeKind::own:
    case TypeKind::borrow:
    case TypeKind::flags:
      out.push_back(ValKind::i32);
      return;
    case TypeKind::s64:
    case TypeKind::u64:
      out.push_back(ValKind::i64);
      return;
    case TypeKind::f32:
      out.push_back(ValKind::f32);
      return;
    case TypeKind::f64:
      out.push_back(ValKind::f64);
      return;
    case TypeKind::string:
    case TypeKind::list:
      out.push_back(ValKind::i32);
      out.push_back(ValKind::i32);
      return;
    case TypeKind::record:
    case TypeKind::tuple:
      for (const auto& t : type.types) {
        flatten(*t, out, limit);
        if (out.size() > limit) return;
      }
      return;
    case TypeKind::variant:
    case TypeKind::option:
    case TypeKind::result:
    case TypeKind::enum_: {
      out.push_back(ValKind::i32);
      // The payload gets only the slots still left: with a limit of 16 and 3 slots in use, 13
      // remain. With no room left, a payload that has any slot still adds at least one, so the
      // total passes the limit and the caller notices.
      auto room = limit - std::min(limit, out.size());
      auto payload = flatten_variant_payload(type, room);
      out.insert(out.end(), payload.begin(), payload.end());
      return;
    }
  }
}

// More than k_max_flat_params entries means the parameters do not fit as core values. The loop
// stops there, as further parameters cannot change that.
std::vector<ValKind> flatten_func_params(const FuncType& type) {
  std::vector<ValKind> out;
  for (const auto& [name, t] : type.params) {
    flatten(*t, out, k_max_flat_params);
    if (out.size() > k_max_flat_params) break;
  }
  return out;
}

// A function without a result gives an empty list.
std::vector<ValKind> flatten_func_results(const FuncType& type) {
  std::vector<ValKind> out;
  if (type.result) flatten(*type.result, out, k_max_flat_results);
  return out;
}

// Composite types take the strictest alignment among their parts, and an empty record gets 1.
// Strings and lists align to 4 because what is stored in place is a pair of 32-bit pointer and
// length.
std::uint32_t align_of(const ValType& type) {
  switch (type.kind) {
    case TypeKind::bool_:
    case TypeKind::s8:
    case TypeKind::u8:
      return 1;
    case TypeKind::s16:
    case TypeKind::u16:
      return 2;
    case TypeKind::s32:
    case TypeKind::u32:
    case TypeKind::f32:
    case TypeKind::char_:
    case TypeKind::own:
    case TypeKind::borrow:
    case TypeKind::string:
    case TypeKind::list:
      return 4;
    case TypeKind::s64:
    case TypeKind::u64:
    case TypeKind::f64:
      return 8;
    case TypeKind::flags:
      return flags_size(type.names.size());
    case TypeKind::record:
    case TypeKind::tuple: {
      std::uint32_t a = 1;
      for (const auto& t : type.types) a = std::max(a, align_of(*t));
      return a;
    }
    case TypeKind::variant:
    case TypeKind::option:
    case TypeKind::result:
    case TypeKind::enum_:
      // The discriminant counts as well: option<u64> gives max(1, 8) = 8, while an enum of 300
      // names gives 2.
      return std::max(discriminant_size(cases_of(type).size()), max_case_alignment(type));
  }
  return 1;
}

// Includes trailing padding, so elements laid out size_of apart, as in a list, all stay aligned.
std::uint32_t size_of(const ValType& type) {
  switch (type.kind) {
    case TypeKind::bool_:
    case TypeKind::s8:
    case TypeKind::u8:
      return 1;
    case TypeKind::s16:
    case TypeKind::u16:
      return 2;
    case TypeKind::s32:
    case TypeKind::u32:
    case TypeKind::f32:
    case TypeKind::char_:
    case TypeKind::own:
    case TypeKind::borrow:
      return 4;
    case TypeKind::s64:
    case TypeKind::u64:
    case TypeKind::f64:
    case TypeKind::string:
    case TypeKind::list:
      return 8;
    case TypeKind::flags:
      return flags_size(type.names.size());
    case TypeKind::record:
    case TypeKind::tuple: {
      std::uint32_t s = 0;
      // Each field starts at its own alignment. For (u8, u32, u8) the offset runs 1, then 4 + 4 =
      // 8, then 9, and the final rounding makes 12.
      for (const auto& t : type.types) s = align_to(s, align_of(*t)) + size_of(*t);
      return align_to(s, align_of(type));
    }
    case TypeKind::variant:
    case TypeKind::option:
    case TypeKind::result:
    case TypeKind::enum_: {
      auto cases = cases_of(type);
      std::uint32_t s = discriminant_size(cases.size());
      // The payload of each case starts at the same offset, set by the strictest case, and the
      // largest case sets the room. option<u32> has a 1-byte discriminant, padding to 4 and a
      // 4-byte payload, 8 bytes in all.
      s = align_to(s, max_case_alignment(type));
      std::uint32_t payload = 0;
      for (const auto* c : cases)
        if (c) payload = std::max(payload, size_of(*c));
      return align_to(s + payload, align_of(type));
    }
  }
  return 0;
}

// `want` is the type the reader needs, not the type of the slot. A 32-bit value read from a slot
// joined to i64 is cut to its low half here.
std::uint64_t FlatReader::next(ValKind want) {
  if (index_ >= values_.size()) trap("too few core values");
  auto v = values_[index_++];
  return is_32(want) ? (v & 0xffffffffu) : v;
}

// Consumes as many core values as flatten lists for the type, so that the next field starts at the
// right slot. Each node of the value tree is charged, nested ones through the recursion, on top of
// the bytes of strings and byte lists.
Value lift_flat(CanonContext& cx, const ValType& type, FlatReader& in) {
  charge(cx, sizeof(Value));
  switch (type.kind) {
    case TypeKind::bool_:
      return Value::boolean(in.next(ValKind::i32) != 0);
    case TypeKind::u8:
      // Bits above the type's width are dropped, not refused: 0x1ff arrives as 0xff. The signed
      // cases below do the same through sign_extend.
      return Value{TypeKind::u8, in.next(ValKind::i32) & 0xff, {}, {}};
    case TypeKind::u16:
      return Value{TypeKind::u16, in.next(ValKind::i32) & 0xffff, {}, {}};
    case TypeKind::u32:
      return Value{TypeKind::u32, in.next(ValKind::i32), {}, {}};
    case TypeKind::s8:
      return Value{TypeKind::s8, sign_extend(in.next(ValKind::i32), 8), {}, {}};
    case TypeKind::s16:
      return Value{TypeKind::s16, sign_extend(in.next(ValKind::i32), 16), {}, {}};
    case TypeKind::s32:
      return Value{TypeKind::s32, sign_extend(in.next(ValKind::i32), 32), {}, {}};
    case TypeKind::u64:
      return Value{TypeKind::u64, in.next(ValKind::i64), {}, {}};
    case TypeKind::s64:
      return Value{TypeKind::s64, in.next(ValKind::i64), {}, {}};
    case TypeKind::f32:
      return Value{TypeKind::f32, in.next(ValKind::f32), {}, {}};
    case TypeKind::f64:
      return Value{TypeKind::f64, in.next(ValKind::f64), {}, {}};
    case TypeKind::char_:
      return Value::character(to_char(static_cast<std::uint32_t>(in.next(ValKind::i32))));
    case TypeKind::string: {
      auto ptr = static_cast<std::uint32_t>(in.next(ValKind::i32));
      auto len = static_cast<std::uint32_t>(in.next(ValKind::i32));
      return Value::string(load_string_from_range(cx, ptr, len));
    }
    case TypeKind::list: {
      auto ptr = static_cast<std::uint32_t>(in.next(ValKind::i32));
      auto len = static_cast<std::uint32_t>(in.next(ValKind::i32));
      return load_list_from_range(cx, *type.types[0], ptr, len);
    }
    case TypeKind::record:
    case TypeKind::tuple: {
      Value v{type.kind, 0, {}, {}};
      for (const auto& t : type.types) v.items.push_back(lift_flat(cx, *t, in));
      return v;
    }
    case TypeKind::flags:
      // Bits without a label are cleared: with 3 labels the mask is 7, so 0b1101 becomes 0b101.
      // From 32 labels on the mask is written out, because shifting a 32-bit value by 32 is
      // undefined.
      return Value::flags(
          in.next(ValKind::i32) &
          (type.names.size() >= 32 ? 0xffffffffu : ((1u << type.names.size()) - 1)));
    case TypeKind::variant:
    case TypeKind::option:
    case TypeKind::result:
    case TypeKind::enum_: {
      auto cases = cases_of(type);
      auto payload_width = flatten_variant_payload(type).size();
      auto index = check_case(in.next(ValKind::i32), cases.size());
      auto start = in.position();
      Value v{type.kind, index, {}, {}};
      if (cases[index]) v.items.push_back(lift_flat(cx, *cases[index], in));
      // Skips the slots that the chosen case did not use. result<u8, string> has two payload
      // slots; an ok value reads one, and without this step the next field would start on the
      // leftover.
      in.seek(start + payload_width);
      return v;
    }
    case TypeKind::own:
      return lift_own(cx, type, static_cast<std::uint32_t>(in.next(ValKind::i32)));
    case TypeKind::borrow:
      return lift_borrow(cx, type, static_cast<std::uint32_t>(in.next(ValKind::i32)));
  }
  trap("unknown type");
}

// Checks one level only; nested items are checked when lower_flat or store reaches them. It has to
// run first, since both index `items` and the case list without further tests.
void check_value(const ValType& type, const Value& value) {
  bool fits = value.kind == type.kind;
  // The packed byte form is accepted only where the element type is u8 or s8; for other elements
  // the list must hold separate items.
  if (type.kind == TypeKind::list && value.is_bytes()) fits = is_byte(*type.types[0]);
  if (!fits) throw CanonTrap{fmt::format("host value does not fit type {}", to_string(type))};
  switch (type.kind) {
    case TypeKind::string:
      // A guest may rely on every string it receives being UTF-8.
      if (!base::is_valid_utf8(value.text)) throw CanonTrap{"host string is not valid UTF-8"};
      break;
    case TypeKind::record:
    case TypeKind::tuple:
      if (value.items.size() != type.types.size())
        throw CanonTrap{fmt::format("host value does not fit type {}", to_string(type))};
      break;
    case TypeKind::variant:
    case TypeKind::option:
    case TypeKind::result:
    case TypeKind::enum_: {
      auto cases = cases_of(type);
      // A payload must be present exactly when the case has one: an option with index 1 and no
      // item fails, and so does index 0 with an item. The range test comes first so that the
      // lookup stays within the list.
      if (value.bits >= cases.size() || (cases[value.bits] != nullptr) != !value.items.empty())
        throw CanonTrap{fmt::format("host value does not fit type {}", to_string(type))};
      break;
    }
    default:
      break;
  }
}

// Appends core values as raw bits in 64-bit slots, with 32-bit values zero-extended. Strings and
// lists are written to guest memory on the way and leave only pointer and length here, so this can
// run guest code through realloc.
void lower_flat(CanonContext& cx, const ValType& type, const Value& value,
                std::vector<std::uint64_t>& out) {
  check_value(type, value);
  switch (type.kind) {
    case TypeKind::bool_:
      out.push_back(value.bits ? 1 : 0);
      return;
    case TypeKind::u8:
    case TypeKind::s8:
      out.push_back(value.bits & 0xff);
      // Sign-extended to 32 bits only, as a core i32 holds it: -1 becomes 0xffffffff with the
      // upper half of the slot zero.
      if (type.kind == TypeKind::s8) out.back() = sign_extend(value.bits, 8) & 0xffffffffu;
      return;
    case TypeKind::u16:
      out.push_back(value.bits & 0xffff);
      return;
    case TypeKind::s16:
      out.push_back(sign_extend(value.bits, 16) & 0xffffffffu);
      return;
    case TypeKind::u32:
    case TypeKind::s32:
    case TypeKind::f32:
      out.push_back(value.bits & 0xffffffffu);
      return;
    case TypeKind::char_:
      out.push_back(to_char(static_cast<std::uint32_t>(value.bits)));
      return;
    case TypeKind::u64:
    case TypeKind::s64:
    case TypeKind::f64:
      out.push_back(value.bits);
      return;
    case TypeKind::string: {
      auto [ptr, len] = store_string(cx, value.text);
      out.push_back(ptr);
      out.push_back(len);
      return;
    }
    case TypeKind::list: {
      auto [ptr, len] = store_list(cx, *type.types[0], value);
      out.push_back(ptr);
      out.push_back(len);
      return;
    }
    case TypeKind::record:
    case TypeKind::tuple:
      for (std::size_t i = 0; i < type.types.size(); ++i)
        lower_flat(cx, *type.types[i], value.items[i], out);
      return;
    case TypeKind::flags:
      out.push_back(value.bits & 0xffffffffu);
      return;
    case TypeKind::variant:
    case TypeKind::option:
    case TypeKind::result:
    case TypeKind::enum_: {
      auto cases = cases_of(type);
      // Sets how many slots follow the discriminant whichever case is chosen. For option<string> a
      // none is pushed as 0 and then filled up with two zeros, the same three slots that a some
      // takes.
      auto joined = flatten_variant_payload(type);
      out.push_back(value.bits);
      auto start = out.size();
      if (const auto* c = cases[value.bits]) lower_flat(cx, *c, value.items[0], out);
      // Payload values already hold their bits zero-extended, which is how a narrower value
      // travels in a joined slot.
      out.resize(start + joined.size(), 0);
      return;
    }
    case TypeKind::own:
      out.push_back(lower_own(cx, type, value));
      return;
    case TypeKind::borrow:
      out.push_back(lower_borrow(cx, type, value));
      return;
  }
}

// The counterpart of lift_flat for values in memory. Bounds are checked on each read, and the
// result has the same form, with signed integers extended to 64 bits.
Value load(CanonContext& cx, const ValType& type, std::uint32_t ptr) {
  charge(cx, sizeof(Value));
  switch (type.kind) {
    case TypeKind::bool_:
      return Value::boolean(load_int(cx, ptr, 1) != 0);
    case TypeKind::u8:
      return Value{TypeKind::u8, load_int(cx, ptr, 1), {}, {}};
    case TypeKind::s8:
      return Value{TypeKind::s8, sign_extend(load_int(cx, ptr, 1), 8), {}, {}};
    case TypeKind::u16:
      return Value{TypeKind::u16, load_int(cx, ptr, 2), {}, {}};
    case TypeKind::s16:
      return Value{TypeKind::s16, sign_extend(load_int(cx, ptr, 2), 16), {}, {}};
    case TypeKind::u32:
      return Value{TypeKind::u32, load_int(cx, ptr, 4), {}, {}};
    case TypeKind::s32:
      return Value{TypeKind::s32, sign_extend(load_int(cx, ptr, 4), 32), {}, {}};
    case TypeKind::f32:
      return Value{TypeKind::f32, load_int(cx, ptr, 4), {}, {}};
    case TypeKind::u64:
    case TypeKind::s64:
    case TypeKind::f64:
      return Value{type.kind, load_int(cx, ptr, 8), {}, {}};
    case TypeKind::char_:
      return Value::character(to_char(static_cast<std::uint32_t>(load_int(cx, ptr, 4))));
    case TypeKind::string:
      return Value::string(
          load_string_from_range(cx, static_cast<std::uint32_t>(load_int(cx, ptr, 4)),
                                 static_cast<std::uint32_t>(load_int(cx, ptr + 4, 4))));
    case TypeKind::list:
      return load_list_from_range(cx, *type.types[0],
                                  static_cast<std::uint32_t>(load_int(cx, ptr, 4)),
                                  static_cast<std::uint32_t>(load_int(cx, ptr + 4, 4)));
    case TypeKind::record:
    case TypeKind::tuple: {
      Value v{type.kind, 0, {}, {}};
      for (const auto& t : type.types) {
        // Follows the same steps as size_of. For (u8, u32) at address 100 the first field is read
        // at 100, then 101 is rounded up to 104 for the second.
        ptr = align_to(ptr, align_of(*t));
        v.items.push_back(load(cx, *t, ptr));
        ptr += size_of(*t);
      }
      return v;
    }
    case TypeKind::flags: {
      auto bits = load_int(cx, ptr, flags_size(type.names.size()));
      auto mask = type.names.size() >= 32 ? 0xffffffffu : ((1u << type.names.size()) - 1);
      return Value::flags(bits & mask);
    }
    case TypeKind::variant:
    case TypeKind::option:
    case TypeKind::result:
    case TypeKind::enum_: {
      auto cases = cases_of(type);
      auto disc = discriminant_size(cases.size());
      auto index = check_case(load_int(cx, ptr, disc), cases.size());
      Value v{type.kind, index, {}, {}};
      if (cases[index])
        v.items.push_back(load(cx, *cases[index], align_to(ptr + disc, max_case_alignment(type))));
      return v;
    }
    case TypeKind::own:
      return lift_own(cx, type, static_cast<std::uint32_t>(load_int(cx, ptr, 4)));
    case TypeKind::borrow:
      return lift_borrow(cx, type, static_cast<std::uint32_t>(load_int(cx, ptr, 4)));
  }
  trap("unknown type");
}

// Writes into space the caller has already allocated; only the contents of strings and lists get
// allocations of their own. The layout has to stay the mirror of load.
void store(CanonContext& cx, const ValType& type, const Value& value, std::uint32_t ptr) {
  check_value(type, value);
  switch (type.kind) {
    case TypeKind::bool_:
      store_int(cx, value.bits ? 1 : 0, ptr, 1);
      return;
    case TypeKind::u8:
    case TypeKind::s8:
      store_int(cx, value.bits, ptr, 1);
      return;
    case TypeKind::u16:
    case TypeKind::s16:
      store_int(cx, value.bits, ptr, 2);
      return;
    case TypeKind::u32:
    case TypeKind::s32:
    case TypeKind::f32:
      store_int(cx, value.bits, ptr, 4);
      return;
    case TypeKind::char_:
      store_int(cx, to_char(static_cast<std::uint32_t>(value.bits)), ptr, 4);
      return;
    case TypeKind::u64:
    case TypeKind::s64:
    case TypeKind::f64:
      store_int(cx, value.bits, ptr, 8);
      return;
    case TypeKind::string: {
      // The contents are allocated and written first, and only then is the pointer and length pair
      // stored at `ptr`. The guest's realloc therefore runs before the pair is in place.
      auto [p, len] = store_string(cx, value.text);
      store_int(cx, p, ptr, 4);
      store_int(cx, len, ptr + 4, 4);
      return;
    }
    case TypeKind::list: {
      auto [p, len] = store_list(cx, *type.types[0], value);
      store_int(cx, p, ptr, 4);
      store_int(cx, len, ptr + 4, 4);
      return;
    }
    case TypeKind::record:
    case TypeKind::tuple:
      for (std::size_t i = 0; i < type.types.size(); ++i) {
        const auto& t = *type.types[i];
        // Padding between fields is stepped over, not cleared, so those bytes keep what the
        // guest's memory held.
        ptr = align_to(ptr, align_of(t));
        store(cx, t, value.items[i], ptr);
        ptr += size_of(t);
      }
      return;
    case TypeKind::flags:
      store_int(cx, value.bits, ptr, flags_size(type.names.size()));
      return;
    case TypeKind::variant:
    case TypeKind::option:
    case TypeKind::result:
    case TypeKind::enum_: {
      auto cases = cases_of(type);
      auto disc = discriminant_size(cases.size());
      store_int(cx, value.bits, ptr, disc);
      // Only the chosen case is written. The rest of the payload area keeps its former bytes,
      // which load does not read since the discriminant selects the case.
      if (const auto* c = cases[value.bits])
        store(cx, *c, value.items[0], align_to(ptr + disc, max_case_alignment(type)));
      return;
    }
    case TypeKind::own:
      store_int(cx, lower_own(cx, type, value), ptr, 4);
      return;
    case TypeKind::borrow:
      store_int(cx, lower_borrow(cx, type, value), ptr, 4);
      return;
  }
}

}  // namespace corvane::platform::wasm::detail

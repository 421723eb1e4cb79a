// Linking and instantiation: the definitions of a component evaluated in order against the
// host interfaces of a linker.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "instance_state.hpp"
#include "names.hpp"

namespace corvane::platform::wasm {

using detail::CanonContext;
using detail::CanonTrap;
using detail::ComponentAst;
using detail::CoreInstanceItem;
using detail::ExportItem;
using detail::FuncItem;
using detail::FuncItemPtr;
using detail::InstanceItem;
using detail::InstanceItemPtr;
using detail::InstanceState;
using detail::Scope;
using detail::Sort;
using detail::TypeItem;

// ---- Store -----------------------------------------------------------------------------

Store::Store(StoreLimits limits) : limits_(limits) {
  core::CoreLimits core_limits;
  // One page is 65536 bytes, and a part page is rounded down: a limit of 100000 bytes gives 1
  // page, and one under 65536 gives none. The cap of 65536 pages is the whole 4 GiB that a 32-bit
  // memory can address, and it also keeps the cast from cutting off high bits.
  core_limits.max_memory_pages =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(limits.max_memory_bytes / 65536, 65536));
  core_limits.max_instances = limits.max_instances;
  core_limits.max_tables = limits.max_tables;
  core_limits.max_memories = limits.max_memories;
  core_limits.max_table_elements = limits.max_table_elements;
  core_ = std::make_unique<core::CoreStore>(core_limits);
}

Store::~Store() = default;

// Keys are compared by address, so each user of the store needs an object of its own to point at.
// The first request for a key adds a null slot, and the caller fills it through the returned
// reference; later requests get the same slot back.
std::shared_ptr<void>& Store::host_state(const void* key) {
  for (auto& [k, state] : host_states_)
    if (k == key) return state;
  return host_states_.emplace_back(key, nullptr).second;
}

void Store::set_fuel(std::optional<std::uint64_t> fuel) { core_->set_fuel(fuel); }
std::optional<std::uint64_t> Store::fuel() const { return core_->fuel(); }
void Store::set_deadline(std::optional<Clock::time_point> deadline) {
  core_->set_deadline(deadline);
}
std::optional<Store::Clock::time_point> Store::deadline() const { return core_->deadline(); }
void Store::interrupt() { core_->interrupt(); }
bool Store::interrupted() const { return core_->interrupted(); }

// Answers true only when the full time was reached without an interrupt. If until is 100 ms away
// and the deadline 40 ms away, the loop ends at 40 ms and the result is false, which tells the
// caller that the wait was cut short.
bool Store::wait_until(Clock::time_point until) const {
  auto end = until;
  if (auto d = deadline(); d && *d < end) end = *d;
  // Short naps keep an interrupt from another thread noticed promptly.
  while (!interrupted()) {
    auto now = Clock::now();
    if (now >= end) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(5)));
  }
  // The interrupt flag is read again because it may have been set during the last nap, after the
  // loop's own test.
  return !interrupted() && Clock::now() >= until;
}

// ---- HostInterface ---------------------------------------------------------------------

ResourceTypePtr HostInterface::add_resource(
    std::string name, std::function<void(HostCall&, std::uint32_t)> destructor) {
  // The resource goes into names_, so that signatures parsed later can mention it, and into
  // own_resources_, which marks it as belonging to this interface. The two entries and the caller
  // share one ResourceType, and type checks compare that pointer, not the name.
  auto resource = std::make_shared<ResourceType>();
  resource->name = name;
  resource->destructor = std::move(destructor);
  names_.add_resource(name, resource);
  // The name is moved here, at its last use; the two uses above it still need the text.
  own_resources_.emplace_back(std::move(name), resource);
  return resource;
}

// Makes a resource of another interface usable in this one's signatures. It is not added to
// own_resources_, so resource() finds it only through its second lookup, in names_.
void HostInterface::use_resource(std::string name, ResourceTypePtr resource) {
  names_.add_resource(std::move(name), std::move(resource));
}

void HostInterface::add_type(std::string name, ValTypePtr type) {
  names_.add(std::move(name), std::move(type));
}

// The signature is parsed against the names known so far, so the resources and types it mentions
// must be added first. Parsing comes before the entry is added, so a signature that does not parse
// leaves the interface as it was.
base::Result<void> HostInterface::add_function(std::string name, std::string_view signature,
                                               HostFunction function) {
  auto type = CORVANE_TRY(parse_func_type(signature, names_));
  add_function(std::move(name), std::move(type), std::move(function));
  return {};
}

void HostInterface::add_function(std::string name, FuncTypePtr type, HostFunction function) {
  functions_.push_back(HostFunctionDef{std::move(name), std::move(type), std::move(function)});
}

ResourceTypePtr HostInterface::resource(std::string_view name) const {
  for (const auto& [n, r] : own_resources_)
    if (n == name) return r;
  return names_.find_resource(name);
}

// The first function of that name wins. The result points into the interface's own list and is
// null when there is no match.
const HostFunctionDef* HostInterface::function(std::string_view name) const {
  for (const auto& f : functions_)
    if (f.name == name) return &f;
  return nullptr;
}

// ---- evaluation ------------------------------------------------------------------------

namespace {

// Thrown from anywhere in the evaluation and turned into a returned error by compile, check and
// instantiate. It does not derive from std::exception, so the handlers for failed allocations do
// not pick it up, and it keeps its own error code.
struct LinkFailure {
  std::string code;
  std::string message;
};

[[noreturn]] void fail(const char* code, std::string message) {
  throw LinkFailure{code, std::move(message)};
}

// An allocation the host cannot make (or a length the library refuses) ends the operation
// with the engine's error, never with an exception out of the engine.
std::unexpected<base::Error> out_of_memory(const char* code, const std::exception& e) {
  return base::make_error(code, fmt::format("out of host memory ({})", e.what()));
}

[[noreturn]] void invalid(std::string message) {
  fail(k_error_invalid, "invalid component: " + std::move(message));
}

// Gives a reference into the vector, which a later push_back on the same vector can leave
// dangling. Code that adds to an index space and then goes on using the item takes a copy first,
// as match_instance does with a declared type.
template <typename T>
const T& at(const std::vector<T>& v, std::uint32_t index, const char* what) {
  if (index >= v.size()) invalid(fmt::format("{} index {} out of bounds", what, index));
  return v[index];
}

struct VersionedName {
  std::string base;
  int major = -1, minor = -1, patch = -1;
};

VersionedName split_version(std::string_view name) {
  VersionedName out;
  auto at_pos = name.find('@');
  out.base = std::string(name.substr(0, at_pos));
  if (at_pos == std::string_view::npos) return out;
  auto version = std::string(name.substr(at_pos + 1));
  if (std::sscanf(version.c_str(), "%d.%d.%d", &out.major, &out.minor, &out.patch) != 3)
    out.major = out.minor = out.patch = -1;
  return out;
}

// A dry run has no store to take an instance limit from, so new_scope uses this number in its
// place.
constexpr std::size_t k_max_dry_run_scopes = 10000;
constexpr const char* k_trap_may_not_leave = "cannot leave component instance";

// Runs in three modes. With dry and any_imports set it compiles: imports are taken as declared,
// and the rules on names are checked. With dry alone it checks a component against a real linker
// without creating core instances. With neither it instantiates for real. The define overloads
// append to the index spaces of a Scope, so an index can reach only what was defined before it.
class Evaluator {
 public:
  Evaluator(const Linker& linker, InstanceState& state, bool dry, bool any_imports = false)
      : linker_(linker), state_(state), dry_(dry), any_imports_(any_imports) {}

  // Evaluates one component; `args` are the values given to its imports (for nested
  // components), or null for the top-level component, whose imports come from the linker.
  InstanceItemPtr evaluate(const ComponentAst& ast, Scope* parent,
                           const std::map<std::string, ExportItem>* args) {
    Scope* scope = new_scope();
    scope->parent = parent;
    // Held by unique_ptr so that the object stays put while the vector grows: scopes, lifted
    // functions and the callbacks of lowered functions keep plain pointers to it.
    state_.instances.push_back(std::make_unique<detail::ComponentInstance>());
    scope->instance = state_.instances.back().get();
    auto result = std::make_shared<InstanceItem>();
    // The order of the definitions matters, as they refer to one another by position in the
    // scope's vectors. A definition that names a later item finds its index out of bounds and is
    // refused. The visit picks the define overload by the type of the definition.
    for (const auto& def : ast.definitions) {
      charge(1);
      std::visit([&](const auto& d) { define(*scope, d, args, *result); }, def);
    }
    return result;
  }

 private:
  core::CoreStore& core() { return state_.store->core(); }

  // Every component instance and every instance type being matched takes a scope. Nested
  // instantiations multiply (a child instantiated 60 times, five levels deep), so scopes are
  // counted against the instance limit, dry runs included, and the deadline is checked.
  Scope* new_scope() {
    // The test comes before the new scope is added: with a limit of 3, three scopes are made and
    // the fourth request fails.
    auto limit = state_.store ? state_.store->limits().max_instances : k_max_dry_run_scopes;
    if (state_.scopes.size() >= limit)
      fail(k_error_instantiate, "resource limit exceeded: component instance count too high");
    if (state_.store && state_.store->interrupted())
      fail(k_error_instantiate, core::k_trap_interrupted);
    check_deadline();
    charge(1);
    // As with the instances, unique_ptr keeps the address fixed, since child scopes, type items
    // and component items point to their scope.
    state_.scopes.push_back(std::make_unique<Scope>());
    return state_.scopes.back().get();
  }

  // A compile's work is counted as it is done, so a component that costs far more to check
  // than it takes to store is refused within its budget; the deadline is looked at every
  // thousand units or so.
  void charge(std::uint64_t units) {
    // Work is added first and then compared, so using the budget to its last unit is still
    // allowed.
    auto before = state_.work;
    state_.work += units;
    if (state_.work > state_.max_work)
      fail(k_error_instantiate, "resource limit exceeded: component too costly to check");
    // The shift by 10 splits the count into blocks of 1024, and the clock is read when a block
    // boundary is crossed. Going from 1000 to 1050 crosses 1024 and reads it; going from 1030 to
    // 1080 does not. One large charge that skips several blocks reads it once.
    if ((before >> 10) != (state_.work >> 10)) check_deadline();
  }

  // Only compile sets a deadline, so in the other two modes this does nothing.
  void check_deadline() {
    if (state_.deadline && std::chrono::steady_clock::now() >= *state_.deadline)
      fail(k_error_instantiate, "resource limit exceeded: component took too long to check");
  }

  // Visits each distinct node of `root` once, at one unit of work each: types share nodes,
  // and a walk of the tree they spell out could take exponentially long. Stops at the first
  // node for which `found` answers true, and says whether there was one.
  template <class Found>
  bool find_node(const ValType& root, Found&& found) {
    // An explicit stack replaces recursion, so a deeply nested type costs heap and not call stack.
    // Nodes are told apart by address.
    std::vector<const ValType*> pending{&root};
    std::unordered_set<const ValType*> seen{&root};
    while (!pending.empty()) {
      const ValType* t = pending.back();
      pending.pop_back();
      charge(1);
      if (found(*t)) return true;
      // A node is marked as seen when it is queued, not when it is visited, so one shared by two
      // parents enters the stack once. Members can be null, where a case or a result carries no
      // type, and are passed over.
      for (const auto& m : t->types)
        if (m && seen.insert(m.get()).second) pending.push_back(m.get());
    }
    return false;
  }

  // -- types --

  ValTypePtr resolve(const Scope& scope, const detail::ValTypeRef& ref) {
    // A primitive needs no index. For the rest, an index to a function, resource, instance or
    // component type is refused, so callers can use the result as a value type without looking at
    // its kind.
    if (ref.primitive) return ValType::primitive(ref.kind);
    const auto& item = at(scope.types, ref.index, "type");
    if (item.kind != TypeItem::Kind::value) invalid("a value type refers to a non-value type");
    return item.value;
  }

  // These are bits, so that a question can ask for either: 1 | 2 = 3 matches a type named by an
  // import or by an export.
  static constexpr std::uint8_t k_named_import = 1, k_named_export = 2;

  // The type at an import or export: the index it introduces names it in `scope`.
  // `label`: the import or export name, when the resource is named directly in `scope`.
  static TypeItem named(const TypeItem& item, const void* scope, std::uint8_t as,
                        const std::string& label = {}) {
    // A value type is copied before the name is added, so the index it came from stays unnamed and
    // only the new index counts as named. For a resource the name goes on the item, while the
    // ResourceType pointer, which is its identity, stays the same. Handle types take over the
    // item's names when they are defined, so they must be defined from the new index to be
    // visible.
    TypeItem out = item;
    if (item.kind == TypeItem::Kind::value) {
      auto copy = std::make_shared<ValType>(*item.value);
      copy->named_in.emplace_back(scope, as);
      out.value = copy;
    } else if (item.kind == TypeItem::Kind::resource) {
      out.named_in.emplace_back(scope, as);
      out.named_label = label;
    }
    return out;
  }

  // The list grows with every scope that names the type, so its length is work too.
  bool named_by(const std::vector<std::pair<const void*, std::uint8_t>>& names, const void* scope,
                std::uint8_t as) {
    // An entry (S, 1) satisfies a question about scope S with 1 or with 3, but not with 2. Scopes
    // are compared by address.
    charge(names.size());
    for (const auto& [s, mask] : names)
      if (s == scope && (mask & as)) return true;
    return false;
  }

  // Keeps the label for [static] functions, whose signature need not mention the resource at all,
  // so that check_annotation has only the text of the name to go by.
  static void note_resource(Scope& scope, const TypeItem& item, bool is_export,
                            const std::string& label) {
    if (item.kind != TypeItem::Kind::resource) return;
    (is_export ? scope.exported_resources : scope.imported_resources).insert(label);
  }

  // [constructor], [method] and [static] names: a function of the named resource.
  void check_annotation(const std::string& name, Sort sort, const FuncType* type,
                        const Scope& scope, bool is_export) {
    // Names that are not plain names, and plain labels without an annotation, carry no promise
    // about a resource and need no check. The rest must be functions whose signature fits the
    // annotation.
    auto plain = detail::parse_plain_name(name, nullptr);
    if (!plain || plain->kind == detail::PlainName::Kind::label) return;
    if (sort != Sort::func || !type) invalid(fmt::format("item `{}` is not a func", name));
    const auto& known = is_export ? scope.exported_resources : scope.imported_resources;
    // The handle must come from a resource that this scope itself named on the same side, import
    // or export. An empty label means that the resource has no direct name here, for example
    // because it was reached through an instance, and then the annotation has nothing to match.
    auto check_resource = [&](const ValType& handle) {
      if (!named_by(handle.named_in, &scope, is_export ? k_named_export : k_named_import) ||
          handle.named_label.empty())
        invalid("resource used in function does not have a name in this context");
      if (handle.named_label != plain->resource)
        invalid(
            fmt::format("function does not match expected resource name `{}`", handle.named_label));
    };
    switch (plain->kind) {
      case detail::PlainName::Kind::constructor: {
        if (!type->result) invalid("function should return one value");
        // Two shapes pass: an own handle, or a result whose first type is one. That first type is
        // null in a result without a success value, so it is tested before it is read.
        const ValType* own = type->result->kind == TypeKind::own ? type->result.get() : nullptr;
        if (!own && type->result->kind == TypeKind::result && type->result->types[0] &&
            type->result->types[0]->kind == TypeKind::own)
          own = type->result->types[0].get();
        if (!own) invalid("function should return `(own $T)` or `(result (own $T))`");
        check_resource(*own);
        return;
      }
      case detail::PlainName::Kind::method: {
        if (type->params.empty()) invalid("function should have at least one argument");
        // For [method]file.read the first parameter must be called self and be a borrow of a
        // resource labelled file. The parameter's name is tested before its type, which decides
        // the message given when both are wrong.
        if (type->params[0].first != "self")
          invalid("function should have a first argument called `self`");
        const auto& self = *type->params[0].second;
        if (self.kind != TypeKind::borrow)
          invalid("function should take a first argument of `(borrow $T)`");
        check_resource(self);
        return;
      }
      case detail::PlainName::Kind::static_:
        // A static function may have any signature, so only the label is looked up, among the
        // resources this scope has imported or exported so far. The resource therefore has to be
        // declared before its static functions.
        if (!known.contains(plain->resource))
          invalid("static resource name is not known in this context");
        return;
      default:
        return;
    }
  }

  // Records, variants, enums, flags and handles in the type of an import (or export) must be
  // types that an import (or export) of the same scope named.
  // Inside instance and component types, types from the enclosing scopes (outer aliases)
  // need no name there.
  void check_visible(const ValType& type, const void* scope, std::uint8_t as, const char* what) {
    const auto* type_scope = static_cast<const Scope*>(scope);
    // The predicate runs on each node of the type, so a named record whose field is an unnamed
    // enum is still refused. Primitives, lists, tuples and the like are not nominal and pass by
    // themselves; only what they contain is judged.
    bool hidden = find_node(type, [&](const ValType& t) {
      bool nominal = t.kind == TypeKind::record || t.kind == TypeKind::variant ||
                     t.kind == TypeKind::enum_ || t.kind == TypeKind::flags ||
                     t.kind == TypeKind::own || t.kind == TypeKind::borrow;
      // Applies to the scope of an instance or component type, which has no component instance.
      // There, a type whose defining scope is another one came in through an outer alias and is
      // let through without a name.
      bool from_outside = type_scope->instance == nullptr && t.defined_in != scope;
      // A second place to look for a handle's name: named_instance marks the ResourceType itself,
      // and that mark is not in the handle type's own list.
      bool handle_named = (t.kind == TypeKind::own || t.kind == TypeKind::borrow) && t.resource &&
                          named_by(t.resource->named_in, scope, as);
      return nominal && !from_outside && !handle_named && !named_by(t.named_in, scope, as);
    });
    if (hidden)
      invalid(fmt::format("{} not valid to be used as {}", what,
                          as == k_named_import ? "import" : "export"));
  }

  void check_visible(const FuncType& f, const void* scope, std::uint8_t as, const char* what) {
    for (const auto& [name, t] : f.params) check_visible(*t, scope, as, what);
    if (f.result) check_visible(*f.result, scope, as, what);
  }

  // A type at an import or export: value and function types here; instance and component
  // types check their own declarations.
  void check_visible(const TypeItem& t, const void* scope, std::uint8_t as, const char* what) {
    if (t.kind == TypeItem::Kind::value) check_visible(*t.value, scope, as, what);
    if (t.kind == TypeItem::Kind::func) check_visible(*t.func, scope, as, what);
    // The synthesized instance is thrown away; the call is made for the errors it raises. Where an
    // instance type is defined it is walked without name checks, so this is the place where those
    // are made for it.
    if (dry_ && (t.kind == TypeItem::Kind::instance || t.kind == TypeItem::Kind::component))
      synthesize(t, true);
  }

  bool has_borrow(const ValType& type) {
    return find_node(type, [](const ValType& t) { return t.kind == TypeKind::borrow; });
  }

  TypeItem evaluate_type(Scope* scope, const detail::TypeDef& def) {
    TypeItem item;
    switch (def.kind) {
      case detail::TypeDef::Kind::value: {
        item.kind = TypeItem::Kind::value;
        auto t = std::make_shared<ValType>();
        t->defined_in = scope;
        t->kind = def.value_kind;
        t->names = def.names;
        charge(1 + def.members.size());
        for (const auto& m : def.members) {
          // A missing member is kept as null so that positions hold: the first entry of a result
          // is its success type even when there is none.
          t->types.push_back(m ? resolve(*scope, *m) : nullptr);
          if (const auto& member = t->types.back()) {
            // A type is one level deeper than its deepest member. The sum of sizes is cut at one
            // over the limit: shared members can double the size at each level, and without the
            // cut it could wrap round and look small again. One over the limit is enough for the
            // test below to refuse it.
            t->depth = std::max(t->depth, member->depth + 1);
            t->size = std::min(t->size + member->size, detail::k_max_type_size + 1);
          }
        }
        if (t->depth > detail::k_max_type_depth) invalid("type nested too deeply");
        if (t->size > detail::k_max_type_size) invalid("effective type size exceeds the limit");
        if (t->kind == TypeKind::own || t->kind == TypeKind::borrow) {
          const auto& r = at(scope->types, def.resource_index, "type");
          if (r.kind != TypeItem::Kind::resource) invalid("a handle refers to a non-resource type");
          // A handle takes over the names and the defining scope of its resource, not of the place
          // where the handle type is written. Visibility checks and the search for outside
          // resources therefore judge the handle by where its resource comes from.
          t->resource = r.resource;
          t->named_in = r.named_in;
          t->named_label = r.named_label;
          t->defined_in = r.defined_in;
        }
        item.value = t;
        break;
      }
      case detail::TypeDef::Kind::func: {
        item.kind = TypeItem::Kind::func;
        auto f = std::make_shared<FuncType>();
        // Each parameter type has passed the size limit by itself, but many of them together may
        // not, so the sum is tested too.
        std::uint64_t size = 1;
        for (const auto& [name, ref] : def.params) {
          f->params.emplace_back(name, resolve(*scope, ref));
          size += f->params.back().second->size;
        }
        if (def.result) {
          f->result = resolve(*scope, *def.result);
          size += f->result->size;
          if (has_borrow(*f->result)) invalid("function result cannot contain a `borrow` type");
        }
        if (size > detail::k_max_type_size) invalid("effective type size exceeds the limit");
        item.func = f;
        break;
      }
      case detail::TypeDef::Kind::instance:
      case detail::TypeDef::Kind::component:
        item.kind = def.kind == detail::TypeDef::Kind::instance ? TypeItem::Kind::instance
                                                                : TypeItem::Kind::component;
        // The type is kept as a pointer to its definition and the scope around it, and its
        // declarations are evaluated anew each time it is matched or synthesized. That lets an
        // abstract resource stand for a different actual resource at each use.
        item.def = &def;
        item.scope = scope;
        // Their declarations are checked once, where the type is defined; an instance type's
        // use of names only where an import or export takes it.
        if (dry_) synthesize(item, def.kind == detail::TypeDef::Kind::component);
        break;
      case detail::TypeDef::Kind::resource: {
        item.kind = TypeItem::Kind::resource;
        item.defined_in = scope;
        auto r = std::make_shared<ResourceType>();
        r->name = "resource";
        // The resource built-ins compare this with their own scope's instance to tell whether a
        // resource is local. It is null for a resource defined in the scope of an instance type.
        r->defining_instance = scope->instance;
        if (def.dtor) {
          // A signature can be unknown when the function comes from an instance of an imported
          // module. The index is still tested, and the signature is left alone.
          const auto& f = at(scope->core_funcs, *def.dtor, "core function");
          if (f.type.known && !(f.type.sig == core::FuncSig{{core::ValKind::i32}, {}}))
            invalid("wrong signature for a destructor");
        }
        if (def.dtor && !dry_) {
          auto dtor = at(scope->core_funcs, *def.dtor, "core function").ext;
          auto* store = state_.store;
          // The closure keeps a plain pointer to the store, so the store must outlive the resource
          // type. A trap in the guest's destructor comes back as a CanonTrap, which the code that
          // dropped the handle turns into a trap of its own.
          if (dtor)
            r->destructor = [store, f = *dtor](HostCall&, std::uint32_t rep) {
              std::vector<std::uint64_t> out;
              std::string trap;
              if (!store->core().call(f, {rep}, out, trap)) throw CanonTrap{trap};
            };
        }
        item.resource = r;
        break;
      }
      case detail::TypeDef::Kind::core:
        break;
    }
    return item;
  }

  const TypeItem& outer_type(const Scope& scope, std::uint32_t count, std::uint32_t index) {
    const Scope* s = &scope;
    // A count of 0 means the scope itself, 1 its parent, and so on. Running out of parents makes
    // the component invalid.
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!s->parent) invalid("outer alias reaches past the outermost scope");
      s = s->parent;
    }
    const auto& item = at(s->types, index, "outer type");
    check_outer_type(scope, count, item);
    return item;
  }

  // A type aliased from outside a component may not bring a resource into it: resources are
  // the component instance's own.
  void check_outer_type(const Scope& from, std::uint32_t count, const TypeItem& item) {
    // Looks at the scopes being left, not at the one arrived at. From an instance type inside a
    // component, a count of 1 leaves only the type's scope, which has no instance, so nothing is
    // crossed; a count of 2 also leaves the component's scope, and a type that refers to resources
    // is then refused.
    bool crosses = false;
    const Scope* s = &from;
    for (std::uint32_t i = 0; i < count && s; ++i, s = s->parent) crosses = crosses || s->instance;
    if (crosses && refers_to_resources(item))
      invalid("type aliased from an enclosing component transitively refers to resources");
  }

  // With inside given, handles to resources of that scope do not count, so a type that uses only
  // the resources it declares itself is not taken to refer to outside ones.
  bool has_handle(const ValType& type, const void* inside = nullptr) {
    return find_node(type, [inside](const ValType& t) {
      return (t.kind == TypeKind::own || t.kind == TypeKind::borrow) &&
             (!inside || t.defined_in != inside);
    });
  }

  bool refers_to_resources(const TypeItem& t) {
    switch (t.kind) {
      case TypeItem::Kind::resource:
        return true;
      case TypeItem::Kind::value:
        return has_handle(*t.value);
      case TypeItem::Kind::func:
        for (const auto& [name, p] : t.func->params)
          if (has_handle(*p)) return true;
        return t.func->result && has_handle(*t.func->result);
      default: {
        // Instance and component types: whether a declaration uses a resource from outside.
        bool found = false;
        // The declarations being walked may hold outer aliases, which lead back into this method.
        // The pointer is saved and put back so that the inner search reports to its own flag and
        // the outer one then goes on with its own.
        bool* saved = resource_probe_;
        resource_probe_ = &found;
        synthesize(t, false);
        resource_probe_ = saved;
        return found;
      }
    }
  }

  void probe_resources(const TypeItem& item, const Scope* ts) {
    // Outside such a search the pointer is null and the call costs nothing. During one, the flag
    // is only ever set to true, so the first find stands whatever follows.
    if (!resource_probe_) return;
    if (item.kind == TypeItem::Kind::resource && item.defined_in != ts) *resource_probe_ = true;
    if (item.kind == TypeItem::Kind::value && has_handle(*item.value, ts)) *resource_probe_ = true;
  }

  void probe_resources(const FuncType& f, const Scope* ts) {
    if (!resource_probe_) return;
    for (const auto& [name, p] : f.params)
      if (has_handle(*p, ts)) *resource_probe_ = true;
    if (f.result && has_handle(*f.result, ts)) *resource_probe_ = true;
  }

  // Checks that `actual` provides everything the instance type declares, binding the
  // type's abstract resources to the actual ones as they appear.
  // `nested`: the instance is an instantiation argument inside the component, so a mismatch
  // makes the component invalid, and nothing is added to the instance.
  void match_instance(const std::string& import, const TypeItem& type, InstanceItem& actual,
                      bool nested = false) {
    if (type.kind != TypeItem::Kind::instance) invalid("an instance import needs an instance type");
    // The declarations get a scope of their own whose parent is the one the type was written in,
    // so that outer aliases in the type count from there.
    Scope* ts = new_scope();
    ts->parent = type.scope;
    // Declarations are matched in order because later ones refer to the indices of earlier ones. A
    // resource must have been bound to the actual one before the function types that use it are
    // evaluated.
    for (const auto& decl : type.def->decls) {
      charge(1);
      switch (decl.kind) {
        case detail::Decl::Kind::core_type:
          break;
        case detail::Decl::Kind::type:
          ts->types.push_back(evaluate_type(ts, *decl.type));
          break;
        case detail::Decl::Kind::alias:
          decl_alias(ts, decl.alias);
          break;
        case detail::Decl::Kind::import_:
          break;
        case detail::Decl::Kind::export_: {
          auto it = actual.exports.find(decl.name);
          // The same gap has two meanings: for a nested argument the component contradicts itself
          // and is invalid, while for a host instance it is a linking error that names the import.
          auto missing = [&](const char* what) {
            if (nested) invalid(fmt::format("missing expected export `{}`", decl.name));
            fail(k_error_link,
                 fmt::format("component imports instance `{}`, but a matching implementation "
                             "was not found in the linker: {} `{}` is not defined",
                             import, what, decl.name));
          };
          switch (decl.desc.kind) {
            case detail::ExternDesc::Kind::type:
              if (decl.desc.sub_resource) {
                if (it == actual.exports.end() || it->second.sort != Sort::type ||
                    it->second.type.kind != TypeItem::Kind::resource)
                  missing("resource");
                // The actual resource takes the index of the declared one. If the type exports a
                // resource at index 0 and then a function taking a borrow of index 0, that
                // function type is built with the host's own ResourceType, and it can then compare
                // equal to the host's function type.
                ts->types.push_back(it->second.type);
              } else {
                // A type the interface uses or defines; the importer sees it as declared.
                auto declared = at(ts->types, decl.desc.index, "type");
                ts->types.push_back(declared);
                if (nested) {
                  if (it == actual.exports.end() || it->second.sort != Sort::type) missing("type");
                  check_type_arg(decl.name, declared, it->second.type);
                } else if (it == actual.exports.end()) {
                  ExportItem e;
                  e.sort = Sort::type;
                  e.type = declared;
                  actual.exports.emplace(decl.name, std::move(e));
                }
              }
              break;
            case detail::ExternDesc::Kind::func: {
              if (it == actual.exports.end() || it->second.sort != Sort::func) missing("function");
              const auto& ft = at(ts->types, decl.desc.index, "type");
              if (ft.kind != TypeItem::Kind::func)
                invalid("a function export needs a function type");
              const auto& have = *it->second.func->type;
              if (nested) {
                // Both branches demand the same type. The nested one compares piece by piece, to
                // say which parameter or result differs; the other prints both signatures, for
                // whoever wrote the host function.
                check_func_arg(fmt::format("instance export `{}`", decl.name), *ft.func, have);
              } else if (!same_func_type_charged(*ft.func, have))
                fail(k_error_link,
                     fmt::format("component imports instance `{}`, but a matching implementation "
                                 "was not found in the linker: function `{}` has the wrong type "
                                 "({}; expected {}, found {})",
                                 import, decl.name, describe_mismatch(*ft.func, have),
                                 to_string(*ft.func), to_string(have)));
              break;
            }
            case detail::ExternDesc::Kind::instance: {
              if (it == actual.exports.end() || it->second.sort != Sort::instance)
                missing("instance");
              // The name is extended to import/export, so that an error deep down shows the path
              // to it. The instance is then pushed so that later aliases in the type can reach its
              // exports.
              match_instance(import + "/" + decl.name, at(ts->types, decl.desc.index, "type"),
                             *it->second.instance, nested);
              ts->instances.push_back(it->second.instance);
              break;
            }
            default:
              if (!nested)
                fail(k_error_unsupported,
                     "instance types may only export types, functions and instances");
              // Components and modules inside an argument: the sort must match.
              if (it == actual.exports.end() || it->second.sort != sort_of(decl.desc.kind))
                missing("item");
          }
          break;
        }
      }
    }
  }

  InstanceItemPtr host_instance(const HostInterface& iface) {
    // Built anew for each import and safe to extend, as the host's types and functions are shared
    // by pointer and only the map belongs to this item.
    auto item = std::make_shared<InstanceItem>();
    for (const auto& [name, resource] : resources_of(iface)) {
      ExportItem e;
      e.sort = Sort::type;
      e.type.kind = TypeItem::Kind::resource;
      e.type.resource = resource;
      item->exports.emplace(name, std::move(e));
    }
    for (const auto& f : iface.functions()) {
      auto func = std::make_shared<FuncItem>();
      func->type = f.type;
      func->host = f.function;
      ExportItem e;
      e.sort = Sort::func;
      e.func = func;
      item->exports.emplace(f.name, std::move(e));
    }
    return item;
  }

  static const std::vector<std::pair<std::string, ResourceTypePtr>>& resources_of(
      const HostInterface& iface) {
    return iface.resources();
  }

  // -- definitions --

  void define(Scope& scope, const std::shared_ptr<const core::CoreModule>& module,
              const std::map<std::string, ExportItem>*, InstanceItem&) {
    scope.modules.push_back(module);
  }

  void define(Scope& scope, const detail::CoreInstanceDef& def,
              const std::map<std::string, ExportItem>*, InstanceItem&) {
    auto inst = std::make_shared<CoreInstanceItem>();
    if (!def.instantiate) {
      // This form runs no module and gathers existing core items under new names. The type is
      // recorded even when the item is absent, as in a dry run, so that later imports can still be
      // checked against it; one absent item makes the whole instance a placeholder.
      for (const auto& [name, idx] : def.exports) {
        auto item = core_item(scope, idx);
        if (!inst->types.emplace(name, item.type).second)
          invalid(fmt::format("core instance export `{}` is defined twice", name));
        if (item.ext)
          inst->exports.emplace(name, *item.ext);
        else
          inst->placeholder = true;
      }
      scope.core_instances.push_back(inst);
      return;
    }
    const auto& module = at(scope.modules, def.module, "core module");
    // A null module stands for an imported one. Nothing is known about its exports, so the
    // instance is marked open and later aliases and imports from it are accepted by sort alone.
    if (!module) {
      // An imported module, in a dry run.
      inst->placeholder = true;
      inst->open = true;
      scope.core_instances.push_back(inst);
      return;
    }
    std::vector<core::Extern> imports;
    // For each import the loop below walks the whole list of arguments. With 50 imports and 4
    // arguments that is 50 * (1 + 4) = 250 units, charged before the work is done.
    charge(module->imports().size() * (1 + def.args.size()));
    for (const auto& imp : module->imports()) {
      const detail::CoreInstanceItem* arg = nullptr;
      for (const auto& [name, index] : def.args)
        if (name == imp.module) arg = at(scope.core_instances, index, "core instance").get();
      if (!arg) invalid(fmt::format("core module import `{}` is not provided", imp.module));
      if (arg->open) continue;
      // Types are compared before the placeholder test, so a dry run finds a missing or unsuitable
      // import just as a real run does.
      auto type = arg->types.find(imp.name);
      if (type == arg->types.end())
        invalid(fmt::format("core module import `{}::{}` is not provided", imp.module, imp.name));
      if (auto why = core::core_type_mismatch(imp.type, type->second))
        invalid(fmt::format("type mismatch in core module import `{}::{}`: {}", imp.module,
                            imp.name, *why));
      if (arg->placeholder) continue;
      auto it = arg->exports.find(imp.name);
      if (it == arg->exports.end())
        invalid(fmt::format("core module import `{}::{}` is not provided", imp.module, imp.name));
      imports.push_back(it->second);
    }
    for (const auto& e : module->exports()) inst->types.emplace(e.name, e.type);
    // An import skipped above leaves the list shorter than the module's. The number of entries is
    // therefore the test of whether there is something real to link; without it the imports would
    // no longer line up by position.
    if (dry_ || imports.size() != module->imports().size()) {
      inst->placeholder = true;
      scope.core_instances.push_back(inst);
      return;
    }
    std::string error;
    auto exports = core().instantiate(*module, imports, &error);
    if (!exports) fail(k_error_instantiate, error);
    // The items join the types recorded above from the module's own export list, so that an alias
    // finds both under the same name.
    for (auto& [name, ext] : *exports) inst->exports.emplace(name, ext);
    scope.core_instances.push_back(inst);
  }

  // The last case covers sorts that have no core item here. No item is made with it, as the alias
  // code or push_core refuses those sorts.
  static core::ExternKind extern_kind_of(Sort sort) {
    switch (sort) {
      case Sort::core_func:
        return core::ExternKind::func;
      case Sort::core_table:
        return core::ExternKind::table;
      case Sort::core_memory:
        return core::ExternKind::memory;
      case Sort::core_global:
        return core::ExternKind::global;
      default:
        return core::ExternKind::tag;
    }
  }

  detail::CoreItem core_item(const Scope& scope, detail::SortIdx idx) {
    switch (idx.sort) {
      case Sort::core_func:
        return at(scope.core_funcs, idx.index, "core function");
      case Sort::core_table:
        return at(scope.core_tables, idx.index, "core table");
      case Sort::core_memory:
        return at(scope.core_memories, idx.index, "core memory");
      case Sort::core_global:
        return at(scope.core_globals, idx.index, "core global");
      default:
        fail(k_error_unsupported, "unsupported core export sort");
    }
  }

  void push_core(Scope& scope, Sort sort, detail::CoreItem ext) {
    switch (sort) {
      case Sort::core_func:
        scope.core_funcs.push_back(ext);
        break;
      case Sort::core_table:
        scope.core_tables.push_back(ext);
        break;
      case Sort::core_memory:
        scope.core_memories.push_back(ext);
        break;
      case Sort::core_global:
        scope.core_globals.push_back(ext);
        break;
      default:
        fail(k_error_unsupported, "unsupported core alias sort");
    }
  }

  void define(Scope& scope, const std::shared_ptr<detail::TypeDef>& def,
              const std::map<std::string, ExportItem>*, InstanceItem&) {
    scope.types.push_back(evaluate_type(&scope, *def));
  }

  void define(Scope& scope, const std::shared_ptr<ComponentAst>& ast,
              const std::map<std::string, ExportItem>*, InstanceItem&) {
    // When compiling, a nested component is checked where it is defined, against what its
    // enclosing scopes hold at that point, whether or not it is ever instantiated.
    if (dry_ && any_imports_) evaluate(*ast, &scope, nullptr);
    // The defining scope is stored with the component and becomes its parent at each
    // instantiation. Outer aliases thus reach the scope where the component was written, even if
    // another scope instantiates it through an alias.
    scope.components.push_back(detail::ComponentItem{ast, &scope, nullptr});
  }

  ExportItem item_of(Scope& scope, detail::SortIdx idx) {
    ExportItem e;
    e.sort = idx.sort;
    switch (idx.sort) {
      case Sort::func:
        e.func = at(scope.funcs, idx.index, "function");
        break;
      case Sort::type:
        e.type = at(scope.types, idx.index, "type");
        break;
      case Sort::instance:
        e.instance = at(scope.instances, idx.index, "instance");
        break;
      case Sort::component:
        e.component = at(scope.components, idx.index, "component");
        break;
      case Sort::core_module:
        e.module = at(scope.modules, idx.index, "core module");
        break;
      default:
        fail(k_error_unsupported, "unsupported export sort");
    }
    return e;
  }

  // Adds the item at the next free index of its sort. Imports, aliases and exports all come
  // through here, which is why an export also introduces an index that later definitions can use.
  void push_item(Scope& scope, const ExportItem& e) {
    switch (e.sort) {
      case Sort::func:
        scope.funcs.push_back(e.func);
        break;
      case Sort::type:
        scope.types.push_back(e.type);
        break;
      case Sort::instance:
        scope.instances.push_back(e.instance);
        break;
      case Sort::component:
        scope.components.push_back(e.component);
        break;
      case Sort::core_module:
        scope.modules.push_back(e.module);
        break;
      default:
        fail(k_error_unsupported, "unsupported item sort");
    }
  }

  void define(Scope& scope, const detail::InstanceDef& def,
              const std::map<std::string, ExportItem>*, InstanceItem&) {
    if (!def.instantiate) {
      auto inst = std::make_shared<InstanceItem>();
      for (const auto& [name, idx] : def.exports) inst->exports.emplace(name, item_of(scope, idx));
      // Annotated names in a bag of exports refer to the resources the bag itself exports.
      Scope bag;
      // Two passes are needed because the map is ordered by name, and a bracket sorts before
      // lower-case letters: [static]file.open would come up before file, whose label must already
      // be noted by then.
      for (const auto& [name, e] : inst->exports)
        if (e.sort == Sort::type) note_resource(bag, e.type, true, name);
      for (const auto& [name, e] : inst->exports)
        if (validating())
          check_annotation(name, e.sort, e.sort == Sort::func ? e.func->type.get() : nullptr, bag,
                           true);
      scope.instances.push_back(inst);
      return;
    }
    const auto& comp = at(scope.components, def.component, "component");
    std::map<std::string, ExportItem> args;
    for (const auto& [name, idx] : def.args) args.emplace(name, item_of(scope, idx));
    // Only the type of an imported component is known, so its instance is made up from the exports
    // that type declares.
    if (!comp.ast) {
      scope.instances.push_back(synthesize(*comp.declared));
      return;
    }
    // The map is passed even when it is empty. A null pointer would mean the top-level component
    // and send the imports to the linker; with an empty map, an import without an argument is
    // reported as missing.
    scope.instances.push_back(evaluate(*comp.ast, comp.outer, &args));
  }

  void define(Scope& scope, const detail::AliasDef& def, const std::map<std::string, ExportItem>*,
              InstanceItem&) {
    switch (def.kind) {
      case detail::AliasDef::Kind::core_export: {
        const auto& inst = at(scope.core_instances, def.instance, "core instance");
        // The export cannot be checked, so an item with the aliased kind and an unknown signature
        // is pushed. It still takes its index, and the indices after it stay right.
        if (inst->open) {
          detail::CoreItem unknown;
          unknown.type.kind = extern_kind_of(def.sort);
          push_core(scope, def.sort, unknown);
          return;
        }
        auto type = inst->types.find(def.name);
        if (type == inst->types.end())
          invalid(fmt::format("core instance has no export `{}`", def.name));
        // The first four sorts have no place in the core index spaces kept here. For the others,
        // the kind recorded with the export has to be the one the alias asks for.
        if (def.sort == Sort::core_tag || def.sort == Sort::core_type ||
            def.sort == Sort::core_module || def.sort == Sort::core_instance ||
            type->second.kind != extern_kind_of(def.sort))
          invalid(fmt::format("core export `{}` is not of the aliased sort", def.name));
        // The type goes on without an item, so that later definitions in a dry run can still be
        // checked against it.
        if (inst->placeholder) {
          push_core(scope, def.sort, detail::CoreItem{std::nullopt, type->second});
          return;
        }
        auto it = inst->exports.find(def.name);
        if (it == inst->exports.end())
          invalid(fmt::format("core instance has no export `{}`", def.name));
        push_core(scope, def.sort, detail::CoreItem{it->second, type->second});
        return;
      }
      case detail::AliasDef::Kind::export_: {
        const auto& inst = at(scope.instances, def.instance, "instance");
        auto it = inst->exports.find(def.name);
        if (it == inst->exports.end())
          invalid(fmt::format("instance has no export `{}`", def.name));
        if (it->second.sort != def.sort)
          invalid(fmt::format("export `{}` has another sort", def.name));
        push_item(scope, it->second);
        return;
      }
      case detail::AliasDef::Kind::outer: {
        const Scope* s = &scope;
        for (std::uint32_t i = 0; i < def.outer_count; ++i) {
          if (!s->parent) invalid("outer alias reaches past the outermost scope");
          s = s->parent;
        }
        switch (def.sort) {
          case Sort::type: {
            const auto& item = at(s->types, def.outer_index, "type");
            check_outer_type(scope, def.outer_count, item);
            // The scope may be aliasing from itself, with a count of 0; push_back copes with a
            // reference to an element of the same vector.
            scope.types.push_back(item);
            return;
          }
          case Sort::component:
            scope.components.push_back(at(s->components, def.outer_index, "component"));
            return;
          case Sort::core_module:
            scope.modules.push_back(at(s->modules, def.outer_index, "core module"));
            return;
          // No index space is kept for core types, so there is nothing to add.
          case Sort::core_type:
            return;
          default:
            invalid("outer alias of an unsupported sort");
        }
      }
    }
  }

  // The signature the guest calls a lowered import with. Too many flat parameters become one
  // pointer to a tuple in memory. Too many flat results become an extra pointer at the end, to
  // space the caller provides: with a limit of one, a string result (pointer and length) turns
  // (i32) -> string into two i32 parameters and no result. lowered_call reads the arguments by the
  // same rule.
  core::FuncSig lowered_sig(const FuncType& type) {
    core::FuncSig sig;
    auto params = detail::flatten_func_params(type);
    auto results = detail::flatten_func_results(type);
    if (params.size() > detail::k_max_flat_params) params = {core::ValKind::i32};
    sig.params = params;
    if (results.size() > detail::k_max_flat_results)
      sig.params.push_back(core::ValKind::i32);
    else
      sig.results = results;
    return sig;
  }

  // The signature expected of a guest function that is exported. It differs from the lowered one
  // in where large results go: here the function allocates them itself and returns the pointer,
  // which invoke finds in results[0].
  core::FuncSig lifted_sig(const FuncType& type) {
    core::FuncSig sig;
    auto params = detail::flatten_func_params(type);
    auto results = detail::flatten_func_results(type);
    sig.params =
        params.size() > detail::k_max_flat_params ? std::vector{core::ValKind::i32} : params;
    sig.results =
        results.size() > detail::k_max_flat_results ? std::vector{core::ValKind::i32} : results;
    return sig;
  }

  void define(Scope& scope, const detail::CanonDef& def, const std::map<std::string, ExportItem>*,
              InstanceItem&) {
    using K = detail::CanonDef::Kind;
    // Empty when the option was not given, and also in a dry run, where the index is still checked
    // but there is no item behind it.
    auto opt_func = [&](const std::optional<std::uint32_t>& i) -> std::optional<core::Extern> {
      if (!i) return std::nullopt;
      return at(scope.core_funcs, *i, "core function").ext;
    };
    auto opt_memory = [&](const std::optional<std::uint32_t>& i) -> std::optional<core::Extern> {
      if (!i) return std::nullopt;
      return at(scope.core_memories, *i, "core memory").ext;
    };
    switch (def.kind) {
      case K::lift: {
        const auto& t = at(scope.types, def.type, "type");
        if (t.kind != TypeItem::Kind::func) invalid("canon lift needs a function type");
        auto func = std::make_shared<FuncItem>();
        func->type = t.func;
        func->lifted = true;
        const auto& core_func = at(scope.core_funcs, def.func, "core function");
        // The options are checked before they are looked up below, so a missing or ill-typed one
        // is reported as such.
        check_options(scope, def.opts, *t.func, true);
        auto want = lifted_sig(*t.func);
        if (core_func.type.known) check_lifted_sig(want, core_func.type.sig);
        // Asks the store for the signature the function really has, which covers functions whose
        // type was not recorded as known. A dry run has no item to ask about.
        if (!dry_ && core_func.ext && core().func_sig(*core_func.ext) != want)
          invalid("canon lift: the core function's type does not match the lifted type " +
                  to_string(*t.func));
        func->core_func = core_func.ext;
        func->memory = opt_memory(def.opts.memory);
        func->realloc = opt_func(def.opts.realloc);
        func->post_return = opt_func(def.opts.post_return);
        // The instance whose handle table and may_leave flag invoke will use for calls to this
        // function, whichever instance calls it.
        func->owner = scope.instance;
        scope.funcs.push_back(func);
        return;
      }
      case K::lower: {
        auto callee = at(scope.funcs, def.func, "function");
        check_options(scope, def.opts, *callee->type, false);
        auto sig = lowered_sig(*callee->type);
        if (dry_) {
          scope.core_funcs.push_back(detail::CoreItem{std::nullopt, func_type_of(sig)});
          return;
        }
        auto memory = opt_memory(def.opts.memory);
        auto realloc = opt_func(def.opts.realloc);
        // The callback outlives this method: it holds plain pointers to the state and to the
        // calling instance, so the InstanceState must exist and stay at one address for as long as
        // the function can be called. The callee is held by shared_ptr and looks after itself.
        auto* state = &state_;
        auto* caller = scope.instance;
        auto ext = core().new_host_func(
            lowered_sig(*callee->type),
            [state, caller, callee, memory, realloc](
                core::CoreStore& store, const std::vector<std::uint64_t>& params,
                std::vector<std::uint64_t>& results, std::string& trap) {
              try {
                // The flag is false while the caller's post-return function runs, so that cleanup
                // cannot call out of the component. The trap leaves the callback as a false result
                // with its text, not as an exception.
                if (!caller->may_leave) throw CanonTrap{k_trap_may_not_leave};
                lowered_call(*state, *caller, *callee, memory, realloc, store, params, results);
                return true;
              } catch (const CanonTrap& t) {
                trap = t.message;
                return false;
              }
            });
        scope.core_funcs.push_back(detail::CoreItem{ext, func_type_of(sig)});
        return;
      }
      case K::resource_new:
      case K::resource_drop:
      case K::resource_rep: {
        const auto& t = at(scope.types, def.type, "type");
        if (t.kind != TypeItem::Kind::resource) invalid("resource built-in needs a resource type");
        // Making a handle from a representation, or reading it back, is the right of the instance
        // that defined the resource. Dropping is open to whoever holds a handle.
        if (def.kind != K::resource_drop && t.resource->defining_instance != scope.instance)
          invalid("resource type is not a local resource");
        core::FuncSig sig{{core::ValKind::i32}, {}};
        if (def.kind != K::resource_drop) sig.results = {core::ValKind::i32};
        if (dry_) {
          scope.core_funcs.push_back(detail::CoreItem{std::nullopt, func_type_of(sig)});
          return;
        }
        auto resource = t.resource;
        auto* instance = scope.instance;
        auto* store = state_.store;
        auto kind = def.kind;
        auto ext = core().new_host_func(
            sig, [instance, resource, kind, store](
                     core::CoreStore&, const std::vector<std::uint64_t>& params,
                     std::vector<std::uint64_t>& results, std::string& trap) {
              try {
                // Reading a representation changes nothing and leaves nowhere, so it is allowed
                // where the other two trap.
                if (kind != K::resource_rep && !instance->may_leave)
                  throw CanonTrap{k_trap_may_not_leave};
                auto& handles = instance->handles;
                auto index = static_cast<std::uint32_t>(params[0]);
                if (kind == K::resource_new) {
                  // For resource_new the parameter is the representation, which is wrapped in a
                  // new owned handle; for the other two kinds it is a handle index.
                  results[0] = handles.add(detail::HandleEntry{resource, index, true, 0});
                } else if (kind == K::resource_rep) {
                  results[0] = handles.get(index, resource).rep;
                } else {
                  // The entry is taken out before the destructor runs, so the destructor cannot
                  // reach or drop the same handle a second time. Only an owned handle destroys the
                  // resource; a borrowed one just goes away.
                  auto entry = handles.remove(index, resource);
                  // The scope of a borrow counts the borrows still held during a call. Lowering
                  // the count here is what lets the call end without the trap for borrows that
                  // remain.
                  if (!entry.own && entry.scope) --entry.scope->borrow_count;
                  if (entry.own && resource->destructor) {
                    HostCall call{*store};
                    resource->destructor(call, entry.rep);
                  }
                }
                return true;
              } catch (const CanonTrap& t) {
                trap = t.message;
                return false;
              }
            });
        scope.core_funcs.push_back(detail::CoreItem{ext, func_type_of(sig)});
        return;
      }
    }
  }

  static core::CoreExternType func_type_of(const core::FuncSig& sig) {
    core::CoreExternType t;
    t.kind = core::ExternKind::func;
    t.known = true;
    t.sig = sig;
    return t;
  }

  static std::string kinds_text(const std::vector<core::ValKind>& kinds) {
    std::string out = "[";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // Indexed by the numeric value of ValKind, so the entries must stay in the order of that
      // enum, and a kind added to it needs a text at the same position here.
      static constexpr const char* names[] = {"I32",     "I64",       "F32", "F64",
                                              "FuncRef", "ExternRef", "?"};
      out += (i ? ", " : "");
      out += names[static_cast<int>(kinds[i])];
    }
    return out + "]";
  }

  static void check_lifted_sig(const core::FuncSig& want, const core::FuncSig& have) {
    if (want.params != have.params)
      invalid(fmt::format("lowered parameter types `{}` do not match parameter types `{}`",
                          kinds_text(want.params), kinds_text(have.params)));
    if (want.results != have.results)
      invalid(fmt::format("lowered result types `{}` do not match result types `{}`",
                          kinds_text(want.results), kinds_text(have.results)));
  }

  bool has_text(const ValType& type) {
    // Strings and lists lie in linear memory however few flat values they take, so finding one
    // anywhere in a type means that a memory is needed.
    return find_node(type, [](const ValType& t) {
      return t.kind == TypeKind::string || t.kind == TypeKind::list;
    });
  }

  // The options a lift or lower needs: a memory for anything passed through memory, a realloc
  // where the other side allocates, and options of the right types.
  void check_options(Scope& scope, const detail::CanonOpts& opts, const FuncType& type, bool lift) {
    // Take a function with a string parameter and a u32 result. Lifting it needs memory and
    // realloc, since the argument is written into the callee. Lowering it needs memory to read the
    // argument but no realloc, since nothing is allocated for the result.
    bool params_text = false;
    for (const auto& [name, t] : type.params) params_text = params_text || has_text(*t);
    bool result_text = type.result && has_text(*type.result);
    bool params_memory = detail::flatten_func_params(type).size() > detail::k_max_flat_params;
    bool results_memory = detail::flatten_func_results(type).size() > detail::k_max_flat_results;
    bool need_memory = params_text || result_text || params_memory || results_memory;
    // A large result does not need a realloc when lowering, as the caller passes a pointer to
    // space it already has; text inside the result does, because its length is not known
    // beforehand.
    bool need_realloc = lift ? (params_text || params_memory) : result_text;
    if (opts.memory) {
      const auto& memory = at(scope.core_memories, *opts.memory, "memory");
      if (memory.type.kind != core::ExternKind::memory)
        invalid("canonical option `memory` is not a memory");
    }
    if (opts.realloc && !opts.memory)
      invalid("canonical option `realloc` requires `memory` to also be specified");
    if (need_memory && !opts.memory) invalid("canonical option `memory` is required");
    if (need_realloc && !opts.realloc) invalid("canonical option `realloc` is required");
    if (opts.realloc) {
      // The four parameters are the old pointer, the old size, the alignment and the new size, and
      // the result is the new pointer. invoke asks for a fresh block with 0 for both old values.
      const auto& realloc = at(scope.core_funcs, *opts.realloc, "core function");
      core::FuncSig want{
          {core::ValKind::i32, core::ValKind::i32, core::ValKind::i32, core::ValKind::i32},
          {core::ValKind::i32}};
      if (realloc.type.known && !(realloc.type.sig == want))
        invalid("canonical option `realloc` uses a core function with an incorrect signature");
    }
    if (opts.post_return) {
      if (!lift) invalid("canonical option `post-return` cannot be used when lowering");
      const auto& post = at(scope.core_funcs, *opts.post_return, "core function");
      // Post-return receives what the lifted function returned and gives nothing back. That is why
      // invoke can hand it the raw results unchanged.
      core::FuncSig want{lifted_sig(type).results, {}};
      if (post.type.known && !(post.type.sig == want))
        invalid("canonical option `post-return` uses a core function with an incorrect signature");
    }
  }

  static void lowered_call(InstanceState& state, detail::ComponentInstance& caller,
                           FuncItem& callee, const std::optional<core::Extern>& memory,
                           const std::optional<core::Extern>& realloc, core::CoreStore& store,
                           const std::vector<std::uint64_t>& params,
                           std::vector<std::uint64_t>& results) {
    // Filled through cx while the arguments are read. It is declared before give_back, and locals
    // are destroyed in reverse order, so the list still exists when give_back's destructor walks
    // it.
    std::vector<detail::Lender> lenders;
    // Owned handles lent for the call are theirs again once it returns, or traps.
    struct GiveBack {
      std::vector<detail::Lender>& lenders;
      ~GiveBack() {
        for (const auto& l : lenders) {
          try {
            // A handle may be gone by now, and then the lookup traps. The trap is swallowed
            // because an exception leaving a destructor during unwinding would end the program.
            --l.table->get(l.index, nullptr).lend_count;
          } catch (const CanonTrap&) {
          }
        }
      }
    } give_back{lenders};
    // This context is the caller's side: arguments are read from its memory and results written to
    // it. invoke builds another for the callee, and between the two the values travel as host
    // Values, so neither guest sees the other's memory.
    CanonContext cx;
    cx.store = &store;
    cx.memory = memory;
    cx.realloc = realloc;
    cx.handles = &caller.handles;
    cx.instance_id = &caller;
    cx.instance = &caller;
    cx.lenders = &lenders;
    const auto& type = *callee.type;
    auto flat_params = detail::flatten_func_params(type);
    auto flat_results = detail::flatten_func_results(type);
    std::vector<Value> args;
    if (flat_params.size() <= detail::k_max_flat_params) {
      detail::FlatReader in(params);
      for (const auto& [name, t] : type.params) args.push_back(detail::lift_flat(cx, *t, in));
    } else {
      // There are too many arguments to pass flat, so the first parameter points to them, laid out
      // as a tuple. With an alignment of 8, a pointer of 12 leaves a remainder of 4 and traps.
      auto tuple = params_tuple(type);
      auto ptr = static_cast<std::uint32_t>(params[0]);
      if (ptr % detail::align_of(*tuple)) throw CanonTrap{"parameter pointer is not aligned"};
      auto v = detail::load(cx, *tuple, ptr);
      args = std::move(v.items);
    }
    auto result = invoke(state, callee, args);
    // Lending belongs to the arguments alone, so the list is detached before the result is
    // written. The handles on it are still given back when the function ends.
    cx.lenders = nullptr;
    if (!type.result) return;
    if (!result) throw CanonTrap{"host function returned no result"};
    if (flat_results.size() <= detail::k_max_flat_results) {
      std::vector<std::uint64_t> out;
      detail::lower_flat(cx, *type.result, *result, out);
      for (std::size_t i = 0; i < out.size() && i < results.size(); ++i) results[i] = out[i];
    } else {
      // The return pointer is the last parameter, as lowered_sig put it there, whether the
      // arguments came flat or through a pointer of their own.
      auto ptr = static_cast<std::uint32_t>(params.back());
      if (ptr % detail::align_of(*type.result)) throw CanonTrap{"return pointer is not aligned"};
      detail::store(cx, *type.result, *result, ptr);
    }
  }

 public:
  // Public because invoke, outside the class, lays out arguments in memory too. Both sides must
  // use the same tuple, or offsets and alignment would not agree.
  static ValTypePtr params_tuple(const FuncType& type) {
    std::vector<ValTypePtr> members;
    for (const auto& [name, t] : type.params) members.push_back(t);
    return ValType::tuple(std::move(members));
  }

 private:
  static const char* sort_name(Sort sort) {
    switch (sort) {
      case Sort::func:
        return "func";
      case Sort::type:
        return "type";
      case Sort::instance:
        return "instance";
      case Sort::component:
        return "component";
      case Sort::core_module:
        return "module";
      case Sort::value:
        return "value";
      default:
        return "core item";
    }
  }

  static Sort sort_of(detail::ExternDesc::Kind kind) {
    switch (kind) {
      case detail::ExternDesc::Kind::core_module:
        return Sort::core_module;
      case detail::ExternDesc::Kind::func:
        return Sort::func;
      case detail::ExternDesc::Kind::value:
        return Sort::value;
      case detail::ExternDesc::Kind::type:
        return Sort::type;
      case detail::ExternDesc::Kind::component:
        return Sort::component;
      default:
        return Sort::instance;
    }
  }

  // Value types of instantiation arguments must equal the declared ones, names included.
  bool same_func_type_charged(const FuncType& a, const FuncType& b) {
    // The comparison reports how many steps it took, and these are charged afterwards, whether or
    // not the types are the same.
    std::uint64_t steps = 0;
    bool same = same_func_type(a, b, steps);
    charge(steps);
    return same;
  }

  void check_valtype_arg(const std::string& where, const ValType& want, const ValType& have) {
    std::uint64_t steps = 0;
    bool same = same_type(want, have, steps);
    charge(steps);
    if (!same)
      invalid(fmt::format("type mismatch in {}: expected {}, found {}", where, to_string(want),
                          to_string(have)));
  }

  void check_func_arg(const std::string& where, const FuncType& want, const FuncType& have) {
    if (want.params.size() != have.params.size())
      invalid(fmt::format("type mismatch in {}: expected {} parameters, found {}", where,
                          want.params.size(), have.params.size()));
    for (std::size_t i = 0; i < want.params.size(); ++i) {
      if (want.params[i].first != have.params[i].first)
        invalid(fmt::format("type mismatch in {}: expected parameter named `{}`, found `{}`", where,
                            want.params[i].first, have.params[i].first));
      check_valtype_arg(fmt::format("function parameter `{}`", want.params[i].first),
                        *want.params[i].second, *have.params[i].second);
    }
    // The negations turn the pointers into booleans, so this is true when exactly one side has a
    // result. After it, a result on the wanted side means there is one on the other as well.
    if (!want.result != !have.result)
      invalid(fmt::format("type mismatch in {}: expected {}", where,
                          want.result ? "a result, found none" : "no result"));
    if (want.result) check_valtype_arg("result type", *want.result, *have.result);
  }

  void check_type_arg(const std::string& name, const TypeItem& want, const TypeItem& have) {
    if (want.kind == TypeItem::Kind::resource) {
      if (have.kind != TypeItem::Kind::resource)
        invalid(fmt::format("type mismatch for `{}`: expected resource, found defined type", name));
      // Resources are the same only if they are the same object. Two with equal names from
      // different definitions do not match.
      if (want.resource != have.resource)
        invalid(fmt::format("type mismatch for `{}`: resource types are not the same", name));
      return;
    }
    if (want.kind == TypeItem::Kind::value) {
      if (have.kind != TypeItem::Kind::value)
        invalid(fmt::format("type mismatch for `{}`: expected defined type, found resource", name));
      check_valtype_arg(fmt::format("type `{}`", name), *want.value, *have.value);
      return;
    }
    if (want.kind == TypeItem::Kind::func) {
      if (have.kind != TypeItem::Kind::func)
        invalid(fmt::format("type mismatch for `{}`: expected a function type", name));
      check_func_arg(fmt::format("type `{}`", name), *want.func, *have.func);
    }
  }

  // An instantiation argument, checked against the import it is given for.
  void check_import_arg(Scope& scope, const detail::ImportDef& def, ExportItem& arg) {
    // The sort is compared first, because the cases below read the member of the argument that
    // belongs to that sort without testing it again.
    auto want = sort_of(def.desc.kind);
    if (arg.sort != want)
      invalid(fmt::format("type mismatch for import `{}`: expected {}, found {}", def.name,
                          sort_name(want), sort_name(arg.sort)));
    switch (def.desc.kind) {
      case detail::ExternDesc::Kind::func: {
        const auto& t = at(scope.types, def.desc.index, "type");
        if (t.kind != TypeItem::Kind::func) invalid("a function import needs a function type");
        check_func_arg(fmt::format("import `{}`", def.name), *t.func, *arg.func->type);
        return;
      }
      case detail::ExternDesc::Kind::type:
        // An abstract resource import accepts any resource; the argument then takes the import's
        // index, and the component's later types are built on it.
        if (def.desc.sub_resource) {
          if (arg.type.kind != TypeItem::Kind::resource)
            invalid(fmt::format(
                "type mismatch for import `{}`: expected resource, found defined type", def.name));
          return;
        }
        check_type_arg(def.name, at(scope.types, def.desc.index, "type"), arg.type);
        return;
      case detail::ExternDesc::Kind::instance:
        match_instance(def.name, at(scope.types, def.desc.index, "type"), *arg.instance, true);
        return;
      case detail::ExternDesc::Kind::core_module:
        // There is no module to compare when the argument is itself an imported module in a dry
        // run.
        if (def.desc.module_type && arg.module)
          check_module_arg(*def.desc.module_type, *arg.module);
        return;
      default:
        return;
    }
  }

  // A module given for a module import: it needs no import the type does not declare, and
  // has every export the type declares, each of the declared type.
  void check_module_arg(const detail::CoreModuleType& want, const core::CoreModule& have) {
    // Both searches below are linear. A module with 3 imports and 10 exports against a type with 4
    // imports and 2 exports costs (1 + 3) * 4 + 2 * (1 + 10) = 38 units.
    charge((1 + have.imports().size()) * want.imports.size() +
           want.exports.size() * (1 + have.exports().size()));
    for (const auto& imp : have.imports()) {
      auto it = std::find_if(want.imports.begin(), want.imports.end(), [&](const auto& w) {
        return w.module == imp.module && w.name == imp.name;
      });
      if (it == want.imports.end())
        invalid(fmt::format("missing expected import `{}::{}`", imp.module, imp.name));
      // The side that needs the item comes first and the side that provides it second. For imports
      // the module is the one in need, so its type leads; for the exports below, the declared type
      // leads.
      if (core::core_type_mismatch(imp.type, it->type))
        invalid(fmt::format("type mismatch in import `{}::{}`", imp.module, imp.name));
    }
    for (const auto& exp : want.exports) {
      auto it = std::find_if(have.exports().begin(), have.exports().end(),
                             [&](const auto& h) { return h.name == exp.name; });
      if (it == have.exports().end())
        invalid(fmt::format("missing expected export `{}`", exp.name));
      if (core::core_type_mismatch(exp.type, it->type))
        invalid(fmt::format("type mismatch in export `{}`", exp.name));
    }
  }

  void define(Scope& scope, const detail::ImportDef& def,
              const std::map<std::string, ExportItem>* args, InstanceItem&) {
    if (args) {
      auto it = args->find(def.name);
      if (it == args->end()) invalid(fmt::format("missing instantiation argument `{}`", def.name));
      // A copy of the argument, so that naming it for this scope does not touch the item the
      // instantiating scope holds.
      auto arg = it->second;
      check_import_arg(scope, def, arg);
      if (arg.sort == Sort::type) arg.type = named(arg.type, &scope, k_named_import);
      if (arg.sort == Sort::instance)
        arg.instance = named_instance(*arg.instance, &scope, k_named_import);
      push_item(scope, arg);
      return;
    }
    switch (def.desc.kind) {
      case detail::ExternDesc::Kind::instance: {
        // When compiling, an import is replaced by an instance made from its declared type, and
        // the linker is not asked.
        if (any_imports_) {
          // The types of an imported instance are named by the import.
          scope.instances.push_back(named_instance(
              *synthesize(at(scope.types, def.desc.index, "type")), &scope, k_named_import));
          return;
        }
        auto iface = linker_.find(def.name);
        if (!iface)
          fail(k_error_link, fmt::format("component imports instance `{}`, but a matching "
                                         "implementation was not found in the linker",
                                         def.name));
        auto inst = host_instance(*iface);
        // Matching comes before naming because it may add declared types to the instance, and
        // named_instance takes a copy of the map as it then stands.
        match_instance(def.name, at(scope.types, def.desc.index, "type"), *inst);
        scope.instances.push_back(named_instance(*inst, &scope, k_named_import));
        return;
      }
      case detail::ExternDesc::Kind::func: {
        if (any_imports_) {
          const auto& t = at(scope.types, def.desc.index, "type");
          if (t.kind != TypeItem::Kind::func) invalid("a function import needs a function type");
          check_visible(*t.func, &scope, k_named_import, "func");
          check_annotation(def.name, Sort::func, t.func.get(), scope, false);
          auto func = std::make_shared<FuncItem>();
          // Only the type is set. The function can be lowered, re-exported and checked, but with
          // neither a host function nor a lifted one, invoke would refuse to call it.
          func->type = t.func;
          scope.funcs.push_back(func);
          return;
        }
        auto root = linker_.find("");
        const HostFunctionDef* f = root ? root->function(def.name) : nullptr;
        if (!f)
          fail(k_error_link, fmt::format("component imports function `{}`, but a matching "
                                         "implementation was not found in the linker",
                                         def.name));
        const auto& t = at(scope.types, def.desc.index, "type");
        if (t.kind != TypeItem::Kind::func) invalid("a function import needs a function type");
        if (!same_func_type_charged(*t.func, *f->type))
          fail(k_error_link, fmt::format("function `{}` has the wrong type ({})", def.name,
                                         describe_mismatch(*t.func, *f->type)));
        auto func = std::make_shared<FuncItem>();
        func->type = f->type;
        func->host = f->function;
        scope.funcs.push_back(func);
        return;
      }
      case detail::ExternDesc::Kind::type:
        if (any_imports_) {
          TypeItem item;
          if (def.desc.sub_resource) {
            item.kind = TypeItem::Kind::resource;
            item.resource = std::make_shared<ResourceType>();
            item.resource->name = def.name;
          } else {
            item = at(scope.types, def.desc.index, "type");
          }
          // Naming comes first, so that the imported type itself passes the visibility check that
          // follows; the types inside it must have been named by earlier imports. The resource's
          // label is noted last, ready for the functions after it.
          item = named(item, &scope, k_named_import, def.name);
          check_visible(item, &scope, k_named_import, "type");
          note_resource(scope, item, false, def.name);
          scope.types.push_back(item);
          return;
        }
        break;
      case detail::ExternDesc::Kind::component:
        if (any_imports_) {
          const auto& t = at(scope.types, def.desc.index, "type");
          if (t.kind != TypeItem::Kind::component)
            invalid("a component import needs a component type");
          detail::ComponentItem item;
          // An own copy of the type item, as the reference points into scope.types, which can move
          // when more types are added.
          item.declared = std::make_shared<TypeItem>(t);
          scope.components.push_back(item);
          return;
        }
        break;
      case detail::ExternDesc::Kind::core_module:
        if (any_imports_) {
          // The null entry keeps the index and marks the module as unknown; instantiating it gives
          // an open instance.
          scope.modules.push_back(nullptr);
          return;
        }
        break;
      default:
        break;
    }
    // Reached by type, component and module imports of a top-level component outside compilation,
    // since a linker offers host instances and functions.
    fail(k_error_link, fmt::format("component imports `{}`, a kind of item this linker "
                                   "cannot provide",
                                   def.name));
  }

  void define(Scope& scope, const detail::ExportDef& def, const std::map<std::string, ExportItem>*,
              InstanceItem& result) {
    auto item = item_of(scope, def.item);
    // The ascription may replace the item's type, so it comes before the checks and the naming,
    // which are to see the type as exported.
    if (def.desc) ascribe(scope, def, item);
    // Exports may use the types this scope imports as well as those it exports.
    constexpr std::uint8_t any = k_named_import | k_named_export;
    if (validating() && item.sort == Sort::func)
      check_visible(*item.func->type, &scope, any, "func");
    if (item.sort == Sort::type) {
      // The type is named by its export before it is checked, so that it may be exported under its
      // own new name; what it refers to must have a name already.
      item.type = named(item.type, &scope, k_named_export, def.name);
      if (validating()) check_visible(item.type, &scope, any, "type");
      note_resource(scope, item.type, true, def.name);
    }
    if (validating())
      check_annotation(def.name, item.sort,
                       item.sort == Sort::func ? item.func->type.get() : nullptr, scope, true);
    // The types an exported instance exports are named by that export, and are all that its
    // functions may use besides what this scope names.
    if (item.sort == Sort::instance) {
      item.instance = named_instance(*item.instance, &scope);
      if (validating()) check_instance_visible(*item.instance, &scope);
    }
    result.exports[def.name] = item;
    // The export gets an index of its own, and that one carries the name. Functions exported later
    // must refer to the type through it, or through another named index, to pass the visibility
    // check.
    push_item(scope, item);
  }

  void check_instance_visible(const InstanceItem& instance, const void* scope) {
    constexpr std::uint8_t any = k_named_import | k_named_export;
    // A function in the instance may use types that this scope named. Those the instance exports
    // are among them, because named_instance has just marked them, and this is why it has to run
    // first.
    for (const auto& [name, e] : instance.exports) {
      if (e.sort == Sort::func) check_visible(*e.func->type, scope, any, "instance");
      if (e.sort == Sort::type && e.type.kind == TypeItem::Kind::value)
        check_visible(*e.type.value, scope, any, "instance");
      if (e.sort == Sort::instance) check_instance_visible(*e.instance, scope);
    }
  }

  InstanceItemPtr named_instance(const InstanceItem& instance, const void* scope,
                                 std::uint8_t as = k_named_export) {
    // The instance's types keep their identity: functions of the instance that use them see
    // them named too. Only compiling checks names, on types of its own making; the types of
    // a run (the host's among them) are never marked.
    auto out = std::make_shared<InstanceItem>(instance);
    charge(instance.exports.size());
    if (!validating()) return out;
    for (auto& [name, e] : out->exports) {
      // Unlike named(), this marks the shared ValType in place. The instance's functions point to
      // the same object as its type export, so one mark makes the type visible in their signatures
      // as well.
      if (e.sort == Sort::type && e.type.kind == TypeItem::Kind::value)
        e.type.value->named_in.emplace_back(scope, as);
      // A resource reached through an instance is visible, but has no name of this scope for
      // [constructor] and [method] names.
      if (e.sort == Sort::type && e.type.kind == TypeItem::Kind::resource)
        e.type.resource->named_in.emplace_back(scope, as);
      // Nested instances are copied and marked in the same way, so types further down count as
      // named by this scope too.
      if (e.sort == Sort::instance) e.instance = named_instance(*e.instance, scope, as);
    }
    return out;
  }

  // An alias declared inside an instance or component type.
  void decl_alias(Scope* ts, const detail::AliasDef& alias) {
    // Type declarations have index spaces for types and instances alone, so an outer alias may
    // name a type or core type, and an export alias a type or an instance.
    bool outer = alias.kind == detail::AliasDef::Kind::outer;
    if ((outer && alias.sort != Sort::type && alias.sort != Sort::core_type) ||
        (!outer && alias.sort != Sort::type && alias.sort != Sort::instance))
      invalid("aliases in type declarations may only refer to types or instances");
    if (outer) {
      // An outer core type is accepted and adds nothing, as no index space is kept for core types.
      if (alias.sort == Sort::type)
        ts->types.push_back(outer_type(*ts, alias.outer_count, alias.outer_index));
      return;
    }
    if (alias.kind != detail::AliasDef::Kind::export_)
      invalid("core export aliases are not valid in type declarations");
    const auto& inst = at(ts->instances, alias.instance, "instance");
    auto it = inst->exports.find(alias.name);
    if (it == inst->exports.end()) invalid(fmt::format("instance has no export `{}`", alias.name));
    if (it->second.sort != alias.sort)
      invalid(fmt::format("export `{}` has another sort", alias.name));
    push_item(*ts, it->second);
  }

  // An export's declared type: the item must fit it, and is exported as that type.
  void ascribe(Scope& scope, const detail::ExportDef& def, ExportItem& item) {
    const auto& desc = *def.desc;
    auto want = sort_of(desc.kind);
    auto incompatible = [&] {
      invalid(fmt::format("ascribed type of export `{}` is not compatible with the item's type",
                          def.name));
    };
    if (item.sort != want) incompatible();
    switch (desc.kind) {
      case detail::ExternDesc::Kind::func: {
        const auto& t = at(scope.types, desc.index, "type");
        if (t.kind != TypeItem::Kind::func) invalid("a function export needs a function type");
        if (!same_func_type_charged(*t.func, *item.func->type)) incompatible();
        // The function item is copied before its type is replaced, since other scopes and exports
        // may hold the original.
        auto func = std::make_shared<FuncItem>(*item.func);
        func->type = t.func;
        item.func = func;
        return;
      }
      case detail::ExternDesc::Kind::type:
        if (desc.sub_resource) {
          if (item.type.kind != TypeItem::Kind::resource) incompatible();
          // An abstract export is a type of its own, for what the component is checked against.
          if (dry_) {
            // A new ResourceType has a new address and so compares unequal to the original: in a
            // dry run, code that mixes the exported resource with the inner one is refused. A real
            // run keeps the one object, because its handles and destructor hang on it.
            auto fresh = std::make_shared<ResourceType>(*item.type.resource);
            item.type.resource = fresh;
          }
          return;
        }
        try {
          // The inner error describes a mismatch in the terms of an argument; it is replaced by
          // one that names the export.
          check_type_arg(def.name, at(scope.types, desc.index, "type"), item.type);
        } catch (const LinkFailure&) {
          incompatible();
        }
        // From here on, the export has the declared type and not the item's own, so the names and
        // defining scope that count are those of the declaration.
        item.type = at(scope.types, desc.index, "type");
        return;
      case detail::ExternDesc::Kind::instance: {
        const auto& t = at(scope.types, desc.index, "type");
        try {
          match_instance(def.name, t, *item.instance, true);
        } catch (const LinkFailure&) {
          incompatible();
        }
        // Seen through its declared type, the instance has only the exports the type names.
        auto narrowed = std::make_shared<InstanceItem>();
        // Matching has shown that the declared exports are there. Copying just these means that an
        // alias to any other export of the original instance fails to find it.
        for (const auto& decl : t.def->decls)
          if (decl.kind == detail::Decl::Kind::export_) {
            auto it = item.instance->exports.find(decl.name);
            if (it != item.instance->exports.end()) narrowed->exports.insert(*it);
          }
        item.instance = narrowed;
        return;
      }
      default:
        return;
    }
  }

  // An instance that provides exactly what an instance type declares, with fresh resources:
  // what a component is checked against before any linker is known.
  InstanceItemPtr synthesize(const TypeItem& type, bool check_names = true) {
    if (type.kind != TypeItem::Kind::instance && type.kind != TypeItem::Kind::component)
      invalid("an instance import needs an instance type");
    auto item = std::make_shared<InstanceItem>();
    // Each call evaluates the declarations again in a scope of its own. Two instances made from
    // one type therefore have different resources, as two real instances would.
    Scope* ts = new_scope();
    ts->parent = type.scope;
    for (const auto& decl : type.def->decls) {
      charge(1);
      switch (decl.kind) {
        case detail::Decl::Kind::type:
          ts->types.push_back(evaluate_type(ts, *decl.type));
          break;
        case detail::Decl::Kind::alias:
          decl_alias(ts, decl.alias);
          break;
        case detail::Decl::Kind::import_:
        case detail::Decl::Kind::export_: {
          // Imports, which occur in component types, and exports are both given an index in the
          // scope, but only exports go into the returned instance.
          bool is_export = decl.kind == detail::Decl::Kind::export_;
          std::uint8_t as = is_export ? k_named_export : k_named_import;
          // An import may rest only on what earlier imports named, while an export may use names
          // from both sides.
          std::uint8_t allowed = is_export ? (k_named_import | k_named_export) : k_named_import;
          ExportItem e;
          switch (decl.desc.kind) {
            case detail::ExternDesc::Kind::type:
              e.sort = Sort::type;
              if (decl.desc.sub_resource) {
                e.type.kind = TypeItem::Kind::resource;
                e.type.resource = std::make_shared<ResourceType>();
                e.type.resource->name = decl.name;
                // Marks the resource as the type's own, so a search for outside resources does not
                // count it, and visibility checks do not treat it as an outer alias.
                e.type.defined_in = ts;
              } else {
                e.type = at(ts->types, decl.desc.index, "type");
              }
              // The named version is both exported and given the new index. Later functions then
              // refer to the same object that named_instance marks through the export.
              e.type = named(e.type, ts, as, decl.name);
              probe_resources(e.type, ts);
              if (check_names) check_visible(e.type, ts, allowed, "type");
              note_resource(*ts, e.type, is_export, decl.name);
              ts->types.push_back(e.type);
              break;
            case detail::ExternDesc::Kind::func: {
              const auto& ft = at(ts->types, decl.desc.index, "type");
              if (ft.kind != TypeItem::Kind::func)
                invalid("a function export needs a function type");
              // Runs even when names are not checked, as in the search started by
              // refers_to_resources, which passes false for them.
              probe_resources(*ft.func, ts);
              if (check_names) check_visible(*ft.func, ts, allowed, "func");
              check_annotation(decl.name, Sort::func, ft.func.get(), *ts, is_export);
              e.sort = Sort::func;
              e.func = std::make_shared<FuncItem>();
              e.func->type = ft.func;
              ts->funcs.push_back(e.func);
              break;
            }
            case detail::ExternDesc::Kind::instance:
              e.sort = Sort::instance;
              // Recursion follows the nesting of instance types. Each level takes a scope and is
              // charged for its declarations, so types that fan out widely run into those limits.
              e.instance = synthesize(at(ts->types, decl.desc.index, "type"), check_names);
              ts->instances.push_back(e.instance);
              break;
            case detail::ExternDesc::Kind::component: {
              const auto& ct = at(ts->types, decl.desc.index, "type");
              if (ct.kind != TypeItem::Kind::component)
                invalid("a component export needs a component type");
              e.sort = Sort::component;
              e.component.declared = std::make_shared<TypeItem>(ct);
              ts->components.push_back(e.component);
              break;
            }
            case detail::ExternDesc::Kind::core_module:
              e.sort = Sort::core_module;
              ts->modules.push_back(nullptr);
              break;
            default:
              fail(k_error_unsupported, "component values are not supported");
          }
          if (is_export) item->exports[decl.name] = std::move(e);
          break;
        }
        default:
          break;
      }
    }
    return item;
  }

  // Compiling: the rules on names and visibility are checked only then.
  bool validating() const { return dry_ && any_imports_; }

  const Linker& linker_;
  InstanceState& state_;
  bool dry_;
  bool any_imports_;
  bool* resource_probe_ = nullptr;  // set while a type is searched for outside resources
};

// Reduces the evaluated exports to what a user of the component may ask about. A signature is
// given for functions alone, and no scope or core item is handed out.
std::map<std::string, ExportInfo> describe_exports(const InstanceItem& item) {
  std::map<std::string, ExportInfo> out;
  for (const auto& [name, e] : item.exports) {
    ExportInfo info;
    switch (e.sort) {
      case Sort::func:
        info.kind = ExportKind::function;
        info.func_type = e.func->type;
        break;
      case Sort::instance:
        info.kind = ExportKind::instance;
        break;
      case Sort::type:
        info.kind = ExportKind::type;
        break;
      case Sort::component:
        info.kind = ExportKind::component;
        break;
      default:
        info.kind = ExportKind::module;
        break;
    }
    out.emplace(name, std::move(info));
  }
  return out;
}

}  // namespace

// ---- Component -------------------------------------------------------------------------

base::Result<std::shared_ptr<const Component>> Component::compile(
    std::span<const std::uint8_t> bytes, const CompileLimits& limits) {
  // Taken before the size test and the reading, so that one time limit covers both reading and
  // checking.
  auto started = std::chrono::steady_clock::now();
  if (bytes.size() > limits.max_bytes)
    return base::make_error(k_error_instantiate,
                            "resource limit exceeded: component too large to check");
  // Reading counts against the same budget as the checks: what it stores, and the time.
  std::shared_ptr<ComponentAst> ast;
  std::uint64_t items_read = 0;
  // The smaller limit counts: with max_items at 1000000 and max_work at 200000, reading stops at
  // 200000.
  detail::ReadLimits read_limits{std::min(limits.max_items, limits.max_work),
                                 started + limits.time_limit};
  try {
    ast = CORVANE_TRY(detail::read_component(bytes.data(), bytes.size(), read_limits, &items_read));
  } catch (const std::exception& e) {
    return out_of_memory(k_error_invalid, e);
  }
  // Walk every definition once against imports taken as declared, so that indices, sorts
  // and types that do not fit are refused now rather than on first use.
  try {
    // The evaluator needs a linker to refer to, but with any_imports set it takes imports as
    // declared and does not look into this one.
    static const Linker no_linker;
    InstanceState state;
    state.max_work = limits.max_work;
    // The checks start from what reading has used up: after 150000 items and with a budget of
    // 200000, 50000 units are left.
    state.work = items_read;
    state.deadline = started + limits.time_limit;
    Evaluator(no_linker, state, true, true).evaluate(*ast, nullptr, nullptr);
  } catch (const LinkFailure& failure) {
    return base::make_error(failure.code, failure.message);
  } catch (const CanonTrap& trap) {
    return base::make_error(k_error_invalid, trap.message);
  } catch (const std::exception& e) {
    return out_of_memory(k_error_invalid, e);
  }
  // The result of the walk is dropped; only the syntax tree is kept. check and instantiate
  // evaluate it again, each with its own state.
  return std::make_shared<const Component>(std::move(ast));
}

// ---- calls -----------------------------------------------------------------------------

std::optional<Value> detail::invoke(InstanceState& state, FuncItem& func,
                                    std::vector<Value>& args) {
  // Serves two callers: Instance::call, from the host, and lowered_call, from another guest. Both
  // supply host Values, so the function need not know where they came from. The types of the
  // arguments are not looked at here, only their number.
  const auto& type = *func.type;
  if (args.size() != type.params.size()) throw CanonTrap{"wrong number of arguments"};
  if (func.host) {
    HostCall call{*state.store};
    auto result = func.host(call, args);
    // A host function reports failure as an error value; it becomes a trap, because the guest that
    // called it cannot go on.
    if (!result) throw CanonTrap{result.error().message};
    if (type.result) {
      if (!*result) throw CanonTrap{"host function returned no result"};
      // The host's value is compared with the declared type before it goes further, as the code
      // that writes it into a guest follows that type and not the value.
      check_value(*type.result, **result);
    }
    return std::move(*result);
  }
  // Catches the items of a dry run, which have a type but nothing to run.
  if (!func.lifted || !func.core_func) throw CanonTrap{"function cannot be called"};
  auto& owner = *func.owner;
  auto& store = state.store->core();
  // An instance in its post-return phase may not be entered again, even by way of another
  // component.
  if (!owner.may_leave) throw CanonTrap{k_trap_may_not_leave};
  // Counts the borrow handles handed to the callee for this call. It lives on the stack, so it has
  // to be back at zero before this function returns, or entries would point to a scope that is
  // gone.
  detail::CallScope call;
  // The callee's side of the call: arguments are written into the owner's memory, with its
  // realloc, and handles go into the owner's table.
  CanonContext cx;
  cx.store = &store;
  cx.memory = func.memory;
  cx.realloc = func.realloc;
  cx.handles = &owner.handles;
  cx.instance_id = &owner;
  cx.instance = &owner;
  cx.call = &call;
  std::vector<std::uint64_t> flat;
  auto flat_params = flatten_func_params(type);
  if (flat_params.size() <= k_max_flat_params) {
    for (std::size_t i = 0; i < args.size(); ++i)
      lower_flat(cx, *type.params[i].second, args[i], flat);
  } else {
    auto tuple = Evaluator::params_tuple(type);
    // The old pointer and size are 0, which asks realloc for a new block. The callee's own
    // allocator supplies it, and it is the callee's to free. The result is guest data, so its
    // alignment is tested before use.
    auto ptr = cx.call_realloc(0, 0, align_of(*tuple), size_of(*tuple));
    if (ptr % align_of(*tuple)) throw CanonTrap{"realloc returned a misaligned pointer"};
    detail::store(cx, *tuple, Value::tuple(args), ptr);
    // The pointer replaces the whole flat list, as lifted_sig expects for too many parameters.
    flat = {ptr};
  }
  std::vector<std::uint64_t> results;
  std::string trap;
  if (!store.call(*func.core_func, flat, results, trap)) throw CanonTrap{trap};
  // The result is read into a host Value before post-return runs, since post-return may free the
  // memory the result lies in.
  std::optional<Value> out;
  if (type.result) {
    auto flat_results = flatten_func_results(type);
    if (flat_results.size() <= k_max_flat_results) {
      FlatReader in(results);
      out = lift_flat(cx, *type.result, in);
    } else {
      if (results.empty()) throw CanonTrap{"missing result pointer"};
      auto ptr = static_cast<std::uint32_t>(results[0]);
      if (ptr % align_of(*type.result)) throw CanonTrap{"result pointer is not aligned"};
      out = load(cx, *type.result, ptr);
    }
  }
  // The callee must have dropped the borrows it was given. This is tested once the result has been
  // read, and before post-return is allowed to run.
  if (call.borrow_count != 0) throw CanonTrap{"borrow handles still remain at the end of the call"};
  if (func.post_return) {
    // Post-return cleans up; it may neither call out nor touch handles.
    owner.may_leave = false;
    std::vector<std::uint64_t> ignored;
    // Passes on the core results as they came, for example the pointer to a large result, so that
    // the guest knows what to free.
    bool done = store.call(*func.post_return, results, ignored, trap);
    // Put back before the outcome is looked at, so a trap in post-return does not leave the
    // instance closed by this flag; poisoning is left to Instance::call.
    owner.may_leave = true;
    if (!done) throw CanonTrap{trap};
  }
  return out;
}

// ---- Linker ----------------------------------------------------------------------------

base::Result<void> Linker::define(std::shared_ptr<const HostInterface> interface) {
  for (const auto& have : interfaces_)
    if (have->name() == interface->name())
      return base::make_error(k_error_link,
                              fmt::format("map entry `{}` defined twice", interface->name()));
  interfaces_.push_back(std::move(interface));
  return {};
}

std::shared_ptr<const HostInterface> Linker::find(std::string_view import_name) const {
  // An exact name is preferred, wherever it stands in the list. Only after that are compatible
  // versions tried, in the order they were defined.
  for (const auto& have : interfaces_)
    if (have->name() == import_name) return have;
  auto want = split_version(import_name);
  if (want.major < 0) return nullptr;
  for (const auto& have : interfaces_) {
    auto v = split_version(have->name());
    if (v.base != want.base || v.major != want.major) continue;
    // From major version 1 on, the same major is enough: 1.4.0 serves an import of 1.9.0, and
    // match_instance then tells whether what is needed is there. Below that the minor must agree
    // as well, so 0.2.6 serves 0.2.0 but 0.3.0 does not. Versions 0.0.x match only by their exact
    // name.
    if (v.major > 0 || (v.minor == want.minor && v.minor > 0)) return have;
  }
  return nullptr;
}

base::Result<std::map<std::string, ExportInfo>> Linker::check(const Component& component) const {
  // Without a store nothing can be created or run. No work budget or deadline is set either; the
  // component went through those when it was compiled, and the limit on scopes still holds.
  InstanceState state;
  try {
    Evaluator evaluator(*this, state, true);
    auto result = evaluator.evaluate(component.ast(), nullptr, nullptr);
    return describe_exports(*result);
  } catch (const LinkFailure& failure) {
    return base::make_error(failure.code, failure.message);
  } catch (const CanonTrap& trap) {
    return base::make_error(k_error_trap, trap.message);
  } catch (const std::exception& e) {
    return out_of_memory(k_error_link, e);
  }
}

base::Result<std::unique_ptr<Instance>> Linker::instantiate(Store& store,
                                                            const Component& component) const {
  // On the heap from the start, because the callbacks of lowered functions keep its address;
  // handing the unique_ptr to the Instance does not move the object.
  auto state = std::make_unique<InstanceState>();
  state->store = &store;
  try {
    Evaluator evaluator(*this, *state, false);
    auto result = evaluator.evaluate(component.ast(), nullptr, nullptr);
    // Copies the map and not the items. The functions behind it still refer to component instances
    // owned by the state, so both have to be kept together.
    state->exports = result->exports;
    state->export_info = describe_exports(*result);
  } catch (const LinkFailure& failure) {
    return base::make_error(failure.code, failure.message);
  } catch (const CanonTrap& trap) {
    return base::make_error(k_error_trap, trap.message);
  } catch (const std::exception& e) {
    return out_of_memory(k_error_instantiate, e);
  }
  return std::make_unique<Instance>(std::move(state));
}

// ---- Instance --------------------------------------------------------------------------

Instance::Instance(std::unique_ptr<InstanceState> state) : state_(std::move(state)) {}
Instance::~Instance() = default;

bool Instance::holds_nothing() const {
  // A trapped instance may have half-changed memory, so it does not qualify even when its tables
  // are empty.
  if (state_->poisoned || state_->store == nullptr) return false;
  // An open handle stands for a resource that exists outside the guest's memory, which a rewind of
  // that memory would not bring back in step. A closed may_leave flag means that a post-return is
  // still under way.
  for (const auto& instance : state_->instances)
    if (instance->handles.size() != 0 || !instance->may_leave) return false;
  return true;
}

bool Instance::checkpoint() {
  // What an initialisation was told by a host (a clock, a file) could differ on another run.
  if (!holds_nothing() || state_->store->core().host_calls() != 0) return false;
  state_->store->core().checkpoint();
  checkpointed_ = true;
  return true;
}

bool Instance::rewind() {
  // The instance must hold nothing at this point too, not just at the checkpoint: handles left in
  // a table would be thrown away below without their destructors being run. On false the caller
  // has to make a new instance.
  if (!checkpointed_ || !holds_nothing()) return false;
  if (!state_->store->core().rewind()) return false;
  // Empty tables, but fresh ones: handles are numbered as on a new instance.
  for (auto& instance : state_->instances) instance->handles = detail::HandleTable{};
  // Host functions keep their per-store data there. Once it is cleared, host_state gives them a
  // null slot again, as on a fresh store.
  state_->store->clear_host_states();
  return true;
}

const std::map<std::string, ExportInfo>& Instance::exports() const { return state_->export_info; }

const ExportInfo* Instance::find_export(std::string_view name) const {
  // The map is searched with a std::string made from the name. The pointer returned stays good for
  // as long as the instance lives, as nothing changes the map after instantiation.
  auto it = state_->export_info.find(std::string(name));
  return it == state_->export_info.end() ? nullptr : &it->second;
}

base::Result<std::optional<Value>> Instance::call(std::string_view name, std::vector<Value> args) {
  auto it = state_->exports.find(std::string(name));
  // A name that exists but is not a function gets the same error as one that does not exist.
  if (it == state_->exports.end() || it->second.sort != Sort::func)
    return base::make_error(k_error_export, fmt::format("no exported function `{}`", name));
  auto& func = *it->second.func;
  // The number and types of the arguments are checked before the guest is entered. A mistake by
  // the caller is thus reported as an export error and does not poison the instance.
  if (args.size() != func.type->params.size())
    return base::make_error(k_error_export,
                            fmt::format("function `{}` takes {} arguments, {} given", name,
                                        func.type->params.size(), args.size()));
  for (std::size_t i = 0; i < args.size(); ++i) {
    try {
      detail::check_value(*func.type->params[i].second, args[i]);
    } catch (const CanonTrap& t) {
      return base::make_error(k_error_export, t.message);
    }
  }
  // Comes after the argument checks, so a wrong call on a trapped instance is still reported as a
  // wrong call.
  if (state_->poisoned)
    return base::make_error(k_error_trap,
                            "cannot enter component instance: an earlier call trapped");
  try {
    return detail::invoke(*state_, func, args);
  } catch (const CanonTrap& trap) {
    // Set for any trap from invoke, whether raised by the guest, by a host function or while
    // values were being converted, as the guest may have stopped halfway in each case. There is no
    // way back: holds_nothing is false from now on, and so rewind refuses.
    state_->poisoned = true;
    return base::make_error(k_error_trap, trap.message);
  } catch (const std::exception& e) {
    state_->poisoned = true;
    return out_of_memory(k_error_trap, e);
  }
}

}  // namespace corvane::platform::wasm

/*
 * Reads and writes credentials in the desktop's Secret Service through libsecret. Both public
 * calls connect first, then search by target alone, and act on the first match. Every failure, a
 * locked item included, comes back as `unavailable`, while an absent credential is a successful
 * read of an empty optional. The small deleter types release GLib references on each return path.
 */
#include "corvane/platform/credentials/secret_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace corvane::platform {
namespace {

constexpr const char* k_schema_name = "com.corvane.GenericCredential";
constexpr const char* k_target_attribute = "target";
constexpr const char* k_user_attribute = "user";
constexpr const char* k_content_type = "text/plain";

// Built once on first use and kept for the life of the process. The attribute list is variadic and
// ends at a null char pointer.
const SecretSchema* credential_schema() {
  static SecretSchema* const schema = secret_schema_new(
      k_schema_name, SECRET_SCHEMA_NONE, k_target_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING,
      k_user_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING, static_cast<const char*>(nullptr));
  return schema;
}

// Receives a GLib error through `&slot.error` and frees it when the scope ends. It must start
// null, since GLib expects an unset error there.
struct ErrorSlot {
  GError* error = nullptr;
  ~ErrorSlot() {
    if (error != nullptr) g_error_free(error);
  }
};

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct HashTableUnref {
  void operator()(GHashTable* table) const {
    if (table != nullptr) g_hash_table_unref(table);
  }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// Releases the list cells and the item reference each one holds. A null list is GLib's empty list,
// so a null ItemList means no match.
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct ValueUnref {
  void operator()(SecretValue* value) const {
    if (value != nullptr) secret_value_unref(value);
  }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

std::unexpected<CredentialStoreError> unavailable() {
  return std::unexpected(CredentialStoreError::unavailable);
}

// The shared session bus connection, held for the life of the process. A connection of the
// shared kind ends the whole process when the bus goes away unless told otherwise, and a
// desktop session can lose its keyring's bus without the application having to die.
std::mutex bus_mutex;
// Owns one reference and is touched only under bus_mutex.
GDBusConnection* held_bus = nullptr;

// Returns at once while the held connection is open. After a loss it drops the dead connection and
// libsecret's proxy before asking for a new one, and a failed attempt leaves held_bus null so that
// the next call tries again.
bool prepare_session_bus() {
  std::lock_guard lock(bus_mutex);
  if (held_bus != nullptr && !g_dbus_connection_is_closed(held_bus)) return true;
  if (held_bus != nullptr) {
    // The bus went away: forget the service proxy bound to it, so the next call reconnects.
    g_object_unref(held_bus);
    held_bus = nullptr;
    secret_service_disconnect();
  }
  ErrorSlot slot;
  held_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &slot.error);
  if (held_bus == nullptr) return false;
  // Must be set on each newly obtained connection, as the setting belongs to the connection
  // object.
  g_dbus_connection_set_exit_on_close(held_bus, FALSE);
  return true;
}

// The bus is prepared first so that exit-on-close is already off when libsecret uses the shared
// connection. Null stands for a failure of either step.
GObjectPtr<SecretService> connect_service() {
  if (!prepare_session_bus()) return nullptr;
  ErrorSlot slot;
  return GObjectPtr<SecretService>(
      secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &slot.error));
}

// The table has no destroy functions and only borrows its keys and values, so `target` and `user`
// must outlive it. A null user leaves that attribute out, and a search then matches items of any
// user.
Attributes attributes_of(const std::string& target, const std::string* user) {
  Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>(k_target_attribute),
                      const_cast<char*>(target.c_str()));
  if (user != nullptr) {
    g_hash_table_insert(attributes.get(), const_cast<char*>(k_user_attribute),
                        const_cast<char*>(user->c_str()));
  }
  return attributes;
}

// Every item stored for the target; nullopt when the service failed the search.
std::optional<ItemList> search(SecretService* service, const std::string& target,
                               SecretSearchFlags flags) {
  Attributes attributes = attributes_of(target, nullptr);
  ErrorSlot slot;
  // SECRET_SEARCH_ALL asks for every match; without it the service search yields just one.
  GList* items = secret_service_search_sync(
      service, credential_schema(), attributes.get(),
      static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), nullptr, &slot.error);
  // The error decides, not the list: a search that finds nothing also returns null.
  if (slot.error != nullptr) {
    g_list_free_full(items, g_object_unref);
    return std::nullopt;
  }
  return ItemList(items);
}

}  // namespace

std::expected<std::optional<SecretBuffer>, CredentialStoreError> read_generic_credential(
    std::string_view target_view) {
  // An owned copy supplies the terminating NUL that a string_view does not promise.
  const std::string target(target_view);
  GObjectPtr<SecretService> service = connect_service();
  if (!service) return unavailable();
  // Loading secrets with the search lets secret_item_get_secret below return a value without
  // another request.
  auto items = search(service.get(), target, SECRET_SEARCH_LOAD_SECRETS);
  if (!items) return unavailable();
  // The outer optional tells whether the search worked, the inner pointer whether it found
  // anything.
  if (!*items) return std::optional<SecretBuffer>();
  // One locked match fails the read, even when the first item is unlocked.
  for (GList* node = items->get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    // A locked entry is never unlocked here: that would need a prompt.
    if (secret_item_get_locked(item)) return unavailable();
  }
  auto* item = static_cast<SecretItem*>(items->get()->data);
  ValuePtr value(secret_item_get_secret(item));
  if (!value) return unavailable();
  gsize length = 0;
  // The bytes belong to `value` and go away with it, so they are copied into the returned buffer
  // before it is released.
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<SecretBuffer>(SecretBuffer::copy_of(std::string_view(bytes, length)));
}

// Updates the first item found for the target, or creates one when there is none. An update
// changes only the secret; the user and label are applied on creation.
std::expected<void, CredentialStoreError> write_generic_credential(const GenericCredential& entry,
                                                                   std::string_view secret) {
  GObjectPtr<SecretService> service = connect_service();
  if (!service) return unavailable();
  auto items = search(service.get(), entry.target, SECRET_SEARCH_NONE);
  if (!items) return unavailable();
  // The length is passed explicitly because the view need not end in a NUL.
  ValuePtr value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), k_content_type));
  ErrorSlot slot;
  if (*items) {
    auto* item = static_cast<SecretItem*>(items->get()->data);
    if (secret_item_get_locked(item)) return unavailable();
    if (!secret_item_set_secret_sync(item, value.get(), nullptr, &slot.error)) {
      return unavailable();
    }
    return {};
  }
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &slot.error));
  // Without a default collection, or with a locked one, storing would need a prompt.
  if (!collection || secret_collection_get_locked(collection.get())) return unavailable();
  Attributes attributes = attributes_of(entry.target, &entry.user);
  if (!secret_service_store_sync(service.get(), credential_schema(), attributes.get(),
                                 SECRET_COLLECTION_DEFAULT, entry.label.c_str(), value.get(),
                                 nullptr, &slot.error)) {
    return unavailable();
  }
  return {};
}

}  // namespace corvane::platform

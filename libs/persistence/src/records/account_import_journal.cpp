/*
 * Defines the JSON form of the account import journal and of the entry changes nested in it. The
 * journal holds Entries, these hold targets, and a target holds one EntryChange, which is a tagged
 * union of four alternatives. The position of an alternative ties together the factories, the name
 * table, the reader's switch and the writer, so these four places have to change together.
 */
#include "corvane/persistence/records/account_import_journal.hpp"

#include <array>
#include <string_view>

#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"

namespace corvane::persistence {
namespace {

// The order is that of the alternatives in EntryChange::data: the writer looks a name up by
// data.index(), and the reader gets the position in this table back. Swapping two rows would store
// a change under the wrong tag.
constexpr std::array<json::VariantSpec, 4> k_changes = {{
    {"Keep", json::VariantKind::newtype},
    {"Create", json::VariantKind::newtype},
    {"Replace", json::VariantKind::newtype},
    {"Remove", json::VariantKind::newtype},
}};

}  // namespace

// The factories pick the alternative by position and not by type, so the numbers 0 to 3 must agree
// with k_changes.
EntryChange EntryChange::keep(EntryIdentity identity) {
  return EntryChange{decltype(data)(std::in_place_index<0>, std::move(identity))};
}
EntryChange EntryChange::create(EntryCreation creation) {
  return EntryChange{decltype(data)(std::in_place_index<1>, std::move(creation))};
}
EntryChange EntryChange::replace(Replacement replacement) {
  return EntryChange{decltype(data)(std::in_place_index<2>, std::move(replacement))};
}
// The backup may be empty; the result is still a Remove change.
EntryChange EntryChange::remove(std::optional<EntryBackup> backup) {
  return EntryChange{decltype(data)(std::in_place_index<3>, std::move(backup))};
}

// Each case reads its payload into a local first and assigns out afterwards, so a payload that
// fails to read leaves out as it was.
json::Status read_json(json::Reader& reader, EntryChange& out) {
  CORVANE_TRY(json::read_tagged_variant(
      reader, k_changes, [&out](json::Reader& inner, std::size_t variant) -> json::Status {
        switch (variant) {
          case 0: {
            EntryIdentity identity;
            CORVANE_TRY(json::read(inner, identity));
            out = EntryChange::keep(std::move(identity));
            return {};
          }
          case 1: {
            EntryCreation creation;
            CORVANE_TRY(json::read(inner, creation));
            out = EntryChange::create(std::move(creation));
            return {};
          }
          case 2: {
            Replacement replacement;
            CORVANE_TRY(json::read(inner, replacement));
            out = EntryChange::replace(std::move(replacement));
            return {};
          }
          // Index 3, "Remove". A fifth row in k_changes would also land here and be read as a
          // backup until it gets a case of its own.
          default: {
            std::optional<EntryBackup> backup;
            CORVANE_TRY(json::read(inner, backup));
            out = EntryChange::remove(std::move(backup));
            return {};
          }
        }
      }));
  return {};
}

// Writes an object with a single key, the tag: index 1 gives {"Create":...}. If the payload fails,
// out keeps the opening brace and the tag without a closing brace, so the text must be dropped.
json::Status write_json(std::string& out, const EntryChange& change) {
  out.push_back('{');
  json::write_string(out, k_changes[change.data.index()].name);
  out.push_back(':');
  CORVANE_TRY(
      std::visit([&out](const auto& value) { return json::write(out, value); }, change.data));
  out.push_back('}');
  return {};
}

// before_target may be missing from the text; the other four keys must be there.
json::Status read_json(json::Reader& reader, EntryTarget& out) {
  return json::RecordReader("EntryTarget")
      .required("skill_key", out.skill_key)
      .required("entry", out.entry)
      .required("hash", out.hash)
      .required("change", out.change)
      .optional_defaulted("before_target", out.before_target)
      .read(reader);
}

json::Status write_json(std::string& out, const EntryTarget& target) {
  return json::ObjectWriter(out)
      .field("skill_key", target.skill_key)
      .field("entry", target.entry)
      .field("hash", target.hash)
      .field("change", target.change)
      .field("before_target", target.before_target)
      .finish();
}

// A missing "forgotten_relations" reads as empty, while the other three keys must be present even
// when they have nothing to list.
json::Status read_json(json::Reader& reader, Entries& out) {
  return json::RecordReader("Entries")
      .required("targets", out.targets)
      .required("directories", out.directories)
      .defaulted("forgotten_relations", out.forgotten_relations, {})
      .required("problems", out.problems)
      .read(reader);
}

json::Status write_json(std::string& out, const Entries& entries) {
  return json::ObjectWriter(out)
      .field("targets", entries.targets)
      .field("directories", entries.directories)
      .field("forgotten_relations", entries.forgotten_relations)
      .field("problems", entries.problems)
      .finish();
}

// A journal without "entries" is read with default Entries. When the key is there, its object must
// still satisfy the required keys of Entries.
json::Status read_json(json::Reader& reader, AccountImportJournal& out) {
  return json::RecordReader("Journal")
      .required("target_digest", out.target_digest)
      .required("artifacts", out.artifacts)
      .required("hashes", out.hashes)
      .defaulted("entries", out.entries, Entries{})
      .optional_defaulted("native", out.native)
      .read(reader);
}

// "entries" is written even if the text that was read lacked it, so a journal that is read and
// written again gains the key.
json::Status write_json(std::string& out, const AccountImportJournal& journal) {
  return json::ObjectWriter(out)
      .field("target_digest", journal.target_digest)
      .field("artifacts", journal.artifacts)
      .field("hashes", journal.hashes)
      .field("entries", journal.entries)
      .field("native", journal.native)
      .finish();
}

}  // namespace corvane::persistence

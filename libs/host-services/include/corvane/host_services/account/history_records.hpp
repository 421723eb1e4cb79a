// The JSON forms of an account's cloud history: an accepted snapshot, one history version and
// one looked-up version (records of the sync contracts), and the sync service's replies
// (`sync_reply::Page`, `Version`, `Lookup`, `Prepared`, `Current`).
//
// Written compact in declaration order; an acceptance is written with only its revision and
// digest. Read in object or array form (arrays of exactly as many values as the record has
// fields, but for the acceptance's wire form with two optional trailing values); every record
// refuses keys it does not declare and null at any required key, and a revision must be 40 or
// 64 lower-case hexadecimal digits, not all zeros. The history replies are decoded strictly
// (at most 1,048,576 bytes, "metadata_too_large"; any other failure "invalid_json"); the
// repository replies are read whole. Plain values; the functions keep no state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/error.hpp"
#include "corvane/json/reader.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/record_writer.hpp"
#include "corvane/json/value.hpp"
#include "corvane/persistence/records/sync_records.hpp"
#include "corvane/sync_contracts/history.hpp"
#include "corvane/sync_contracts/protection.hpp"

namespace corvane::json {

// An acceptance is written as {"revision","snapshotDigest"} and read through its wire form,
// which also takes (and drops) "physicalBytes" and "acceptedAtUnixMicros".
template <>
struct Encode<sync_contracts::SnapshotAcceptance> {
  static Status write(std::string& out, const sync_contracts::SnapshotAcceptance& acceptance) {
    return ObjectWriter(out)
        .field("revision", acceptance.revision)
        .field("snapshotDigest", acceptance.snapshot_digest)
        .finish();
  }
};

template <>
struct Decode<sync_contracts::SnapshotAcceptance> {
  static Status read(Reader& reader, sync_contracts::SnapshotAcceptance& out) {
    out = CORVANE_TRY(persistence::read_snapshot_acceptance(reader));
    return {};
  }
};

template <>
struct Encode<sync_contracts::SnapshotHistoryVersion> {
  static Status write(std::string& out, const sync_contracts::SnapshotHistoryVersion& version);
};

template <>
struct Decode<sync_contracts::SnapshotHistoryVersion> {
  static Status read(Reader& reader, sync_contracts::SnapshotHistoryVersion& out);
};

template <>
struct Encode<sync_contracts::SnapshotHistoryLookup> {
  static Status write(std::string& out, const sync_contracts::SnapshotHistoryLookup& lookup);
};

template <>
struct Decode<sync_contracts::SnapshotHistoryLookup> {
  static Status read(Reader& reader, sync_contracts::SnapshotHistoryLookup& out);
};

}  // namespace corvane::json

namespace corvane::host_services {

using sync_contracts::SnapshotHistoryLookup;
using sync_contracts::SnapshotHistoryVersion;

namespace sync_reply {

struct Version {
  std::string revision;
  std::string snapshot_digest;
  std::string accepted_at;  // RFC 3339
  bool current = false;

  friend bool operator==(const Version&, const Version&) = default;
};

// One page of the history listing; `next_cursor` is empty on the last page.
struct Page {
  std::string account_id;
  std::uint64_t generation = 0;
  std::vector<Version> versions;
  std::string next_cursor;

  friend bool operator==(const Page&, const Page&) = default;
};

struct Lookup {
  std::string account_id;
  std::uint64_t generation = 0;
  Version version;

  friend bool operator==(const Lookup&, const Lookup&) = default;
};

// The reply of repository provisioning.
struct Prepared {
  std::string git_uri;
  std::string branch;
  std::uint64_t generation = 0;

  friend bool operator==(const Prepared&, const Prepared&) = default;
};

// The reply of the repository status.
struct Current {
  std::uint64_t generation = 0;

  friend bool operator==(const Current&, const Current&) = default;
};

json::Status read_json(json::Reader& reader, Version& out);
json::Status read_json(json::Reader& reader, Page& out);
json::Status read_json(json::Reader& reader, Lookup& out);
json::Status read_json(json::Reader& reader, Prepared& out);
json::Status read_json(json::Reader& reader, Current& out);

}  // namespace sync_reply

// Strict decoding: "metadata_too_large" or "invalid_json".
std::expected<sync_reply::Page, std::string_view> parse_history_page_json(std::string_view text);
std::expected<sync_reply::Lookup, std::string_view> parse_history_lookup_json(
    std::string_view text);

// Whole-text reading.
json::Result<sync_reply::Prepared> parse_prepared_json(std::string_view text);
json::Result<sync_reply::Current> parse_current_json(std::string_view text);

}  // namespace corvane::host_services

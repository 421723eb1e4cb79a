// Writing a captured snapshot: its file tree in path order, the metadata documents from the
// captured model and each content file streamed from the skill's stored artifact, one piece at
// a time, so the library is never held in memory whole. In a large tree the files of at most a
// piece are read ahead on a few threads, at most 64 places ahead of the sink; the sink is still
// called on the calling thread only, in the tree's order.
//
// Every content file is read afresh and must still be the one the capture listed (its size and
// SHA-256); a file that is missing or unreadable fails with ContentUnavailable, one that changed
// with ContentNotSaved. A sink may already have received part of the tree when that happens, so
// a writer keeps what it wrote aside until the whole tree is written. The tree and its digest
// are those that encode_snapshot and snapshot_digest give for the same model with its content.
// A file whose bytes the capture holds is written from them, without reading the store again.
//
// Thread-safety: no state; reading the content needs no lock (artifacts are never changed in
// place by the application, and a change by anything else is refused as above).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/persistence/snapshot/snapshot_capture.hpp"
#include "corvane/snapshot_format/snapshot_files.hpp"

namespace corvane::persistence {

// Receives the files of a snapshot in path order: for each, begin_file with the size its pieces
// add up to, the pieces, end_file. A failure stops the writing and is returned unchanged.
class SnapshotFileSink {
 public:
  virtual ~SnapshotFileSink() = default;
  virtual CaptureResult<void> begin_file(std::string_view path, bool executable,
                                         std::uint64_t size) = 0;
  virtual CaptureResult<void> write(std::string_view bytes) = 0;
  virtual CaptureResult<void> end_file() = 0;
};

// The size of the pieces content files are read in.
inline constexpr std::size_t k_captured_content_piece = 256 * 1024;

CaptureResult<void> write_captured_snapshot(const SnapshotCapture& capture, SnapshotFileSink& sink);

// The snapshot digest of the captured tree.
CaptureResult<std::string> captured_snapshot_digest(const SnapshotCapture& capture);

// The captured tree as a file map, the same write_captured_snapshot gives: held bytes move into
// it, the other files are read from the store and checked as the writer checks them.
CaptureResult<snapshot_format::SnapshotFiles> take_captured_snapshot_files(SnapshotCapture capture);

// The captured model with every content file's bytes, for callers that need it whole.
CaptureResult<AccountSnapshot> load_captured_snapshot(const SnapshotCapture& capture);

}  // namespace corvane::persistence

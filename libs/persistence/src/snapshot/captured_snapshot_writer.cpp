#include "corvane/persistence/snapshot/captured_snapshot_writer.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvane/base/sha256.hpp"
#include "corvane/base/shared_work.hpp"
#include "corvane/platform/fs/entry_status.hpp"
#include "corvane/platform/fs/file_reading.hpp"
#include "corvane/snapshot_format/snapshot_codec.hpp"
#include "corvane/snapshot_format/snapshot_digest.hpp"

namespace corvane::persistence {
namespace {

namespace sf = snapshot_format;
using Kind = SnapshotCaptureError::Kind;

SnapshotCaptureError written_content_error(Kind kind, const CapturedSkillContent& content) {
  return SnapshotCaptureError{.kind = kind, .skill_name = content.skill_name};
}

SnapshotCaptureError written_format_error(const sf::SnapshotFormatError& error) {
  return SnapshotCaptureError{
      .kind = Kind::Invalid,
      .invalid_code = error.detail().empty() ? error.text() : error.detail()};
}

using ContentPieceSink = std::function<CaptureResult<void>(std::string_view)>;

// Streams one content file to `piece` through `buffer`, checking it against what the capture
// listed. The caller keeps one buffer for all files: most are a few KiB, and a fresh zeroed
// piece per file cost more than reading them.
CaptureResult<void> stream_captured_file(const CapturedSkillContent& content,
                                         const std::string& path, const CapturedContentFile& listed,
                                         std::span<char> buffer, const ContentPieceSink& piece) {
  // Held bytes are the ones the capture checked against the artifact hash; kept ones those the
  // caller wrote into the store itself.
  if (const std::string* held = listed.held_bytes()) return piece(*held);
  auto unavailable = [&] {
    return std::unexpected(written_content_error(Kind::ContentUnavailable, content));
  };
  auto changed = [&] {
    return std::unexpected(written_content_error(Kind::ContentNotSaved, content));
  };
  auto fd = platform::open_below_nofollow(content.folder, path);
  if (!fd) return unavailable();
  auto status = platform::status_of_fd(fd->get());
  if (!status) return unavailable();
  if (!status->is_regular_file()) return changed();
  base::Sha256 hash;
  std::uint64_t total = 0;
  for (;;) {
    auto got = platform::read_some_fd(fd->get(), buffer);
    if (!got) return unavailable();
    if (*got == 0) break;
    total += *got;
    if (total > listed.size) return changed();
    const std::string_view bytes(buffer.data(), *got);
    hash.update(bytes);
    CORVANE_TRY(piece(bytes));
  }
  if (total != listed.size || hash.finish_hex() != listed.sha256) return changed();
  return {};
}

// The content file appended to `bytes`, streamed and checked as stream_captured_file does.
CaptureResult<void> append_captured_file(std::string& bytes, const CapturedSkillContent& content,
                                         const std::string& path, const CapturedContentFile& listed,
                                         std::span<char> buffer) {
  bytes.reserve(bytes.size() + static_cast<std::size_t>(listed.size));
  const ContentPieceSink append = [&bytes](std::string_view piece) -> CaptureResult<void> {
    bytes.append(piece);
    return {};
  };
  return stream_captured_file(content, path, listed, buffer, append);
}

// Whether the writer reads the file ahead of the sink when the tree is large: a file the store
// must be read for that fits one piece.
bool reads_ahead(const CapturedContentFile& listed) {
  return listed.held_bytes() == nullptr && listed.size <= k_captured_content_piece;
}

struct CapturedContentPlace {
  const CapturedSkillContent* content;
  std::string path;
};

// Calls `visit(tree path, skill content, path, listed file)` for every content file of the
// capture's skills, in the tree's order of skills; fails when a skill's content or a file it
// lists was not captured.
template <typename Capture, typename Visit>
CaptureResult<void> visit_captured_content(Capture& capture, const Visit& visit) {
  for (const auto& [key, skill] : capture.snapshot.skills) {
    auto content = capture.content.find(key);
    if (content == capture.content.end()) {
      return std::unexpected(
          SnapshotCaptureError{.kind = Kind::ContentUnavailable, .skill_name = skill.object.name});
    }
    auto folder = sf::skill_content_folder(skill.object.name);
    if (!folder) return std::unexpected(written_format_error(folder.error()));
    for (const auto& [path, file] : skill.content) {
      auto listed = content->second.files.find(path);
      if (listed == content->second.files.end()) {
        return std::unexpected(written_content_error(Kind::ContentUnavailable, content->second));
      }
      CORVANE_TRY(visit(*folder + path, content->second, path, listed->second));
    }
  }
  return {};
}

// The tree path of every content file of the capture.
CaptureResult<std::map<std::string, CapturedContentPlace>> captured_content_places(
    const SnapshotCapture& capture) {
  std::map<std::string, CapturedContentPlace> places;
  CORVANE_TRY(visit_captured_content(
      capture,
      [&](std::string tree_path, const CapturedSkillContent& content, const std::string& path,
          const CapturedContentFile&) -> CaptureResult<void> {
        places.emplace(std::move(tree_path), CapturedContentPlace{&content, path});
        return {};
      }));
  return places;
}

class CapturedDigestSink final : public SnapshotFileSink {
 public:
  CaptureResult<void> begin_file(std::string_view path, bool executable,
                                 std::uint64_t size) override {
    digester_.begin_file(path, executable, size);
    return {};
  }
  CaptureResult<void> write(std::string_view bytes) override {
    digester_.update(bytes);
    return {};
  }
  CaptureResult<void> end_file() override { return {}; }
  std::string finish() { return digester_.finish(); }

 private:
  sf::SnapshotDigester digester_;
};

// A content file of the tree that is read ahead of the sink: one the store must be read for,
// no larger than a piece, so the files waiting never add up to more than a few MiB.
struct AheadFile {
  const CapturedContentPlace* place;
  const CapturedContentFile* listed;
};

// The small content files of a large tree, read and checked on a few threads while the calling
// thread hands the tree to the sink in its order. Each file is read whole into memory of its own
// and checked exactly as the sink's own reading checks it; a file waits at most
// `k_files_ahead` places ahead of the one the sink is at.
class ContentReadAhead {
 public:
  static constexpr std::size_t k_files_ahead = 64;
  static constexpr std::size_t k_files_per_reader = 64;
  static constexpr std::size_t k_most_readers = 3;

  explicit ContentReadAhead(std::vector<AheadFile> files)
      : files_(std::move(files)), slots_(files_.size()) {}

  // Reads files until every one is taken or the read-ahead is stopped.
  void read() {
    std::vector<char> buffer;
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
          return stopped_ || next_ >= files_.size() || next_ < taken_ + k_files_ahead;
        });
        if (stopped_ || next_ >= files_.size()) return;
        index = next_++;
      }
      Slot slot;
      try {
        const AheadFile& file = files_[index];
        if (buffer.empty()) buffer.resize(k_captured_content_piece);
        std::string bytes;
        auto streamed = append_captured_file(bytes, *file.place->content, file.place->path,
                                             *file.listed, buffer);
        if (streamed) {
          slot.bytes = std::move(bytes);
        } else {
          slot.bytes = std::unexpected(std::move(streamed).error());
        }
      } catch (...) {
        slot.thrown = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        slot.done = true;
        slots_[index] = std::move(slot);
      }
      ready_.notify_all();
    }
  }

  // The next file in the tree's order once it has been read; what it throws is thrown here.
  CaptureResult<std::string> take() {
    std::unique_lock lock(mutex_);
    const std::size_t index = taken_;
    ready_.wait(lock, [&] { return slots_[index].done; });
    Slot slot = std::move(slots_[index]);
    slots_[index] = Slot{};
    ++taken_;
    lock.unlock();
    room_.notify_all();
    if (slot.thrown) std::rethrow_exception(slot.thrown);
    return std::move(slot.bytes);
  }

  // Lets every reader go: no file is taken after this.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
  }

 private:
  struct Slot {
    bool done = false;
    CaptureResult<std::string> bytes;
    std::exception_ptr thrown;
  };

  std::vector<AheadFile> files_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable ready_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  bool stopped_ = false;
};

// Hands the tree to the sink in path order; the content files in `ahead` (in the same order)
// come from it, the others are streamed here.
CaptureResult<void> write_tree(const sf::SnapshotFiles& tree,
                               const std::map<std::string, CapturedContentPlace>& places,
                               ContentReadAhead* ahead, SnapshotFileSink& sink) {
  const ContentPieceSink piece = [&sink](std::string_view bytes) { return sink.write(bytes); };
  std::vector<char> buffer;
  for (const auto& [path, file] : tree) {
    auto place = places.find(path);
    if (place == places.end()) {
      CORVANE_TRY(sink.begin_file(path, file.executable, file.bytes.size()));
      CORVANE_TRY(sink.write(file.bytes));
    } else {
      const CapturedContentFile& listed = place->second.content->files.at(place->second.path);
      CORVANE_TRY(sink.begin_file(path, file.executable, listed.size));
      if (ahead != nullptr && reads_ahead(listed)) {
        const std::string bytes = CORVANE_TRY(ahead->take());
        CORVANE_TRY(sink.write(bytes));
      } else {
        if (buffer.empty()) buffer.resize(k_captured_content_piece);
        CORVANE_TRY(stream_captured_file(*place->second.content, place->second.path, listed, buffer,
                                         piece));
      }
    }
    CORVANE_TRY(sink.end_file());
  }
  return {};
}

}  // namespace

CaptureResult<void> write_captured_snapshot(const SnapshotCapture& capture,
                                            SnapshotFileSink& sink) {
  // The content entries of this tree have no bytes; only their paths and flags are used.
  auto tree = sf::encode_snapshot(capture.snapshot);
  if (!tree) return std::unexpected(written_format_error(tree.error()));
  const auto places = CORVANE_TRY(captured_content_places(capture));
  std::vector<AheadFile> small;
  for (const auto& [path, file] : *tree) {
    auto place = places.find(path);
    if (place == places.end()) continue;
    const CapturedContentFile& listed = place->second.content->files.at(place->second.path);
    if (reads_ahead(listed)) small.push_back(AheadFile{&place->second, &listed});
  }
  const std::size_t readers = base::shared_work_threads(
      small.size(), ContentReadAhead::k_files_per_reader, ContentReadAhead::k_most_readers);
  // A few files are read faster than threads are started.
  if (small.size() < ContentReadAhead::k_files_per_reader) {
    return write_tree(*tree, places, nullptr, sink);
  }
  ContentReadAhead ahead(std::move(small));
  CaptureResult<void> written;
  base::run_on_threads(readers + 1, [&](bool calling) {
    if (!calling) return ahead.read();
    struct Stopping {
      ContentReadAhead& ahead;
      ~Stopping() { ahead.stop(); }
    } stopping{ahead};
    written = write_tree(*tree, places, &ahead, sink);
  });
  return written;
}

CaptureResult<std::string> captured_snapshot_digest(const SnapshotCapture& capture) {
  CapturedDigestSink sink;
  CORVANE_TRY(write_captured_snapshot(capture, sink));
  return sink.finish();
}

CaptureResult<sf::SnapshotFiles> take_captured_snapshot_files(SnapshotCapture capture) {
  // Its content entries have no bytes yet; each is filled in place.
  auto tree = sf::encode_snapshot(capture.snapshot);
  if (!tree) return std::unexpected(written_format_error(tree.error()));
  std::vector<char> buffer;
  CORVANE_TRY(visit_captured_content(
      capture,
      [&](const std::string& tree_path, const CapturedSkillContent& content,
          const std::string& path, CapturedContentFile& listed) -> CaptureResult<void> {
        auto entry = tree->find(tree_path);
        if (entry == tree->end()) {
          return std::unexpected(written_content_error(Kind::ContentUnavailable, content));
        }
        sf::SnapshotBytes& bytes = entry->second.bytes;
        if (listed.bytes) {
          bytes = std::move(*listed.bytes);
          return {};
        }
        if (listed.kept_bytes != nullptr) {
          bytes = *listed.kept_bytes;
          return {};
        }
        if (buffer.empty()) buffer.resize(k_captured_content_piece);
        std::string text = std::move(bytes).release();
        CaptureResult<void> appended = append_captured_file(text, content, path, listed, buffer);
        bytes = std::move(text);
        return appended;
      }));
  return std::move(*tree);
}

CaptureResult<AccountSnapshot> load_captured_snapshot(const SnapshotCapture& capture) {
  AccountSnapshot snapshot = capture.snapshot;
  // Every content file in the model's order, up to the first whose content or listing is
  // missing; each is read into its own place in the model.
  struct Load {
    sf::SnapshotFile* file;
    const CapturedSkillContent* content;
    const std::string* path;
    const CapturedContentFile* listed;
  };
  std::vector<Load> loads;
  std::optional<SnapshotCaptureError> missing;
  for (auto& [key, skill] : snapshot.skills) {
    auto content = capture.content.find(key);
    if (content == capture.content.end()) {
      missing =
          SnapshotCaptureError{.kind = Kind::ContentUnavailable, .skill_name = skill.object.name};
      break;
    }
    for (auto& [path, file] : skill.content) {
      auto listed = content->second.files.find(path);
      if (listed == content->second.files.end()) {
        missing = written_content_error(Kind::ContentUnavailable, content->second);
        break;
      }
      loads.push_back(Load{&file, &content->second, &path, &listed->second});
    }
    if (missing) break;
  }
  // The files are read on a few threads, each taking the next; the failure told is the first
  // in the model's order, as reading them one by one would meet it: every file before a failed
  // one has been taken when the others stop, and a missing one comes after them all.
  constexpr std::size_t k_files_per_thread = 64;
  constexpr std::size_t k_most_threads = 4;
  std::mutex failing;
  std::optional<std::pair<std::size_t, SnapshotCaptureError>> failure;
  base::share_out(
      0, loads.size(), base::shared_work_threads(loads.size(), k_files_per_thread, k_most_threads),
      [&](std::size_t index, bool) {
        const Load& load = loads[index];
        // Room for the whole file and the byte that tells one that grew.
        std::vector<char> buffer(static_cast<std::size_t>(
            std::min<std::uint64_t>(load.listed->size + 1, k_captured_content_piece)));
        sf::SnapshotFile& file = *load.file;
        std::string text;
        auto loaded = append_captured_file(text, *load.content, *load.path, *load.listed, buffer);
        file.bytes = std::move(text);
        if (loaded) return true;
        std::lock_guard lock(failing);
        if (!failure || index < failure->first) failure.emplace(index, std::move(loaded).error());
        return false;
      });
  if (failure) return std::unexpected(std::move(failure->second));
  if (missing) return std::unexpected(std::move(*missing));
  return snapshot;
}

}  // namespace corvane::persistence

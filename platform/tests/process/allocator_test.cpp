#include "corvane/platform/process/allocator.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/platform/testing/helper_child.hpp"

namespace corvane::platform {
namespace allocator_test {

// The allocator's own report of its heaps: one `<heap nr=` element per heap.
int heap_count() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* report = ::open_memstream(&text, &size);
  if (report == nullptr) return -1;
  ::malloc_info(0, report);
  std::fclose(report);
  int count = 0;
  for (std::string_view rest(text, size); rest.find("<heap nr=") != std::string_view::npos;) {
    rest.remove_prefix(rest.find("<heap nr=") + 1);
    ++count;
  }
  std::free(text);
  return count;
}

constexpr const char* heaps_variable = "CORVANE_ALLOCATOR_HEAPS_CHILD";

// Eight threads allocating at once; ends the process with the number of heaps it then has.
[[noreturn]] void count_heaps_of_busy_threads(bool limited) {
  if (limited) limit_allocator_heaps();
  std::barrier start(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&start] {
      start.arrive_and_wait();
      std::vector<void*> blocks;
      for (int i = 0; i < 2000; ++i) blocks.push_back(std::malloc(64 + i % 512));
      for (void* block : blocks) std::free(block);
    });
  }
  for (auto& thread : threads) thread.join();
  ::_exit(heap_count());
}

// In the second process, before any test has run a thread: the setting is made where the
// program makes it, at its start, in an allocator no earlier thread has given heaps of its own.
const bool heaps_child = [] {
  const char* mode = std::getenv(heaps_variable);
  if (mode != nullptr) count_heaps_of_busy_threads(std::string_view(mode) == "limited");
  return false;
}();

// The test binary started again: a fork of it would inherit every heap that the tests before
// this one made.
int heaps_after_busy_threads(bool limited) {
  corvane::test_support::HelperChild child(heaps_variable, limited ? "limited" : "free");
  if (!child.started()) return -1;
  return child.wait_exit(std::chrono::seconds(60));
}

TEST(Allocator, ThreadsShareAtMostTwoHeaps) {
  const int limited = heaps_after_busy_threads(true);
  EXPECT_GE(limited, 1);
  EXPECT_LE(limited, 2);
}

// Whether a large block allocated after another such block was freed is still mapped on its own
// (and so goes back to the system when freed), in a child process so that the settings start
// fresh.
bool second_large_block_is_mapped(bool limited) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (limited) limit_allocator_heaps();
    constexpr std::size_t size = 2 * 1024 * 1024;
    void* first = std::malloc(size);
    std::memset(first, 1, size);
    std::free(first);
    void* second = std::malloc(size);
    std::memset(second, 2, size);
    const bool mapped = ::mallinfo2().hblkhd >= size;
    std::free(second);
    ::_exit(mapped ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Allocator, LargeBlocksStayMappedOnTheirOwn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer brings its own allocator";
#endif
  EXPECT_TRUE(second_large_block_is_mapped(true));
  // Left to itself, the allocator would have taken the second block into its heap.
  EXPECT_FALSE(second_large_block_is_mapped(false));
}

// The resident size, in KiB, of the mapping that starts at `start`, from /proc/self/smaps.
long resident_kib(const void* start) {
  char head[32];
  std::snprintf(head, sizeof head, "%lx-", reinterpret_cast<unsigned long>(start));
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    if (line.starts_with(head)) inside = true;
    if (inside && line.starts_with("Rss:")) return std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return -1;
}

TEST(Allocator, ReadOnlyFilePagesAreLetGoAndReadTheSame) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t size = 32 * page;
  char path[] = "/tmp/corvane-pages-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  ASSERT_EQ(::write(fd, bytes.data(), size), static_cast<ssize_t>(size));
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ::unlink(path);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto* data = static_cast<const char*>(mapped);
  ASSERT_EQ(std::memcmp(data, bytes.data(), size), 0);
  ASSERT_GE(resident_kib(mapped), static_cast<long>(size / 1024));

  // Only whole pages inside the range go: here all but the first and the last.
  EXPECT_EQ(release_read_only_pages(data + 1, size - 2), size - 2 * page);
  EXPECT_EQ(resident_kib(mapped), static_cast<long>(2 * page / 1024));
  EXPECT_EQ(std::memcmp(data, bytes.data(), size), 0);
  ::munmap(mapped, size);
}

TEST(Allocator, WritableMemoryIsNeverLetGo) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t size = 8 * page;
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  std::memset(mapped, 'x', size);
  EXPECT_EQ(release_read_only_pages(mapped, size), 0u);
  // A heap block and a range beyond any mapping are refused too.
  std::string block(size, 'y');
  EXPECT_EQ(release_read_only_pages(block.data(), block.size()), 0u);
  EXPECT_EQ(release_read_only_pages(reinterpret_cast<const void*>(std::uintptr_t{4096}), page), 0u);
  EXPECT_EQ(static_cast<const char*>(mapped)[0], 'x');
  EXPECT_EQ(static_cast<const char*>(mapped)[size - 1], 'x');
  EXPECT_EQ(block.front(), 'y');
  ::munmap(mapped, size);
}

}  // namespace allocator_test
}  // namespace corvane::platform

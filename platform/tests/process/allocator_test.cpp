#include "corvane/platform/process/allocator.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace corvane::platform {
namespace {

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

// Eight threads allocating at once, in a child process so that the setting starts fresh.
int heaps_after_busy_threads(bool limited) {
  const pid_t child = ::fork();
  if (child == 0) {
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
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Allocator, ThreadsShareAtMostTwoHeaps) {
  const int limited = heaps_after_busy_threads(true);
  EXPECT_GE(limited, 1);
  EXPECT_LE(limited, 2);
}

}  // namespace
}  // namespace corvane::platform

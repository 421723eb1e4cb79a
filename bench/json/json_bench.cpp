// Reading and writing throughput of libs/json on a 20 MiB document, next to nlohmann-json's
// json::parse and dump on the same bytes.
//
//   bench_json [--file=PATH] [google-benchmark flags]
// Without --file it generates a 20 MiB document of records (strings with escapes and non-ASCII
// text, integers, floats, booleans, nulls, nested arrays and objects).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/json/reader.hpp"
#include "corvane/json/record.hpp"
#include "corvane/json/write.hpp"

namespace {

// Empty means the generated document. It must be set before the first call of document(), which
// keeps its text for the rest of the run.
std::string g_file;

// Appends whole records until the target is reached, so the text ends up longer than target_size
// by at most one record and the closing bracket. A target of 0 or 1 gives an empty array. The seed
// is fixed, so every run measures the same bytes; adding, removing or reordering a next() call
// changes the values in the document.
std::string generate(std::size_t target_size) {
  std::string out = "[";
  // An xorshift generator must not start at zero: each step would then yield zero again.
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (std::size_t i = 0; out.size() < target_size; ++i) {
    if (i > 0) out += ",";
    out += "{\"id\":" + std::to_string(i);
    out += ",\"name\":\"skill-" + std::to_string(next() % 100000) + "\"";
    out +=
        ",\"description\":\"Reviews \\\"pull requests\\\" and writes notes\\nin Fran\xC3\xA7"
        "ais "
        "and \xE4\xB8\xAD\xE6\x96\x87 \\u00e9 for the team\"";
    out += ",\"size\":" + std::to_string(next() % 10000000);
    out += ",\"offset\":-" + std::to_string(next() % 100000);
    // std::to_string prints six decimals, so a draw of 12345 becomes 12.345000. Item has no member
    // for this key, so the typed benchmark also meets a key it does not list.
    out += ",\"score\":" + std::to_string(static_cast<double>(next() % 100000) / 1000.0);
    out += ",\"enabled\":" + std::string(next() % 2 ? "true" : "false");
    out += ",\"parent\":null";
    out += ",\"tags\":[\"alpha\",\"beta\",\"gamma\"]";
    // The last three closing characters end the paths array, the agent object and the record.
    out += ",\"agent\":{\"kind\":\"claude\",\"version\":" + std::to_string(next() % 10) +
           ",\"paths\":[\"/home/user/.claude/skills/a\",\"/home/user/.claude/skills/b\"]}}";
  }
  out += "]";
  return out;
}

// The text is built once, on the first call, and shared by reference afterwards. Benchmarks call
// this before their timed loop, so neither reading the file nor generating the text is measured.
const std::string& document() {
  static const std::string text = [] {
    if (!g_file.empty()) {
      std::ifstream in(g_file, std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      return buffer.str();
    }
    // 20 shifted left by 20 is 20,971,520 bytes, or 20 MiB.
    return generate(20u << 20);
  }();
  return text;
}

// The value is created and destroyed inside the loop, so the time covers freeing the tree as well
// as building it. The nlohmann parse below is measured in the same way.
void BM_CorvaneParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = corvane::json::parse_value(text);
    if (!value) state.SkipWithError(value.error().to_string().c_str());
    benchmark::DoNotOptimize(value);
  }
  // Every iteration reads the whole text, so the total is iterations times its size; the library
  // turns this into bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Same text as BM_CorvaneParse, but with the options spelled out: duplicate keys are rejected and
// the keys stay in the order held.
void BM_CorvaneParseInTextOrder(benchmark::State& state) {
  const std::string& text = document();
  corvane::json::ValueOptions options{corvane::json::DuplicateKeys::reject,
                                      corvane::json::KeyOrder::as_held};
  for (auto _ : state) {
    auto value = corvane::json::parse_value(text, options);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Goes over the document without building a value, which shows how much of the parse time is spent
// on the tree. The reader is made anew in each iteration because skipping leaves it at the end of
// the text.
void BM_CorvaneSkip(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    corvane::json::Reader reader(text);
    auto skipped = reader.skip_value();
    benchmark::DoNotOptimize(skipped);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

struct Agent {
  std::string kind;
  std::uint64_t version = 0;
  std::vector<std::string> paths;
};

// The names must match the keys that generate() writes. Item's reader depends on this overload for
// its nested agent field.
corvane::json::Status read_json(corvane::json::Reader& reader, Agent& out) {
  return corvane::json::RecordReader("Agent")
      .required("kind", out.kind)
      .required("version", out.version)
      .required("paths", out.paths)
      .read(reader);
}

struct Item {
  std::uint64_t id = 0;
  std::string name;
  std::string description;
  std::uint64_t size = 0;
  // Signed, unlike the other numbers, because generate() puts a minus sign in front of each
  // offset.
  std::int64_t offset = 0;
  bool enabled = false;
  std::optional<std::string> parent;
  std::vector<std::string> tags;
  Agent agent;
};

// Only parent may be missing or null, and the generated text always has null there. A new required
// field must also be added to generate(), or every typed read fails.
corvane::json::Status read_json(corvane::json::Reader& reader, Item& out) {
  return corvane::json::RecordReader("Item")
      .required("id", out.id)
      .required("name", out.name)
      .required("description", out.description)
      .required("size", out.size)
      .required("offset", out.offset)
      .required("enabled", out.enabled)
      .optional("parent", out.parent)
      .required("tags", out.tags)
      .required("agent", out.agent)
      .read(reader);
}

// Typed records straight from the text, the way stored records are read (no generated file:
// the records must have these fields).
void BM_CorvaneRecords(benchmark::State& state) {
  if (!g_file.empty()) {
    state.SkipWithError("records need the generated document");
    return;
  }
  const std::string& text = document();
  for (auto _ : state) {
    auto items = corvane::json::read_stored_record<std::vector<Item>>(text);
    if (!items) state.SkipWithError(items.error().to_string().c_str());
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CorvaneWriteCompact(benchmark::State& state) {
  // Parsed before the loop, so only the writing is timed.
  auto value = corvane::json::parse_value(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = corvane::json::to_compact_string(*value);
    // Throughput is based on the text written, not on the input, which can differ in length
    // through spacing and escapes. Each iteration writes the same value, so the last size holds
    // for all of them.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_CorvaneWritePretty(benchmark::State& state) {
  auto value = corvane::json::parse_value(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Indentation makes this output longer than the compact one, so compare the two by time; their
    // bytes per second count different texts.
    std::string out = corvane::json::to_pretty_string(*value);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // Reports bad input by throwing, so there is no result to check here as there is in
    // BM_CorvaneParse.
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  auto value = nlohmann::json::parse(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = value.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_NlohmannDumpPretty(benchmark::State& state) {
  auto value = nlohmann::json::parse(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    // An argument of 2 asks for two spaces per level; without an argument, dump writes the compact
    // form.
    std::string out = value.dump(2);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Registration happens before main runs, but the functions are only called from
// RunSpecifiedBenchmarks, after g_file is set. The order here is the order of the report, with
// each nlohmann run next to its counterpart.
BENCHMARK(BM_CorvaneParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorvaneParseInTextOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorvaneSkip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorvaneRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorvaneWriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorvaneWritePretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDumpPretty)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--file=", 7) == 0) {
      // Skips the seven characters of --file=. If the flag is repeated, the last one wins, and an
      // empty path selects the generated document.
      g_file = argv[i] + 7;
    } else {
      rest.push_back(argv[i]);
    }
  }
  // Initialize removes the flags it recognises and lowers the count, so it needs a variable it can
  // change.
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

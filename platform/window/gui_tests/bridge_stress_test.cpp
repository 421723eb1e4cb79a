// The page's bridge under a storm of calls on a real (private) display: thousands of calls
// answered at once, later from other threads, out of order, refused or dropped, while the page
// reloads, navigates away and back, a file chooser opens and closes, a reply outlives the
// engine's own idea of how long a call may take, and the window goes away with replies pending.
// Every call the page made must settle with what the program said, and nothing may crash.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/platform/window/file_chooser.hpp"
#include "corvane/platform/window/main_loop.hpp"
#include "corvane/platform/window/web_window.hpp"

namespace corvane::platform::window {
namespace bridge_stress_test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each load asks for its round's plan, makes that many calls at once, reports how they
// settled, then goes where the plan says.
constexpr const char* k_bridge_script = R"JS(
const post = (text) => window.corvaneBridge.post(text);
(async () => {
  const plan = JSON.parse(await post('start'));
  if (plan.calls === 0) return;
  const calls = [];
  for (let i = 0; i < plan.calls; ++i) calls.push(post(`call:${plan.round}:${i}`));
  const settled = await Promise.allSettled(calls);
  let answered = 0, refused = 0, wrong = 0;
  settled.forEach((outcome, i) => {
    if (outcome.status === 'rejected') ++refused;
    else if (outcome.value === `answer:${plan.round}:${i}`) ++answered;
    else ++wrong;
  });
  await post(`summary:${plan.round}:${answered}:${refused}:${wrong}`);
  if (plan.then === 'reload') location.reload();
  else location.href = 'other.html';
})();
)JS";

constexpr const char* k_other_script = R"JS(
window.corvaneBridge.post('other')
  .then(() => { location.href = 'index.html'; });
)JS";

// One call held for longer than the engine keeps its shared script context without messages.
constexpr const char* k_slow_script = R"JS(
const post = (text) => window.corvaneBridge.post(text);
post('slow').then((value) => post('got:' + value), (error) => post('refused:' + error.message));
)JS";

// Many long answers at once, each told from the others by its first and last characters and
// its length; then one more, and a reload while its pieces are fetched.
constexpr const char* k_long_script = R"JS(
const post = (text) => window.corvaneBridge.post(text);
(async () => {
  const calls = [];
  for (let i = 0; i < 24; ++i) calls.push(post(`long:${i}`));
  const answers = await Promise.allSettled(calls);
  const seen = answers.map((outcome) => outcome.status === 'fulfilled'
    ? `${outcome.value.length}:${outcome.value.slice(0, 3)}:${outcome.value.slice(-3)}`
    : `refused:${outcome.reason.message}`);
  await post('seen:' + seen.join(','));
  if (location.hash !== '#again') {
    post('long:reload');
    location.hash = '#again';
    location.reload();
  }
})();
)JS";

// Many long calls at once, the other way: the page sends texts of hundreds of kilobytes up to
// more than a megabyte, each told from the others by its number at both ends; the program
// answers each with what it received of it, and then the page reports.
constexpr const char* k_long_calls_script = R"JS(
const post = (text) => window.corvaneBridge.post(text);
(async () => {
  const calls = [];
  for (let i = 0; i < 24; ++i) {
    const mark = String(100 + i);
    const body = '技能 skill ñandú 𝄞 '.repeat(Math.ceil((i % 4 === 3 ? 1_200_000 : 120_000 + i * 9_000) / 28));
    calls.push(post(`call:${mark}:${body}:${mark}`));
  }
  const answers = await Promise.allSettled(calls);
  await post('seen:' + answers.map((outcome) => outcome.status === 'fulfilled' ? outcome.value : 'refused').join(','));
})();
)JS";

std::optional<PageFile> page_file(std::string_view path, const char* index_script) {
  if (path == "index.html") {
    return PageFile{"text/html",
                    "<!doctype html><html><head><script src=\"app.js\"></script></head>"
                    "<body>bridge</body></html>"};
  }
  if (path == "other.html") {
    return PageFile{"text/html",
                    "<!doctype html><html><head><script src=\"other.js\"></script></head>"
                    "<body>other</body></html>"};
  }
  if (path == "app.js") return PageFile{"text/javascript", index_script};
  if (path == "other.js") return PageFile{"text/javascript", k_other_script};
  return std::nullopt;
}

// Hands replies back to the window thread from a thread of its own when each is due, as the
// program's command threads do: answered, refused, or let go unanswered.
class LaterAnswers {
 public:
  enum class Way { answer, refuse, drop };

  LaterAnswers() : thread_([this] { run(); }) {}
  ~LaterAnswers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void add(std::unique_ptr<IpcReply> reply, Way way, std::string text, Clock::duration delay) {
    {
      std::lock_guard lock(mutex_);
      due_.emplace(Clock::now() + delay,
                   Item{std::shared_ptr<IpcReply>(std::move(reply)), way, std::move(text)});
      ++*outstanding_;
    }
    wake_.notify_all();
  }

  // Replies not yet handed back to the window thread and run there.
  int outstanding() const { return *outstanding_; }

 private:
  struct Item {
    std::shared_ptr<IpcReply> reply;
    Way way;
    std::string text;
  };

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      if (stopping_ && due_.empty()) return;
      if (due_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = due_.begin();
      if (!stopping_ && first->first > Clock::now()) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      Item item = std::move(first->second);
      due_.erase(first);
      lock.unlock();
      const bool posted = post_to_window_thread([item, outstanding = outstanding_]() mutable {
        if (item.way == Way::answer) item.reply->answer(item.text);
        if (item.way == Way::refuse) item.reply->refuse("refused later");
        item.reply.reset();
        --*outstanding;
      });
      EXPECT_TRUE(posted);
      lock.lock();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, Item> due_;
  // Shared with the steps posted to the window thread, which may run after this is gone.
  std::shared_ptr<std::atomic<int>> outstanding_ = std::make_shared<std::atomic<int>>(0);
  bool stopping_ = false;
  std::thread thread_;
};

class BridgeStressTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(initialize_window_system(argc, argv).has_value()) << "needs a display";
  }

  // Runs the loop until `done` holds; the limit only ends a test that would otherwise hang.
  static bool pump_until(const std::function<bool()>& done,
                         std::chrono::seconds limit = std::chrono::seconds(300)) {
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
  }

  static std::unique_ptr<WebWindow> open_window(const char* index_script,
                                                decltype(WebWindowOptions::on_message) on_message) {
    WebWindowOptions options;
    options.title = "bridge";
    options.content_security_policy = "default-src 'self'; script-src 'self'";
    options.page_files = [index_script](std::string_view path) {
      return page_file(path, index_script);
    };
    options.on_message = std::move(on_message);
    auto window = WebWindow::create(std::move(options));
    EXPECT_TRUE(window.has_value());
    if (!window) return nullptr;
    (*window)->show();
    return std::move(*window);
  }
};

struct RoundCount {
  int answered = 0;
  int refused = 0;
};

TEST_F(BridgeStressTest, EveryCallSettlesThroughReloadsNavigationAndChoosers) {
  constexpr int k_rounds = 12;
  constexpr int k_calls = 250;
  LaterAnswers later;
  std::unique_ptr<WebWindow> window;
  std::unique_ptr<FileChooser> chooser;
  int round = -1;
  int calls_this_round = 0;
  bool finished = false;
  int others = 0;
  std::map<int, RoundCount> expected;
  std::map<int, std::string> summaries;

  window = open_window(k_bridge_script, [&](std::string message, std::unique_ptr<IpcReply> reply) {
    if (message == "start") {
      ++round;
      calls_this_round = 0;
      if (round >= k_rounds) {
        finished = true;
        reply->answer(R"({"calls":0})");
        return;
      }
      // Rounds in turn: reload after; a chooser opens and the page navigates away and back;
      // the program reloads the page under its own pending calls.
      const int kind = round % 3;
      if (kind == 1) {
        FileChooserOptions options;
        options.mode = FileChooserOptions::Mode::open_folder;
        options.title = "Choose";
        chooser = FileChooser::show(*window, options, [](std::vector<std::string>) {});
      }
      reply->answer("{\"round\":" + std::to_string(round) +
                    ",\"calls\":" + std::to_string(k_calls) + ",\"then\":\"" +
                    (kind == 1 ? "navigate" : "reload") + "\"}");
      return;
    }
    if (message == "other") {
      ++others;
      reply->answer("back");
      return;
    }
    if (message.starts_with("summary:")) {
      const int of = std::stoi(message.substr(8));
      summaries[of] = message;
      reply->answer("noted");
      return;
    }
    ASSERT_TRUE(message.starts_with("call:")) << message;
    const std::string rest = message.substr(5);
    const int of = std::stoi(rest);
    const int index = std::stoi(rest.substr(rest.find(':') + 1));
    const std::string text = "answer:" + rest;
    // Spread over the ways a call can end, and over time, so answers arrive out of order; in a
    // round the program reloads, most answers come after the reload.
    const auto delay = std::chrono::milliseconds((index * 37) % 120 + (of % 3 == 2 ? 400 : 0));
    RoundCount& count = expected[of];
    switch (index % 5) {
      case 0:
        reply->answer(text);
        ++count.answered;
        break;
      case 1:
        reply->refuse("refused at once");
        ++count.refused;
        break;
      case 2:
        later.add(std::move(reply), LaterAnswers::Way::answer, text, delay);
        ++count.answered;
        break;
      case 3:
        later.add(std::move(reply), LaterAnswers::Way::refuse, text, delay);
        ++count.refused;
        break;
      default:
        later.add(std::move(reply), LaterAnswers::Way::drop, text, delay);
        ++count.refused;
        break;
    }
    if (of == round && ++calls_this_round == k_calls / 3) {
      chooser.reset();  // closed while calls are still coming
      if (round % 3 == 2) window->run_script("location.reload()");
    }
  });
  ASSERT_NE(window, nullptr);

  ASSERT_TRUE(pump_until([&] { return finished && later.outstanding() == 0; }))
      << "stopped at round " << round;
  // Every round the page saw through reported each of its calls settled as the program said;
  // a round the program reloaded under its calls reports nothing, or, where its calls all
  // settled before the page went, the same.
  int reported = 0;
  for (int of = 0; of < k_rounds; ++of) {
    if (!summaries.contains(of)) {
      EXPECT_EQ(of % 3, 2) << "round " << of << " was not reloaded, yet did not report";
      continue;
    }
    EXPECT_EQ(summaries[of], "summary:" + std::to_string(of) + ":" +
                                 std::to_string(expected[of].answered) + ":" +
                                 std::to_string(expected[of].refused) + ":0");
    ++reported;
  }
  EXPECT_GE(reported, 8);
  EXPECT_EQ(others, 4) << "each navigation away came back";
}

TEST_F(BridgeStressTest, AReplyThatOutlivesTheEnginesIdleContextStillAnswers) {
  // The engine lets its shared script context go after about ten seconds without a message;
  // the reply is answered and let go after that.
  LaterAnswers later;
  std::vector<std::string> messages;
  auto window =
      open_window(k_slow_script, [&](std::string message, std::unique_ptr<IpcReply> reply) {
        messages.push_back(message);
        if (message == "slow") {
          later.add(std::move(reply), LaterAnswers::Way::answer, "late", 14s);
        } else {
          reply->answer("ok");
        }
      });
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pump_until([&] { return messages.size() >= 2; }));
  EXPECT_EQ(messages, (std::vector<std::string>{"slow", "got:late"}));
}

// The answer to `long:<i>`: hundreds of kilobytes of text in three scripts' characters, the
// longer ones past several pieces, each opening and closing with its own number.
std::string long_answer(int i) {
  const std::string mark = std::to_string(100 + i);
  std::string text = mark;
  const std::string words = "技能 skill ñandú 𝄞 ";
  while (text.size() < static_cast<std::size_t>(200'000 + i * 53'000)) text += words;
  return text + mark;
}

// What the page reports of `long_answer(i)`: its length in the page's (UTF-16) characters.
std::string seen_of(int i) {
  const std::string text = long_answer(i);
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    units += width == 4 ? 2 : 1;
    at += width;
  }
  const std::string mark = std::to_string(100 + i);
  return std::to_string(units) + ":" + mark + ":" + mark;
}

TEST_F(BridgeStressTest, LongAnswersArriveWholeAlsoManyAtOnce) {
  // The engine's replies do not survive several values of this size under way at once.
  LaterAnswers later;
  std::vector<std::string> seen;
  int loads = 0;
  auto window =
      open_window(k_long_script, [&](const std::string& message, std::unique_ptr<IpcReply> reply) {
        const std::size_t colon = message.find(':');
        const std::string kind = message.substr(0, colon);
        const std::string rest = colon == std::string::npos ? "" : message.substr(colon + 1);
        if (kind == "seen") {
          seen.push_back(rest);
          reply->answer("ok");
          return;
        }
        if (rest == "reload") {
          ++loads;
          // Answered as the page goes: the pieces are for a page that is no more.
          later.add(std::move(reply), LaterAnswers::Way::answer, long_answer(9), 0ms);
          return;
        }
        const int i = std::stoi(rest);
        // Half at once, half from another thread at the same moment.
        if (i % 2 == 0) {
          reply->answer(long_answer(i));
        } else {
          later.add(std::move(reply), LaterAnswers::Way::answer, long_answer(i), 0ms);
        }
      });
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pump_until([&] { return seen.size() >= 2 && later.outstanding() == 0; }));
  std::string expected;
  for (int i = 0; i < 24; ++i) expected += (i == 0 ? "" : ",") + seen_of(i);
  EXPECT_EQ(seen[0], expected);
  EXPECT_EQ(seen[1], expected) << "the page loaded again reads the same";
  EXPECT_EQ(loads, 1);
}

// What the program makes of one long call: its number at both ends and its length in bytes.
std::string long_call_received(const std::string& message) {
  const std::string head = message.substr(5, 3);
  const std::string tail = message.substr(message.size() - 3);
  return head + "/" + tail + "/" + std::to_string(message.size());
}

TEST_F(BridgeStressTest, LongCallsArriveWholeAlsoManyAtOnce) {
  LaterAnswers later;
  std::vector<std::string> received;
  std::vector<std::string> seen;
  auto window = open_window(
      k_long_calls_script, [&](const std::string& message, std::unique_ptr<IpcReply> reply) {
        if (message.starts_with("seen:")) {
          seen.push_back(message.substr(5));
          reply->answer("ok");
          return;
        }
        received.push_back(long_call_received(message));
        // Half at once, half from another thread at the same moment.
        if (received.size() % 2 == 0) {
          reply->answer(received.back());
        } else {
          later.add(std::move(reply), LaterAnswers::Way::answer, received.back(), 0ms);
        }
      });
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pump_until([&] { return !seen.empty() && later.outstanding() == 0; }));
  ASSERT_EQ(received.size(), 24u);
  std::string expected;
  for (std::size_t i = 0; i < received.size(); ++i) {
    const std::string mark = std::to_string(100 + i);
    EXPECT_TRUE(received[i].starts_with(mark + "/" + mark + "/")) << received[i];
    expected += (i == 0 ? "" : ",") + received[i];
  }
  EXPECT_EQ(seen[0], expected);
}

TEST_F(BridgeStressTest, RepliesPendingWhenTheWindowGoesAreLetGoSafely) {
  LaterAnswers later;
  int arrived = 0;
  std::unique_ptr<WebWindow> window =
      open_window(k_bridge_script, [&](std::string message, std::unique_ptr<IpcReply> reply) {
        if (message == "start") {
          reply->answer(R"({"round":0,"calls":400,"then":"reload"})");
          return;
        }
        ++arrived;
        const auto way = arrived % 2 == 0 ? LaterAnswers::Way::answer : LaterAnswers::Way::drop;
        later.add(std::move(reply), way, "answer:" + message.substr(5),
                  std::chrono::milliseconds(300 + (arrived * 13) % 400));
      });
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pump_until([&] { return arrived == 400; }));
  ASSERT_GT(later.outstanding(), 0);
  window.reset();
  ASSERT_TRUE(pump_until([&] { return later.outstanding() == 0; }));

  // A new window works as the first did.
  std::vector<std::string> messages;
  window = open_window(k_slow_script, [&](std::string message, std::unique_ptr<IpcReply> reply) {
    messages.push_back(message);
    reply->answer("soon");
  });
  ASSERT_TRUE(pump_until([&] { return messages.size() >= 2; }));
  EXPECT_EQ(messages, (std::vector<std::string>{"slow", "got:soon"}));
}

}  // namespace bridge_stress_test
}  // namespace corvane::platform::window

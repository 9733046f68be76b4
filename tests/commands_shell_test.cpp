// The shell pieces under the command table: JSON writer, argument descriptions, operating-system
// threads, the asynchronous runtime and the call's resolver.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/invoke.hpp"
#include "shell/json_writer.hpp"
#include "shell/runtime.hpp"
#include "shell/thread.hpp"

namespace {

// Returns append_json_float's text for a single value, starting from an empty string.
std::string float_text(float value) {
  std::string out;
  shell::append_json_float(out, value);
  return out;
}

// The cases pin where the layout switches to exponent form: 0.000001 stays fixed while 1e-7 does
// not, and 1e12 stays fixed while 1.25e13 does not. Fixed text always carries a fractional digit,
// and non-finite values become null.
TEST(JsonWriter, FloatLayout) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},  // shortest for the float itself, not 0.10000000149011612
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {0.5f, "0.5"},
      {0.7853982f, "0.7853982"},
      {123.25f, "123.25"},
      {0.000001f, "0.000001"},
      {0.0000015f, "0.0000015"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {1e12f, "1000000000000.0"},
      {2e15f, "2e+15"},
      {1.25e13f, "1.25e+13"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::nanf(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

TEST(JsonWriter, FloatsReadBackAsTheSameFloat) {
  // Bit patterns spread over all finite positive floats.
  for (std::uint32_t bits = 1; bits < 0x7f800000u; bits += 0x00012345u) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    const std::string text = float_text(value);
    // The shortest text must still carry enough digits for strtof to return exactly the same
    // float.
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
  }
}

TEST(JsonWriter, ArraysAndStrings) {
  EXPECT_EQ(shell::json_float_array({}), "[]");
  const std::vector<float> peaks = {0.5f, std::nanf(""), 1.0f, 0.0f};
  EXPECT_EQ(shell::json_float_array(peaks), "[0.5,null,1.0,0.0]");

  EXPECT_EQ(shell::json_string("A# Minor"), "\"A# Minor\"");
  EXPECT_EQ(shell::json_string("q\"b\\s/\n\t\r\b\f\x01 é"),
            "\"q\\\"b\\\\s/\\n\\t\\r\\b\\f\\u0001 é\"");
  // The invalid byte 0xff is replaced by the UTF-8 encoding of U+FFFD.
  EXPECT_EQ(shell::json_string("bad \xff byte"), "\"bad \xef\xbf\xbd byte\"");
}

std::string system_name_of_this_thread() {
  // Linux thread names fit in 16 bytes including the terminating NUL.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Thread, JoinYieldsTheResultAndKeepsTheFullName) {
  struct Seen {
    std::string full, system;
    std::size_t stack = 0;
  };
  auto body = [] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    Seen seen{shell::current_thread_name(), system_name_of_this_thread(), 0};
    pthread_attr_getstacksize(&attr, &seen.stack);
    pthread_attr_destroy(&attr);
    return seen;
  };

  // The stack size requested is 8u << 20, that is 8,388,608 bytes.
  auto named = shell::Thread<Seen>::spawn(body, {"create the generated app context", 8u << 20});
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(named.value().name(), "create the generated app context");
  std::optional<Seen> seen = named.value().join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->full, "create the generated app context");
  // current_thread_name keeps the full name even though the system copy is cut to its first 15
  // bytes.
  EXPECT_EQ(seen->system, "create the gene");  // Linux keeps 15 bytes
  // The check is GE because the stack reported by the system may be larger than the size
  // requested.
  EXPECT_GE(seen->stack, 8u << 20);

  auto unnamed = shell::Thread<Seen>::spawn(body);
  ASSERT_TRUE(unnamed.ok());
  seen = unnamed.value().join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->full, "");
  EXPECT_GE(seen->stack, shell::kDefaultThreadStackSize);
}

TEST(Thread, AnEscapingExceptionFailsOnlyThatThread) {
  testing::internal::CaptureStderr();
  // An exception escaping the body makes join return nullopt. It is reported on standard error
  // under the thread's name, or '<unnamed>', and an exception that is not a std::exception is
  // reported as "unknown exception".
  auto failing = shell::Thread<int>::spawn([]() -> int { throw std::length_error("too long"); });
  ASSERT_TRUE(failing.ok());
  EXPECT_EQ(failing.value().join(), std::nullopt);
  auto named = shell::Thread<int>::spawn([]() -> int { throw 7; }, {"decoder", 1u << 20});
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named.value().join(), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "thread '<unnamed>' failed: too long\n"
            "thread 'decoder' failed: unknown exception\n");
}

TEST(Thread, ARefusedThreadIsAnError) {
  // A one-byte stack is refused by the system. The error text is the system's message followed by
  // "(os error N)", here EINVAL.
  auto refused = shell::Thread<int>::spawn([] { return 1; }, {"tiny", 1});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Invalid argument (os error 22)");
}

TEST(Runtime, AWaitingTaskHoldsItsWorker) {
  shell::Runtime pool(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting{0};
  std::atomic<bool> third_ran{false};

  auto blocker = [&] {
    ++waiting;
    released.wait();
  };
  shell::TaskHandle a = pool.spawn(blocker);
  shell::TaskHandle b = pool.spawn(blocker);
  while (waiting < 2) std::this_thread::yield();
  shell::TaskHandle c = pool.spawn([&] { third_ran = true; });
  // Both workers are held; the third task stays queued (a free worker would run it at once).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(third_ran);
  release.set_value();
  // Releasing the blockers frees a worker, which then runs c.
  c.wait();
  EXPECT_TRUE(third_ran);
  a.wait();
  b.wait();
}

TEST(Runtime, AFailedTaskIsReportedAndTheWorkerGoesOn) {
  shell::Runtime pool(1);
  testing::internal::CaptureStderr();
  // The escaping exception is printed as "runtime task failed: " followed by what(), and the
  // single worker remains usable for the next task.
  pool.spawn([] { throw std::runtime_error("lost"); }).wait();
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; }).wait();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "runtime task failed: lost\n");
  EXPECT_TRUE(ran);
}

TEST(Runtime, ATaskThatFailsBeforeAnsweringStillAnswersItsCall) {
  shell::Runtime pool(1);
  std::vector<std::string> answers;
  shell::InvokeResolver resolver(
      [&](shell::InvokeResponse r) { answers.push_back((r.ok ? "ok " : "err ") + r.json); });
  testing::internal::CaptureStderr();
  // The task owns the only resolver. When it throws, the resolver is destroyed unanswered, so the
  // call is answered err "Thread panicked".
  pool.spawn([resolver = std::move(resolver)] { throw std::bad_alloc(); }).wait();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "runtime task failed: std::bad_alloc\n");
  EXPECT_EQ(answers, std::vector<std::string>{"err \"Thread panicked\""});
}

TEST(InvokeResolver, ACallIsAnsweredOnceAndByTheLastCopyWhenNobodyAnswered) {
  std::vector<std::string> answers;
  auto sender = [&](shell::InvokeResponse r) {
    answers.push_back((r.ok ? "ok " : "err ") + r.json);
  };
  {
    shell::InvokeResolver resolver(sender);
    resolver.resolve("first");
    shell::InvokeResolver copy = resolver;
    // Once the call is resolved, a later answer from any copy is dropped, so only "first" is
    // delivered.
    copy.reject("second");
  }
  EXPECT_EQ(answers, std::vector<std::string>{"ok \"first\""});

  answers.clear();
  {
    shell::InvokeResolver resolver(sender);
    shell::InvokeResolver copy = resolver;
    { shell::InvokeResolver released = std::move(resolver); }
    EXPECT_TRUE(answers.empty()) << "a copy still holds the call";
  }
  EXPECT_EQ(answers, std::vector<std::string>{"err \"Thread panicked\""});

  answers.clear();
  { shell::InvokeResolver no_call; }
  EXPECT_TRUE(answers.empty());
}

TEST(Runtime, ProcessRuntimeHasOneWorkerPerCoreAndAtLeastTwo) {
  const std::size_t cores = std::thread::hardware_concurrency();
  // For example, a hardware_concurrency of 0 or 1 still gives 2 workers.
  EXPECT_EQ(shell::Runtime::default_worker_count(), std::max<std::size_t>(cores, 2));
  EXPECT_EQ(shell::runtime().worker_count(), shell::Runtime::default_worker_count());
  // runtime() returns the same process-wide object on every call.
  EXPECT_EQ(&shell::runtime(), &shell::runtime());
}

}  // namespace

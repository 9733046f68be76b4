// The command table as the page reaches it: names, arguments, answers and analysis outcomes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <latch>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_analysis/audio_analysis.hpp"
#include "blocking_file.hpp"
#include "failing_allocation.hpp"
#include "lib/commands.hpp"
#include "shell/dispatch.hpp"
#include "shell/invoke.hpp"
#include "shell/runtime.hpp"

namespace {

using nlohmann::json;

const std::string kTone = std::string(COMMANDS_FIXTURE_DIR) + "/tone.wav";

// A call whose answer can be awaited.
struct PendingCall {
  // The promise is shared with the resolver's lambda so that it outlives a moved or destroyed
  // PendingCall. It is declared before answer because answer's initialiser reads it.
  std::shared_ptr<std::promise<shell::InvokeResponse>> promise =
      std::make_shared<std::promise<shell::InvokeResponse>>();
  std::future<shell::InvokeResponse> answer = promise->get_future();

  shell::Invoke invoke(const std::string& command, shell::InvokePayload payload) {
    // Each resolver holds its own copy of the shared pointer; the last field of Invoke is left
    // default-constructed.
    auto p = promise;
    return {command,
            std::move(payload),
            shell::InvokeResolver([p](shell::InvokeResponse r) { p->set_value(std::move(r)); }),
            {}};
  }

  // "ok <json>" or "err <json>", as the harness prints it.
  std::string get() {
    // The 60-second bound turns a call that is never answered into the text "timeout" instead of a
    // hung test.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "timeout";
    shell::InvokeResponse r = answer.get();
    return (r.ok ? "ok " : "err ") + r.json;
  }
};

PendingCall send(const std::string& command, shell::InvokePayload payload) {
  PendingCall call;
  // The returned PendingCall carries the future, so the caller can await the answer after
  // dispatch.
  shell::dispatch_command(&marvoquelin::command_handler, call.invoke(command, std::move(payload)));
  return call;
}

std::string answer(const std::string& command, shell::InvokePayload payload) {
  return send(command, std::move(payload)).get();
}

std::string err(const std::string& text) {
  // dump() quotes and escapes the text, so err("x") gives err "x".
  return "err " + json(text).dump();
}

TEST(Commands, OnlyTheExactNamesAreCommands) {
  for (const char* name :
       {"Greet", "greet ", "get_waveforms", "analyze_trac", "", "GET_WAVEFORM"}) {
    PendingCall call;
    // The names differ from real commands only by case, a trailing space, an extra or missing
    // letter, or being empty.
    shell::Invoke invoke = call.invoke(name, json{{"name", "x"}});
    // The shell keeps a copy of the resolver to answer a declined call (an unanswered call
    // whose every copy is released is answered "Thread panicked").
    const shell::InvokeResolver shell_copy = invoke.resolver;
    // For an unknown name, command_handler returns false without answering. shell_copy keeps the
    // call alive, so releasing invoke's resolver does not trigger the "Thread panicked" answer.
    EXPECT_FALSE(marvoquelin::command_handler(std::move(invoke)));
    EXPECT_EQ(call.answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "a declined call is released unanswered";
    // Through dispatch_command, the same names are answered "Command <name> not found".
    EXPECT_EQ(answer(name, json{{"name", "x"}}),
              err("Command " + std::string(name) + " not found"));
  }
}

TEST(Commands, GreetIsAnsweredBeforeTheHandlerReturns) {
  const std::string missing =
      "invalid args `name` for command `greet`: command greet missing required key name";
  struct Case {
    json payload;
    std::string expected;
  } cases[] = {
      {{{"name", "Ada"}}, "ok \"Hello, Ada! You've been greeted from the native side.\""},
      {{{"name", ""}}, "ok \"Hello, ! You've been greeted from the native side.\""},
      {{{"name", "\"Zoë\"\n"}, {"other", 1}},
       "ok \"Hello, \\\"Zoë\\\"\\n! You've been greeted from the native side.\""},
      {{{"name", 5}},
       err("invalid args `name` for command `greet`: invalid type: integer `5`, expected a "
           "string")},
      {{{"name", nullptr}},
       err("invalid args `name` for command `greet`: invalid type: null, expected a string")},
      {json::object(), err(missing)},
  };
  for (const Case& c : cases) {
    PendingCall call;
    // greet answers synchronously, so the future is ready with a zero wait. Extra keys such as
    // "other" are ignored, and quotes and newlines in the name come back escaped.
    EXPECT_TRUE(marvoquelin::command_handler(call.invoke("greet", c.payload)));
    ASSERT_EQ(call.answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(call.get(), c.expected) << c.payload;
  }
}

TEST(Commands, ArgumentErrors) {
  const std::string path_args = "invalid args `path` for command `get_waveform`: ";
  const std::string bins_args = "invalid args `bins` for command `get_waveform`: ";
  const std::string no_path = path_args + "command get_waveform missing required key path";
  struct Case {
    std::string command;
    shell::InvokePayload payload;
    std::string expected;
  } cases[] = {
      {"get_waveform", json::object(), no_path},
      {"get_waveform", json{{"bins", -1}}, no_path},  // path is checked before bins
      {"get_waveform", json::array({"/x", 2000}), no_path},
      {"get_waveform", json("/x"), no_path},
      {"get_waveform", std::vector<std::uint8_t>{1, 2, 3},
       path_args +
           "command get_waveform expected a value for key path but the IPC call used a bytes "
           "payload"},
      {"analyze_track", json{{"path", json::array()}},
       "invalid args `path` for command `analyze_track`: invalid type: array, expected a "
       "string"},
      {"get_waveform", json{{"path", 5}, {"bins", 10}},
       path_args + "invalid type: integer `5`, expected a string"},
      {"get_waveform", json{{"path", nullptr}, {"bins", -1}},
       path_args + "invalid type: null, expected a string"},
      {"get_waveform", json{{"path", "/x"}},
       bins_args + "command get_waveform missing required key bins"},
      {"get_waveform", json{{"path", "/x"}, {"bins", -1}},
       bins_args + "invalid value: integer `-1`, expected u64"},
      {"get_waveform", json{{"path", "/x"}, {"bins", 2000.5}},
       bins_args + "invalid type: floating point `2000.5`, expected u64"},
      {"get_waveform", json{{"path", "/x"}, {"bins", 2000.0}},
       bins_args + "invalid type: floating point `2000.0`, expected u64"},
      {"get_waveform", json::parse(R"({"path":"/x","bins":18446744073709551616})"),
       bins_args + "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"get_waveform", json{{"path", "/x"}, {"bins", "2000"}},
       bins_args + "invalid type: string \"2000\", expected u64"},
      {"get_waveform", json{{"path", "/x"}, {"bins", nullptr}},
       bins_args + "invalid type: null, expected u64"},
      {"get_waveform", json{{"path", "/x"}, {"bins", true}},
       bins_args + "invalid type: boolean `true`, expected u64"},
      {"get_waveform", json{{"path", "/x"}, {"bins", json::object()}},
       bins_args + "invalid type: object, expected u64"},
  };
  // Integral floats such as 2000.0 are refused as well. 18446744073709551616, which is 2^64, is
  // read as a floating-point number because it does not fit in an unsigned 64-bit integer.
  for (const Case& c : cases) EXPECT_EQ(answer(c.command, c.payload), err(c.expected));
}

TEST(Commands, AFileThatCannotBeOpenedGivesThePrefixedSystemText) {
  // The system message for ENOENT, followed by its error number, under each command's own prefix.
  const std::string no_file = "No such file or directory (os error 2)";
  struct Case {
    std::string command;
    json payload;
    std::string expected;
  } cases[] = {
      {"analyze_track", {{"path", "/nonexistent/track.mp3"}}, "Analysis failed: " + no_file},
      {"analyze_track", {{"path", ""}}, "Analysis failed: " + no_file},
      {"get_waveform",
       {{"path", "/nonexistent/track.mp3"}, {"bins", 2000}, {"extra", {1, 2}}},
       "Waveform generation failed: " + no_file},
      {"get_waveform", {{"path", ""}, {"bins", 2000}}, "Waveform generation failed: " + no_file},
      {"get_waveform",
       {{"path", "/nonexistent"}, {"bins", std::numeric_limits<std::uint64_t>::max()}},
       "Waveform generation failed: " + no_file},
  };
  // The open failure is reported before bins is used, even when bins is the largest u64 or the
  // payload has an extra key.
  for (const Case& c : cases) EXPECT_EQ(answer(c.command, c.payload), err(c.expected));
}

// Peaks as the page receives them, read back as 32-bit floats.
std::vector<float> peaks_of(const std::string& line) {
  // The answer must start with "ok [" and contain no space or newline after that prefix, that is,
  // compact JSON.
  EXPECT_EQ(line.rfind("ok [", 0), 0u) << line.substr(0, 200);
  EXPECT_EQ(line.find_first_of(" \n", 3), std::string::npos);
  std::vector<float> peaks;
  for (const json& value : json::parse(line.substr(3))) {
    // Reparsing each number's JSON text with strtof compares the values as 32-bit floats rather
    // than as the doubles json holds.
    peaks.push_back(std::strtof(value.dump().c_str(), nullptr));
  }
  return peaks;
}

// A folder holding a FIFO (no writer ever opens it) and a bound Unix socket.
class SpecialFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the created folder's path.
    std::string pattern = testing::TempDir() + "commands_special_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    fifo = dir + "/track.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    socket_path = dir + "/track.wav";
    socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL, which the memcpy below copies.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // bind creates the socket file at socket_path; nothing listens on it.
    ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  void TearDown() override {
    // Should a reader still wait in open(), a writer's open and close lets it go (at its end
    // of the stream).
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
    if (socket_fd >= 0) close(socket_fd);
    // remove_all also deletes the FIFO and the socket file inside the folder.
    std::filesystem::remove_all(dir);
  }

  std::string dir, fifo, socket_path;
  int socket_fd = -1;
};

// Nothing is opened under a path that the system would read only up to its NUL, and only
// regular files are read: a FIFO or a device is refused without waiting for a writer.
TEST_F(SpecialFiles, PathsThatNameNoRegularFileAreRefusedBeforeAnyRead) {
  const std::string invalid = "Invalid argument (os error 22)";
  const std::string not_supported = "Operation not supported (os error 95)";
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {kTone + std::string("\0.txt", 5), invalid},  // the tone itself up to the NUL
      {std::string("\0", 1) + kTone, invalid},
      {fifo, not_supported},
      {"/dev/null", not_supported},
      {"/dev/zero", not_supported},
      {socket_path, "No such device or address (os error 6)"},  // refused by open() itself
      {dir, "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json(c.path).dump());
    // Both commands must give the same system text, each under its own prefix.
    EXPECT_EQ(answer("analyze_track", json{{"path", c.path}}), err("Analysis failed: " + c.text));
    EXPECT_EQ(answer("get_waveform", json{{"path", c.path}, {"bins", 1}}),
              err("Waveform generation failed: " + c.text));
  }
}

TEST_F(SpecialFiles, FifoCallsLeaveTheRuntimeFree) {
  std::vector<PendingCall> calls;
  // There is one more call pair than there are workers. If FIFO calls held workers, the later call
  // would find none free and time out.
  for (std::size_t i = 0; i < shell::runtime().worker_count() + 1; ++i) {
    calls.push_back(send("get_waveform", json{{"path", fifo}, {"bins", 2000}}));
    calls.push_back(send("analyze_track", json{{"path", fifo}}));
  }
  PendingCall later = send("get_waveform", json{{"path", kTone}, {"bins", 4}});
  const std::string later_answer = later.get();
  // An answer to the later call shows that the FIFO calls left a worker free.
  ASSERT_TRUE(later_answer.starts_with("ok [")) << later_answer;
  // Every FIFO call must still be answered, and with an error.
  for (PendingCall& call : calls) EXPECT_TRUE(call.get().starts_with("err ")) << "unanswered";
}

// A regular file whose reads would wait for ever (as /proc/kmsg's do while the kernel logs
// nothing): every call is answered at once with the system's text for the read that would
// block, no read waits on the file, and no call holds a worker of the runtime.
TEST(Commands, RegularFileWhoseReadsWouldWaitIsAnsweredAtOnce) {
  // The file's reads behave as blocking only while this object lives; its destructor releases any
  // waiting read.
  blocking_file::BlockingFile file;
  const std::string would_block = "Resource temporarily unavailable (os error 11)";
  std::vector<PendingCall> waveforms, keys;
  for (std::size_t i = 0; i < shell::runtime().worker_count() + 1; ++i) {
    waveforms.push_back(send("get_waveform", json{{"path", file.path()}, {"bins", 2000}}));
    keys.push_back(send("analyze_track", json{{"path", file.path()}}));
  }
  PendingCall later = send("get_waveform", json{{"path", kTone}, {"bins", 4}});
  const std::string later_answer = later.get();
  ASSERT_TRUE(later_answer.starts_with("ok [")) << later_answer;
  for (PendingCall& call : waveforms) {
    EXPECT_EQ(call.get(), err("Waveform generation failed: " + would_block));
  }
  for (PendingCall& call : keys) EXPECT_EQ(call.get(), err("Analysis failed: " + would_block));
  // Zero waits shows that every read of the file was made in non-blocking mode, since a blocking
  // read would have been counted.
  EXPECT_EQ(file.waits(), 0);
}

TEST(Commands, WaveformPeaksArriveAsTheEngineMadeThem) {
  // The engine's own result for the same file and bin count, to compare with what the command
  // returns.
  auto engine = audio_analysis::generate_waveform_data(kTone, 2000);
  ASSERT_TRUE(engine.ok()) << engine.error().text;
  std::vector<float> peaks =
      peaks_of(answer("get_waveform", json{{"path", kTone}, {"bins", 2000}}));
  ASSERT_EQ(peaks.size(), 2000u);
  EXPECT_EQ(peaks, engine.value());  // every value round-trips exactly
  EXPECT_NEAR(peaks[1000], 0.5f, 0.01f);
}

// Returns once every worker of the runtime has ended what it was running.
void wait_until_every_worker_is_free() {
  shell::Runtime& runtime = shell::runtime();
  // Each task waits at the latch until all have arrived. The tasks can only finish once every
  // worker is running one of them, which means each worker ended its earlier work.
  std::latch all_running(static_cast<std::ptrdiff_t>(runtime.worker_count()));
  std::vector<shell::TaskHandle> tasks;
  for (std::size_t i = 0; i < runtime.worker_count(); ++i) {
    tasks.push_back(runtime.spawn([&] { all_running.arrive_and_wait(); }));
  }
  // The tasks capture the latch by reference, so they must finish before it goes out of scope
  // here.
  for (const auto& task : tasks) task.wait();
}

TEST(Commands, AFailureAnywhereInTheTaskAnswersThreadPanickedAndLaterCallsWork) {
  // The size_t maximum serves as the threshold for cases that should refuse no allocation.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* what;
    std::string command;
    json payload;
    std::size_t refuse_allocations_from;
    std::string report;  // the failure report on standard error
  } cases[] = {
      {"the analysis stops on bins 0",
       "get_waveform",
       {{"path", kTone}, {"bins", 0}},
       kNone,
       "thread '<unnamed>' failed: waveform bin count must be at least 1\n"},
      {"the excerpt buffer (5 MB) cannot be had",
       "analyze_track",
       {{"path", kTone}},
       1 << 20,
       "thread '<unnamed>' failed: std::bad_alloc\n"},
      // 100000 peaks (400 kB) come back from the analysis thread; their JSON text (1.2 MB)
      // cannot be had, after the join.
      {"the answer's text cannot be had",
       "get_waveform",
       {{"path", kTone}, {"bins", 100000}},
       1 << 20,
       "runtime task failed: std::bad_alloc\n"},
  };
  // The second case's report names a thread, while the third's comes from the runtime task,
  // because that allocation fails after the join.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    {
      // The refusal ends with this scope, before the report is read and before the follow-up call.
      failing_allocation::FailingAllocations refuse(c.refuse_allocations_from);
      EXPECT_EQ(answer(c.command, c.payload), err("Thread panicked"));
    }
    // The runtime reports after the task's call was released; let it finish its line.
    wait_until_every_worker_is_free();
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report, c.report);
    // A normal call afterwards shows that the runtime still works after the failure.
    EXPECT_EQ(peaks_of(answer("get_waveform", json{{"path", kTone}, {"bins", 8}})).size(), 8u);
  }
}

TEST(Commands, CallsSentTogetherAreAllAnswered) {
  std::vector<PendingCall> calls;
  for (int bins : {100, 200, 300}) {
    calls.push_back(send("get_waveform", json{{"path", kTone}, {"bins", bins}}));
  }
  calls.push_back(send("analyze_track", json{{"path", kTone}}));
  // The calls are sent together but awaited in order, and each answer must match its own bin
  // count.
  EXPECT_EQ(peaks_of(calls[0].get()).size(), 100u);
  EXPECT_EQ(peaks_of(calls[1].get()).size(), 200u);
  EXPECT_EQ(peaks_of(calls[2].get()).size(), 300u);
  // analyze_track answers with a JSON string.
  EXPECT_EQ(calls[3].get().rfind("ok \"", 0), 0u);
}

TEST(Commands, AnalyzeTrackIgnoresBins) {
  auto key = audio_analysis::detect_key_from_file(kTone);
  ASSERT_TRUE(key.ok()) << key.error().text;
  // The bins key, even holding a non-number, is ignored, and the answer equals
  // detect_key_from_file's result for the same file.
  EXPECT_EQ(answer("analyze_track", json{{"path", kTone}, {"bins", "not a number"}}),
            "ok " + json(key.value()).dump());
}

}  // namespace

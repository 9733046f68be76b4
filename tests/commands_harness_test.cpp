// The marvoquelin-invoke harness run as a program: its output lines and exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The fixture is used both as a path inside a JSON payload and as the file given to --bytes.
const std::string kTone = std::string(COMMANDS_FIXTURE_DIR) + "/tone.wav";

struct ToolRun {
  std::string out;
  // Stays -1 when the pipe cannot be made or the child did not exit normally.
  int status = -1;
};

// Runs the harness with `args`; standard error is dropped.
ToolRun invoke_tool(std::vector<std::string> args) {
  // The tool path becomes argv[0], which execv also takes as the program to run.
  args.insert(args.begin(), INVOKE_TOOL);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    dup2(pipe_fds[1], STDOUT_FILENO);
    // Standard error is sent to /dev/null so that only answer lines reach the pipe.
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDERR_FILENO);
    // After dup2, standard output is the child's only copy of the write end.
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails; status 127 then fails the callers' status checks.
    _exit(127);
  }
  // The parent must close its write end, or read would never see end of file and the loop would
  // not end.
  close(pipe_fds[1]);
  ToolRun run;
  char buffer[65536];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    run.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  // The child is reaped only after the pipe is drained, so a child whose output fills the pipe
  // buffer cannot block against this wait.
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text after the last newline is not returned. For "a\nb", lines is {"a"} and start ends at 2
  // rather than 3, which the check below reports.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "output ends without a newline";
  return lines;
}

// Numbers in "ok [a,b,...]", or -1 when the line has another form.
long peak_count(const std::string& line) {
  // Counts commas, which assumes no value contains one. For "ok [0.5,1.0,0.0]" two commas give 3;
  // the empty list is handled apart because it has no commas and no values.
  if (line.rfind("ok [", 0) != 0 || line.back() != ']') return -1;
  if (line == "ok []") return 0;
  long count = 1;
  for (char c : line) count += c == ',';
  return count;
}

// Command failures are still answers: the harness prints them as err lines and exits 0.
TEST(InvokeHarness, PrintsOneLinePerAnswerAndExitsZero) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"greet", R"({"name":"Ada"})"},
       "ok \"Hello, Ada! You've been greeted from the native side.\"\n"},
      {{"analyze_track"},  // the payload defaults to {}
       "err \"invalid args `path` for command `analyze_track`: command analyze_track missing "
       "required key path\"\n"},
      {{"nope"}, "err \"Command nope not found\"\n"},
      {{"--bytes", kTone, "analyze_track"},
       "err \"invalid args `path` for command `analyze_track`: command analyze_track expected a "
       "value for key path but the IPC call used a bytes payload\"\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = invoke_tool(c.args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, 0);
  }
}

TEST(InvokeHarness, WaveformOfARealFile) {
  ToolRun run = invoke_tool({"get_waveform", R"({"path":")" + kTone + R"(","bins":2000})"});
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(peak_count(lines[0]), 2000);
}

TEST(InvokeHarness, ConcurrentCallsPrintOneLineEach) {
  ToolRun run = invoke_tool(
      {"--concurrent", "5", "get_waveform", R"({"path":")" + kTone + R"(","bins":16})"});
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 5u);
  // Five concurrent calls on the same file must print identical lines.
  for (const std::string& line : lines) EXPECT_EQ(line, lines[0]);
  EXPECT_EQ(peak_count(lines[0]), 16);

  // Options may also follow the command and its payload.
  run = invoke_tool({"greet", R"({"name":"x"})", "--concurrent", "3"});
  EXPECT_EQ(lines_of(run.out).size(), 3u);
}

// Each harness usage error prints nothing to standard output and exits 2. A missing payload alone
// is not a usage error, since it defaults to {}.
TEST(InvokeHarness, ItsOwnUsageErrorsExitNonZero) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"greet", "{not json"},
      {"greet", "{}", "extra"},
      {"--concurrent", "0", "greet"},
      {"--concurrent", "-2", "greet"},
      {"--concurrent"},
      {"--bytes", "/nonexistent/file", "greet"},
      {"--bytes", kTone, "greet", "{}"},
      {"--verbose", "greet"},
  };
  for (const auto& args : cases) {
    ToolRun run = invoke_tool(args);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
  }
}

}  // namespace

// marvoquelin-invoke: answers one command call (or N identical ones) through the program's own
// command handler, runtime and reply path, and prints one line per answer:
//   ok <JSON result>
//   err <error as a JSON string>
// Exit status 0 whenever every call was answered; 2 for a usage error of the tool itself.

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "shell/dispatch.hpp"
#include "shell/invoke.hpp"

namespace {

constexpr const char* kUsage =
    "usage: marvoquelin-invoke [--concurrent N] COMMAND [JSON_PAYLOAD]\n"
    "       marvoquelin-invoke [--concurrent N] --bytes FILE COMMAND\n"
    "Sends COMMAND with the JSON payload (default {}) or the bytes of FILE, N times at once\n"
    "(default 1), and prints one line per answer, in the order they arrive:\n"
    "\"ok \" and the JSON result, or \"err \" and the error as a JSON string.\n";

// Exits with status 2 and never returns, so each check in parse can stop the run with a single
// call and needs no else branch.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "marvoquelin-invoke: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

struct Options {
  std::string command;
  // Holds either a JSON value or raw bytes; with no payload argument and no --bytes it stays the
  // empty object {}.
  shell::InvokePayload payload = nlohmann::json::object();
  unsigned long concurrent = 1;
};

// Options that take a value consume the next argument. Any other word longer than two characters
// that starts with "--" is rejected, so a lone "--" or "-x" counts as positional: "ping" gives the
// default payload, while "ping {\"a\":1}" gives a parsed one.
Options parse(int argc, char** argv) {
  Options options;
  std::optional<std::string> bytes_file;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--bytes" || arg == "--concurrent") {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--bytes") {
        bytes_file = value;
      } else {
        char* end = nullptr;
        errno = 0;
        // Each bad value is rejected below. "3x" leaves end on 'x', "0" yields zero, an
        // out-of-range number sets errno to ERANGE, and "-1" is caught by its first character,
        // since strtoul would otherwise wrap it to a huge count.
        options.concurrent = std::strtoul(value.c_str(), &end, 10);
        if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0 ||
            options.concurrent == 0) {
          usage_error("--concurrent needs a whole number of at least 1, not '" + value + "'");
        }
      }
    } else if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
      usage_error("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) usage_error("no command given");
  if (positional.size() > 2) usage_error("too many arguments");
  if (bytes_file && positional.size() > 1)
    usage_error("--bytes and a JSON payload exclude each other");
  options.command = positional[0];

  if (bytes_file) {
    std::ifstream in(*bytes_file, std::ios::binary);
    if (!in) usage_error("cannot read " + *bytes_file);
    // Reads the whole file as binary bytes; an empty file gives an empty vector.
    options.payload = std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  } else if (positional.size() == 2) {
    // With exceptions off, bad JSON yields a discarded value instead of throwing, which is checked
    // next.
    auto payload = nlohmann::json::parse(positional[1], nullptr, /*allow_exceptions=*/false);
    if (payload.is_discarded()) usage_error("the payload is not valid JSON: " + positional[1]);
    options.payload = std::move(payload);
  }
  return options;
}

// Prints each answer as it arrives, from whichever thread gives it.
class Printer {
 public:
  shell::InvokeResolver resolver() {
    // The callback captures this, so the Printer must outlive every answer; main waits for all of
    // them before ending. The lock keeps lines from interleaving and keeps the counter consistent
    // across threads.
    return shell::InvokeResolver([this](shell::InvokeResponse response) {
      std::lock_guard lock(mutex_);
      std::string line = (response.ok ? "ok " : "err ") + response.json + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      ++answered_;
      done_.notify_all();
    });
  }

  void wait_for(unsigned long count) {
    std::unique_lock lock(mutex_);
    // The predicate covers answers that arrived before the wait began and spurious wakeups.
    done_.wait(lock, [&] { return answered_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  unsigned long answered_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  Printer printer;
  const shell::CommandHandler handler = &marvoquelin::command_handler;
  // Every call gets its own resolver, and all of them feed the same count.
  for (unsigned long i = 0; i < options.concurrent; ++i) {
    shell::dispatch_command(
        handler, shell::Invoke{options.command, options.payload, printer.resolver(), {}});
  }
  printer.wait_for(options.concurrent);
  // Runtime workers may still be releasing their calls: end without static destructors.
  std::fflush(stdout);
  // _Exit skips stdio flushing, hence the explicit flush just before.
  std::_Exit(0);
}

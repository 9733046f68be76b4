/*
 * Routes the shell's named commands to native work and answers each call through its resolver. The
 * two analysis commands are moved onto runtime tasks, where their arguments are extracted and the
 * work runs on a separate thread through run_analysis. That thread's outcome comes back to the
 * task as a result whose error text carries the command's prefix. greet is answered directly in
 * the handler, and the workers only reduce the analysis library's errors to their text.
 */
#include "lib/commands.hpp"

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "audio_analysis/audio_analysis.hpp"
#include "shell/args.hpp"
#include "shell/json_writer.hpp"
#include "shell/runtime.hpp"
#include "shell/thread.hpp"

namespace marvoquelin {

namespace {

constexpr std::string_view kAnalysisFailed = "Analysis failed: ";
constexpr std::string_view kWaveformFailed = "Waveform generation failed: ";
constexpr std::string_view kThreadPanicked = "Thread panicked";

// Runs `body` on its own unnamed 2 MiB thread, joins it and turns the outcome into the
// command's result; the prefix goes before an analysis error text.
template <class T>
Result<T> run_analysis(std::string_view prefix, std::function<Result<T>()> body) {
  auto thread = shell::Thread<Result<T>>::spawn(std::move(body));
  if (!thread) {
    return Err{std::string(prefix) + "unable to start the analysis thread: " + thread.error()};
  }
  std::optional<Result<T>> outcome = thread.value().join();
  // A body that ends without returning a result leaves join empty; that text carries no prefix,
  // unlike the other failures.
  if (!outcome) return Err{std::string(kThreadPanicked)};
  // For example, waveform_worker returning "Unknown time base" reaches the caller as "Waveform
  // generation failed: Unknown time base".
  if (!outcome->ok()) return Err{std::string(prefix) + std::move(*outcome).error()};
  return std::move(*outcome).value();
}

void analyze_track_task(shell::Invoke call) {
  auto path = shell::extract_arg<std::string>(call, "path");
  // When the argument cannot be extracted, the call is rejected with that error and no analysis
  // starts.
  if (!path) return call.resolver.reject(path.error());
  auto key = analyze_track(std::move(path).value());
  if (key) {
    call.resolver.resolve(key.value());
  } else {
    call.resolver.reject(key.error());
  }
}

void get_waveform_task(shell::Invoke call) {
  auto path = shell::extract_arg<std::string>(call, "path");
  if (!path) return call.resolver.reject(path.error());
  // bins is read only after path succeeds, so a call lacking both reports the path error.
  auto bins = shell::extract_arg<std::uint64_t>(call, "bins");
  if (!bins) return call.resolver.reject(bins.error());
  auto peaks = get_waveform(std::move(path).value(), bins.value());
  if (peaks) {
    // The peaks go back as JSON text; a failure building it is the unanswered case described at
    // start_task.
    call.resolver.resolve_json_text(shell::json_float_array(peaks.value()));
  } else {
    call.resolver.reject(peaks.error());
  }
}

// Moves the whole call into a task on the shell's runtime; its handle is dropped at once.
// A task that fails before it answers (the peaks' JSON text may not fit in memory) releases
// the call's resolver unanswered, which answers "Thread panicked".
void start_task(void (*body)(shell::Invoke), shell::Invoke&& call) {
  shell::runtime().spawn([body, call = std::move(call)]() mutable { body(std::move(call)); });
}

}  // namespace

// Returns true once the name is one of the three commands and false for any other name, leaving
// that call unanswered here.
bool command_handler(shell::Invoke&& call) {
  const std::string_view name = call.command;
  if (name == "analyze_track") {
    start_task(&analyze_track_task, std::move(call));
    return true;
  }
  if (name == "get_waveform") {
    start_task(&get_waveform_task, std::move(call));
    return true;
  }
  // greet needs no thread and is resolved before the handler returns.
  if (name == "greet") {
    auto who = shell::extract_arg<std::string>(call, "name");
    if (who) {
      call.resolver.resolve(greet(who.value()));
    } else {
      call.resolver.reject(who.error());
    }
    return true;
  }
  return false;
}

std::string greet(const std::string& name) {
  return "Hello, " + name + "! You've been greeted from the native side.";
}

Result<std::string> analyze_track(std::string path) {
  return run_analysis<std::string>(
      kAnalysisFailed, [path = std::move(path)]() mutable { return key_worker(std::move(path)); });
}

Result<std::vector<float>> get_waveform(std::string path, std::uint64_t bins) {
  return run_analysis<std::vector<float>>(
      kWaveformFailed,
      [path = std::move(path), bins]() mutable { return waveform_worker(std::move(path), bins); });
}

Result<std::string> key_worker(std::string path) {
  auto key = audio_analysis::detect_key_from_file(path);
  // Only the error's text is kept; run_analysis adds the prefix.
  if (!key) return Err{std::move(key).error().text};
  return std::move(key).value();
}

Result<std::vector<float>> waveform_worker(std::string path, std::uint64_t bins) {
  auto peaks = audio_analysis::generate_waveform_data(path, bins);
  if (!peaks) return Err{std::move(peaks).error().text};
  return std::move(peaks).value();
}

}  // namespace marvoquelin

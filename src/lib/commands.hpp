#pragma once

// The program's command table: greet, analyze_track and get_waveform, and the handler that
// the shell calls for every call that is not a plugin command.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/invoke.hpp"

namespace marvoquelin {

// Takes the call. Recognises exactly "analyze_track", "get_waveform" and "greet" (byte for
// byte): greet is answered before it returns, the other two start a task on the shell's
// runtime that answers later. Any other name: the call is released unanswered and the result
// is false.
bool command_handler(shell::Invoke&& call);

// "Hello, <name>! You've been greeted from the native side."
std::string greet(const std::string& name);

// Each runs its analysis on a new unnamed thread with a 2 MiB stack and blocks until it ends.
// Errors: "Analysis failed: " / "Waveform generation failed: " followed by the analysis error
// text, or "Thread panicked" when the analysis stopped on an exception.
Result<std::string> analyze_track(std::string path);
Result<std::vector<float>> get_waveform(std::string path, std::uint64_t bins);

// Bodies of the analysis threads: the key name or the waveform peaks, or the bare analysis
// error text.
Result<std::string> key_worker(std::string path);
Result<std::vector<float>> waveform_worker(std::string path, std::uint64_t bins);

}  // namespace marvoquelin

// Fuzzes script-bridge messages through the application's message handler, as the program
// builds it (core plugins, link opener, dialogs and file system; native dialogs and the URI
// launcher replaced by stand-ins that answer at once). The input gives the calling page's URL,
// the window label and either a whole message (its remaining bytes) or a call written into one
// as the page's bridge writes it: the command, the content type and, as its remaining bytes,
// the body. Now and then it is an HTTP request to the bridge's old path instead.
//
// Checked for every message: exactly one answer arrives within 10 s, a JSON pair [ok, value]
// whose value is a string on failure; an HTTP request is refused.
//
// The program's own commands keep their names and their argument extraction, but the stand-in
// answers them without opening files (the media layer has its own target).

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "lib/commands.hpp"
#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/bridge.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/opener.hpp"

shell::AssetDescriptor fuzz_page_assets();

namespace {

class AnsweringDialogs : public shell::DialogBackend {
 public:
  void choose_files(const shell::FileDialogOptions&,
                    std::function<void(std::vector<std::string>)> done) override {
    done({});
  }
  void show_message(const shell::MessageDialogOptions&, std::function<void(bool)> done) override {
    done(true);
  }
};

// The command table's names and argument extraction; answers without touching any file.
bool commands(shell::Invoke&& call) {
  if (call.command == "greet") return marvoquelin::command_handler(std::move(call));
  if (call.command != "analyze_track" && call.command != "get_waveform") return false;
  auto path = shell::extract_arg<std::string>(call, "path");
  if (!path) {
    call.resolver.reject(path.error());
    return true;
  }
  if (call.command == "get_waveform") {
    auto bins = shell::extract_arg<std::uint64_t>(call, "bins");
    if (!bins) {
      call.resolver.reject(bins.error());
      return true;
    }
  }
  call.resolver.resolve(path.value());
  return true;
}

shell::App& app() {
  static std::unique_ptr<shell::App> instance = [] {
    shell::AppBuilder builder;
    builder.plugin(shell::make_opener_plugin(
        true, [](const std::string&) { return std::optional<std::string>(); }));
    builder.plugin(shell::make_dialog_plugin(std::make_shared<AnsweringDialogs>()));
    builder.plugin(shell::make_fs_plugin());
    builder.invoke_handler(&commands);
    auto built = std::move(builder).build(
        config::build_application_context(shell::EmbeddedAssets(fuzz_page_assets())),
        /*headless=*/true);
    if (!built.ok()) {
      std::fprintf(stderr, "fuzz_ipc: %s\n", built.error().c_str());
      std::abort();
    }
    return std::move(built).value();
  }();
  return *instance;
}

struct Answers {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> texts;
};

const char* const kTypes[] = {"application/json", "application/json; charset=UTF-8",
                              "application/octet-stream", "text/plain", ""};
const char* const kPages[] = {"app://localhost/index.html", "app://localhost/",
                              "https://example.com/", "asset://localhost/x", ""};
const char* const kWindows[] = {"main", "other", ""};

template <std::size_t N>
std::string pick(FuzzedDataProvider& in, const char* const (&options)[N]) {
  std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, N);
  return i < N ? std::string(options[i]) : in.ConsumeRandomLengthString(64);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  app();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string page = pick(in, kPages);
  const std::string window = pick(in, kWindows);
  const int kind = in.ConsumeIntegralInRange(0, 15);
  if (kind == 0) {
    shell::SchemeRequest request;
    request.method = in.ConsumeBool() ? "POST" : "GET";
    request.path = "/__ipc/" + in.ConsumeRandomLengthString(64);
    request.page_url = page;
    request.window_label = request.webview_label = window;
    int status = 0;
    app().handle_app_request(request, [&](shell::SchemeResponse r) { status = r.status; });
    if (status != 400) std::abort();
    return 0;
  }
  std::string message;
  if (kind < 8) {
    message = in.ConsumeRemainingBytesAsString();
  } else {
    std::string command = in.ConsumeRandomLengthString(256);
    std::string type = pick(in, kTypes);
    message = shell::ipc_message(command, type, in.ConsumeRemainingBytesAsString());
  }

  auto answers = std::make_shared<Answers>();
  app().handle_ipc_message({window, window, shell::CallOrigin::from_url(page)}, message,
                           [answers](std::string text) {
                             std::lock_guard lock(answers->mutex);
                             answers->texts.push_back(std::move(text));
                             answers->arrived.notify_all();
                           });
  std::unique_lock lock(answers->mutex);
  if (!answers->arrived.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return !answers->texts.empty(); })) {
    std::fprintf(stderr, "fuzz_ipc: message of %zu bytes not answered\n", message.size());
    std::abort();
  }
  if (answers->texts.size() != 1) std::abort();
  const std::string& answer = answers->texts.front();
  auto value = nlohmann::json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (!value.is_array() || value.size() != 2 || !value[0].is_boolean() ||
      (!value[0].get<bool>() && !value[1].is_string())) {
    std::fprintf(stderr, "fuzz_ipc: the answer is not the expected pair: %.200s\n", answer.c_str());
    std::abort();
  }
  return 0;
}

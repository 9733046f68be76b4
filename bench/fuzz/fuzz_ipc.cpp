// Fuzzes script-bridge requests through the application's request handler, as the program
// builds it (core plugins, link opener, dialogs and file system; native dialogs and the URI
// launcher replaced by stand-ins that answer at once). The input gives the method, the path
// after "/__ipc/" (still percent-encoded), the content type, the calling page's URL, the
// window label and, as its remaining bytes, the body.
//
// Checked for every request: exactly one answer arrives within 10 s; a script-bridge answer
// is JSON, and a failure's JSON is a string.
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
  std::vector<shell::SchemeResponse> responses;
};

const char* const kMethods[] = {"POST", "GET", "PUT", "OPTIONS", ""};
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
  shell::SchemeRequest request;
  request.method = pick(in, kMethods);
  request.path = (in.ConsumeBool() ? "/__ipc/" : "/") + in.ConsumeRandomLengthString(256);
  request.uri = "app://localhost" + request.path;
  std::string type = pick(in, kTypes);
  if (!type.empty()) request.headers.emplace_back("Content-Type", type);
  request.page_url = pick(in, kPages);
  request.window_label = pick(in, kWindows);
  request.webview_label = request.window_label;
  request.body = in.ConsumeRemainingBytes<std::uint8_t>();

  auto answers = std::make_shared<Answers>();
  app().handle_app_request(request, [answers](shell::SchemeResponse response) {
    std::lock_guard lock(answers->mutex);
    answers->responses.push_back(std::move(response));
    answers->arrived.notify_all();
  });
  std::unique_lock lock(answers->mutex);
  if (!answers->arrived.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return !answers->responses.empty(); })) {
    std::fprintf(stderr, "fuzz_ipc: request to %s not answered\n", request.path.c_str());
    std::abort();
  }
  if (answers->responses.size() != 1) std::abort();
  const shell::SchemeResponse& response = answers->responses.front();
  if (shell::is_ipc_request(request)) {
    auto value = nlohmann::json::parse(response.body.begin(), response.body.end(), nullptr,
                                       /*allow_exceptions=*/false);
    if (value.is_discarded() || (response.status != 200 && !value.is_string())) {
      std::fprintf(stderr, "fuzz_ipc: answer %d is not the expected JSON: %.*s\n", response.status,
                   static_cast<int>(response.body.size()),
                   reinterpret_cast<const char*>(response.body.data()));
      std::abort();
    }
  }
  return 0;
}

// Test programs of the shell's window tests: the real start-up over the fixture page, with a
// command that echoes its payload and one that holds a worker, or with a context builder that
// fails.

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "config/context.hpp"
#include "lib/run.hpp"
#include "shell/runtime.hpp"

shell::AssetDescriptor fixture_page_assets();

namespace {

shell::AppContext failing_context(shell::EmbeddedAssets) {
  throw std::runtime_error("injected context failure");
}

bool fixture_commands(shell::Invoke&& call) {
  if (call.command == "fixture_report") {
    const auto& payload = std::get<nlohmann::json>(call.payload);
    std::printf("report:%s\n", payload.value("text", "").c_str());
    std::fflush(stdout);
    call.resolver.resolve(nullptr);
    return true;
  }
  if (call.command == "fixture_hold") {
    shell::runtime().spawn([resolver = call.resolver]() mutable {
      std::this_thread::sleep_for(std::chrono::minutes(10));
      resolver.resolve(nullptr);
    });
    return true;
  }
  if (call.command != "fixture_echo") return false;
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload)) {
    call.resolver.resolve({{"bytes", bytes->size()}});
  } else {
    call.resolver.resolve(std::get<nlohmann::json>(call.payload));
  }
  return true;
}

}  // namespace

int main() {
#ifdef FAILING_CONTEXT
  marvoquelin::start(&failing_context, fixture_page_assets());
#else
  marvoquelin::start(&config::build_application_context, fixture_page_assets(), {},
                     &fixture_commands);
#endif
}

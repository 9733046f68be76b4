// The program as it starts normally, plus one page script that reports the page's load event:
// prints "loaded <CLOCK_REALTIME in ns>" when the page has loaded.

#include <time.h>

#include <cstdio>

#include "config/context.hpp"
#include "lib/page_assets.hpp"
#include "lib/run.hpp"

namespace {

class LoadProbe : public shell::Plugin {
 public:
  std::string name() const override { return "bench"; }
  std::string page_script() const override {
    return "window.addEventListener('load', () => window.__SHELL__.invoke('bench_loaded', {}));";
  }
  bool handle(std::string_view, shell::Invoke&&, const shell::CallSource&) override {
    return false;
  }
};

bool bench_commands(shell::Invoke&& call) {
  if (call.command != "bench_loaded") return false;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::printf("loaded %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
  call.resolver.resolve(nullptr);
  return true;
}

}  // namespace

int main() {
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  plugins.push_back(std::make_unique<LoadProbe>());
  marvoquelin::start(&config::build_application_context, marvoquelin_page_assets(),
                     std::move(plugins), &bench_commands);
}

// The file-system plugin's reads of a big binary file, inside one process of their own (a
// headless application with the plugin, the file's folder dropped as the window would):
// wall time of one read_file or read_text_file call, the answer's length, the process's peak
// resident memory above its level before the call, and whether the call held the calling
// thread (the main loop in the program) until its answer.
// Usage: fs_read COMMAND FILE     (bench/fs_read.sh makes the file and runs both commands)

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "bench/proc_status.hpp"
#include "config/context.hpp"
#include "shell/app.hpp"
#include "shell/plugins/fs.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fs_read COMMAND FILE\n");
    return 2;
  }
  std::string command = argv[1], file = argv[2];
  shell::AppContext context;
  context.authority = config::make_runtime_authority();
  shell::AppBuilder builder;
  builder.plugin(shell::make_fs_plugin());
  auto app = std::move(builder).build(std::move(context), /*headless=*/true);
  if (!app.ok()) return 1;
  app.value()->file_drop({file.substr(0, file.rfind('/'))}, 0, 0);

  long before = bench::status_kib("VmRSS");
  std::promise<shell::InvokeResponse> answer;
  auto caller = std::this_thread::get_id();
  bool on_caller = false;
  shell::InvokeResolver resolver([&](shell::InvokeResponse response) {
    on_caller = std::this_thread::get_id() == caller;
    answer.set_value(std::move(response));
  });
  shell::CallSource source{"main", "main", shell::CallOrigin::from_url("app://localhost/")};
  auto start = std::chrono::steady_clock::now();
  app.value()->dispatch(source, "plugin:fs|" + command, nlohmann::json{{"path", file}}, resolver);
  auto returned = std::chrono::steady_clock::now();
  shell::InvokeResponse response = answer.get_future().get();
  auto done = std::chrono::steady_clock::now();
  auto ms = [](auto a, auto b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
  };
  std::printf("%s: %s, answer %zu bytes in %lld ms; the call held its caller %lld ms%s; peak "
              "memory +%ld MiB\n",
              command.c_str(), response.ok ? "ok" : "error", response.json.size(),
              static_cast<long long>(ms(start, done)), static_cast<long long>(ms(start, returned)),
              on_caller ? " (answered there)" : "", (bench::status_kib("VmHWM") - before) / 1024);
  std::fflush(stdout);
  std::_Exit(0);
}

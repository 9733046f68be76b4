#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "lib/run.hpp"
#include "shell/app.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/opener.hpp"

namespace marvoquelin {

namespace {

// Exactly 32 characters; Linux keeps the first 15 as the system-visible name.
constexpr const char* kContextThreadName = "create the generated app context";
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  ContextBuilder build;
  shell::AssetDescriptor assets;
  std::optional<shell::AppContext> context;
};

void* context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), std::string(kContextThreadName, 15).c_str());
  try {
    job->context.emplace(job->build(shell::EmbeddedAssets(job->assets)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' failed: %s\n", kContextThreadName, e.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' failed\n", kContextThreadName);
  }
  return nullptr;
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

void start(ContextBuilder build_context, shell::AssetDescriptor assets,
           std::vector<std::unique_ptr<shell::Plugin>> extra_plugins,
           shell::CommandHandler extra_commands) {
  shell::AppBuilder builder;
  builder.plugin(shell::make_opener_plugin(/*open_links=*/true));
  builder.plugin(shell::make_dialog_plugin());
  builder.plugin(shell::make_fs_plugin());
  for (auto& plugin : extra_plugins) builder.plugin(std::move(plugin));
  shell::CommandHandler commands = [](shell::Invoke&&) { return false; };
  if (extra_commands) {
    builder.invoke_handler([extra = std::move(extra_commands), commands](shell::Invoke&& call) {
      shell::Invoke copy{call.command, call.payload, call.resolver, call.acl};
      return extra(std::move(copy)) || commands(std::move(call));
    });
  } else {
    builder.invoke_handler(commands);
  }

  // The context is built on a thread of its own with an 8 MiB stack; nothing else runs
  // meanwhile.
  ContextJob job{build_context, assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fail(std::string("thread 'main' failed: unable to create thread with 8MiB stack: ") +
         std::strerror(rc) + " (os error " + std::to_string(rc) + ")");
  }
  pthread_join(thread, nullptr);
  if (!job.context) fail("failed to create the generated application context");

  auto app = std::move(builder).build(std::move(*job.context));
  if (!app.ok()) {
    fail("thread 'main' failed: error while running the application: " + app.error());
  }
  app.value()->run([](shell::App&, shell::RunEvent) {});
}

}  // namespace marvoquelin

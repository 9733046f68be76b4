#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib/commands.hpp"
#include "lib/run.hpp"
#include "shell/app.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/thread.hpp"

namespace marvoquelin {

namespace {

// Exactly 32 characters; Linux shows the first 15 as the system-visible name.
constexpr const char* kContextThreadName = "create the generated app context";
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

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
  if (extra_commands) {
    builder.invoke_handler([extra = std::move(extra_commands)](shell::Invoke&& call) {
      shell::Invoke copy{call.command, call.payload, call.resolver, call.acl};
      return extra(std::move(copy)) || command_handler(std::move(call));
    });
  } else {
    builder.invoke_handler(&command_handler);
  }

  // The context is built on a thread of its own with an 8 MiB stack while this thread waits;
  // the descriptor only refers to data in the program image.
  auto thread = shell::Thread<shell::AppContext>::spawn(
      [build_context, assets] { return build_context(shell::EmbeddedAssets(assets)); },
      shell::ThreadOptions{kContextThreadName, kContextThreadStack});
  if (!thread.ok()) {
    fail("thread 'main' failed: unable to create thread with 8MiB stack: " + thread.error());
  }
  std::optional<shell::AppContext> context = thread.value().join();
  if (!context) fail("failed to create the generated application context");

  auto app = std::move(builder).build(std::move(*context));
  if (!app.ok()) {
    fail("thread 'main' failed: error while running the application: " + app.error());
  }
  app.value()->run([](shell::App&, shell::RunEvent) {});
}

}  // namespace marvoquelin

#pragma once

// Carries the requests of our URI schemes from WebKit to the shell's plain-C++ handlers, and
// their answers back.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace shell {

class App;

// The label of the window that shows a web view, or "" for a view of no window of ours.
using WindowLabelOf = std::function<std::string(WebKitWebView*)>;

// Registers the app scheme (our page) and every scheme the plugins registered on `app`, each as
// secure and CORS-enabled. The handlers live as long as `context`.
void register_schemes(WebKitWebContext* context, App& app, WindowLabelOf window_label_of);

}  // namespace shell

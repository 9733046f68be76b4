#pragma once

// The web process behind a view may end (a crash, or the system ending it for its memory):
// the window shows our page again rather than a blank view, and the program goes on.

#include <webkit2/webkit2.h>

#include <string>

namespace shell {

// Whenever the web process of `view` ends, loads `page_url` again in a new one.
void guard_web_process(WebKitWebView* view, const std::string& page_url);

}  // namespace shell

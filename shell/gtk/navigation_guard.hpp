#pragma once

// The window shows our page and nothing else: the guard of every navigation, new window and
// print request of a web view.

#include <webkit2/webkit2.h>

namespace shell {

// Refuses, for this view, every navigation to a document other than our page, every form
// submission, every new window and every print request. A refused navigation leaves the page as
// it is.
void guard_navigation(WebKitWebView* view);

}  // namespace shell

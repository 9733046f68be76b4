#pragma once

// The program writes no file through WebKit: no download gets anywhere.

#include <webkit2/webkit2.h>

namespace shell {

// Cancels every download of the context as it starts (a link with a download attribute, an
// attachment); one that still asks for a destination gets none.
void guard_downloads(WebKitWebContext* context);

}  // namespace shell

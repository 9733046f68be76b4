#pragma once

// The script bridge's door in a web view: the bridge script injected into our page, its relay in
// a script world of its own, and WebKit's message handler that carries the relay's messages to
// the shell and the answers back.

#include <webkit2/webkit2.h>

#include <functional>

#include "shell/acl.hpp"

namespace shell {

class App;

// Who is calling at the moment a message arrives: the window's label and the page its web view
// shows (the gate judges the call by these).
using CallSourceOf = std::function<CallSource()>;

// A content manager for one web view: app's init script and the relay for our page's top frame,
// and the message handler kMessageHandler in the relay's world, which takes one string message
// of at most kMaxMessageLength characters and answers every message, whatever it holds. Full
// reference; `app` must outlive it.
WebKitUserContentManager* make_script_bridge(App& app, CallSourceOf source_of);

}  // namespace shell

#pragma once

// The script bridge's protocol, in plain C++: the page POSTs a call to its own origin at
// "/__ipc/<percent-encoded command>" with a JSON or raw-bytes body, and gets 200 with the JSON
// result or a non-200 status with the error as a JSON string.

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/invoke.hpp"
#include "shell/scheme.hpp"

namespace shell {

inline constexpr std::string_view kIpcPrefix = "/__ipc/";

// WebKit crashes the program when it is asked for a request body that holds a Blob (alone or
// in a FormData), and offers no way to tell such a body beforehand. The fetch and
// XMLHttpRequest of our page's document therefore mark each script-bridge call whose body is
// plain bytes with this header and the value "plain", and the backend asks WebKit only for
// marked bodies. The mark grants nothing: the gate judges the caller by its web view alone.
inline constexpr std::string_view kPlainBodyHeader = "X-Shell-Body";

// The answer's error to a call whose body was not read.
inline constexpr std::string_view kUnreadBodyText =
    "the request body cannot be read: send text, an ArrayBuffer or a typed array through the "
    "page's fetch, not a Blob, a FormData with files or a stream";

struct IpcCall {
  std::string command;
  InvokePayload payload;
};

// Whether a request of the app scheme is a script-bridge call (by its path).
bool is_ipc_request(const SchemeRequest& request);

// Whether the page marked the call's body as plain bytes (kPlainBodyHeader).
bool has_plain_body(const SchemeRequest& request);

// Reads a call from a request; an error response (status and JSON error string) when the
// request is not a well-formed call or its body was not read.
marvoquelin::Result<IpcCall, SchemeResponse> parse_ipc_request(const SchemeRequest& request);

// The HTTP answer to a call.
SchemeResponse ipc_response(const InvokeResponse& response);

// The script that defines window.__SHELL__, injected at document start before the plugins'
// page scripts.
std::string shell_init_script();

// The JavaScript text that calls window.__SHELL__.runCallback(id, value).
std::string run_callback_script(std::uint64_t id, const nlohmann::json& value);

}  // namespace shell

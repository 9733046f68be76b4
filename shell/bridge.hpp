#pragma once

// The script bridge's protocol, in plain C++. The page calls through WebKit's script message
// handler kMessageHandler, which only the relay script sees (it lives in the script world
// kBridgeWorld, apart from every page script). window.__SHELL__.invoke writes one string, the
// envelope
//   {"cmd": <command>, "type": <content type>, "text": <the payload as JSON text>}
//   {"cmd": <command>, "type": <content type>, "base64": <the payload's raw bytes>}
// and hands it to the relay in a DOM event; the relay posts it and hands back the answer text,
// [true, <JSON result>] or [false, <error as a JSON string>]. A payload of a JSON content type
// is read as JSON, of any other type as raw bytes. The shell takes no call over HTTP: WebKit
// crashes when asked for some request bodies (a Blob, a FormData with a file), so no request
// body is ever read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/invoke.hpp"
#include "shell/scheme.hpp"

namespace shell {

// The message handler (window.webkit.messageHandlers.shell) and the script world that alone
// sees it.
inline constexpr std::string_view kMessageHandler = "shell";
inline constexpr std::string_view kBridgeWorld = "shell-bridge";

// The DOM events between window.__SHELL__ and the relay: "<call id> <message>" there,
// "<call id> <answer>" back.
inline constexpr std::string_view kCallEvent = "shell-bridge-call";
inline constexpr std::string_view kAnswerEvent = "shell-bridge-answer";

// Where the HTTP transport used to take calls; requests there are refused unread.
inline constexpr std::string_view kIpcPrefix = "/__ipc/";

// The longest message taken, in UTF-16 code units as the page counts a string's length: our
// page's calls are a few KB.
inline constexpr std::size_t kMaxMessageLength = 1u << 20;

// Answers to what the bridge does not take.
inline constexpr std::string_view kHttpCallText =
    "the script bridge takes no HTTP requests: call window.__SHELL__.invoke";
inline constexpr std::string_view kMessageNotStringText =
    "a script-bridge message must be a string";
inline constexpr std::string_view kMessageTooLongText =
    "the script-bridge message is longer than 1048576 characters";
inline constexpr std::string_view kMalformedMessageText = "malformed script-bridge message";

struct IpcCall {
  std::string command;
  InvokePayload payload;
};

// Whether a request of the app scheme is addressed to the old HTTP transport (by its path).
bool is_ipc_request(const SchemeRequest& request);

// The answer to such a request: an error, its body never read.
SchemeResponse ipc_http_refusal();

// The length of UTF-8 text in UTF-16 code units (a four-byte sequence counts two).
std::size_t utf16_length(std::string_view utf8);

// Reads a call from a message; the error text when it is too long, no envelope, or its payload
// is not one the command can get (invalid JSON, nested deeper than kMaxJsonDepth).
marvoquelin::Result<IpcCall, std::string> parse_ipc_message(std::string_view message);

// The payload of a call from its content type and bytes: JSON for a JSON type (an empty body is
// an empty object), raw bytes for any other.
marvoquelin::Result<InvokePayload, std::string> parse_ipc_payload(std::string_view content_type,
                                                                  std::string_view body);

// The message that window.__SHELL__.invoke posts for a call (text for a JSON content type,
// base64 for any other), for native callers of the protocol.
std::string ipc_message(std::string_view command, std::string_view content_type,
                        std::string_view body);

// The answer text of a call: [true, result] or [false, error].
std::string ipc_answer(const InvokeResponse& response);

// The script that defines window.__SHELL__, injected at document start before the plugins'
// page scripts.
std::string shell_init_script();

// The relay, injected at document start into our page's top frame in the world kBridgeWorld.
std::string bridge_relay_script();

// The JavaScript text that calls window.__SHELL__.runCallback(id, value); nothing when the
// value nests deeper than kMaxJsonDepth (its writer would recurse that deep).
std::optional<std::string> run_callback_script(std::uint64_t id, const nlohmann::json& value);

}  // namespace shell

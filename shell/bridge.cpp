/*
 * Implements the native side of the script bridge: it builds the init and relay scripts from their
 * templates and reads and writes the messages they carry. A posted message goes through
 * parse_ipc_message, which limits its length in UTF-16 units, checks the envelope's fields and
 * decodes base64. It then goes through parse_ipc_payload, which picks JSON or raw bytes by content
 * type and bounds nesting depth, giving an IpcCall. Answers go back as ipc_answer text and
 * callbacks as run_callback_script text. The scripts and the parser fill in the same constants, so
 * event names, handler name and length limit agree on both sides.
 */
#include "shell/bridge.hpp"

#include <cctype>

#include "shell/json_depth.hpp"
#include "shell/json_writer.hpp"

namespace shell {

namespace {

// Compares only the media type: everything from the first ';' on is dropped, whitespace removed
// and ASCII letters lowercased, so "Application/JSON; charset=utf-8" counts as JSON. ipc_message
// and parse_ipc_payload both use it, so one rule decides text or base64 on one side and JSON or
// raw bytes on the other.
bool is_json_type(std::string_view content_type) {
  std::string type;
  for (char c : content_type.substr(0, content_type.find(';'))) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      type += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return type == "application/json";
}

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes each 3-byte group as four characters, writing '=' for positions past the end. Example:
// "Ma" gives group 0x4D6100, whose 6-bit fields 19, 22, 4 give "TWE", plus one '=' for the missing
// third byte: "TWE=". The output is always (n + 2) / 3 * 4 characters, hence the exact reserve.
std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kBase64Alphabet[(group >> 18) & 63];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64Alphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64Alphabet[group & 63] : '=';
  }
  return out;
}

// Padded base64 as btoa writes it; nothing for any other text.
std::optional<std::string> base64_decode(std::string_view text) {
  // Only whole 4-character groups are taken; at most two trailing '=' count as padding, and any
  // other '=' fails the alphabet lookup below.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t value = 0;
    // Padding positions shift in zero bits, so every group still takes four values and yields
    // three bytes.
    if (i < text.size() - padding) {
      value = kBase64Alphabet.find(text[i]);
      if (value == std::string_view::npos) return std::nullopt;
    }
    group = group << 6 | static_cast<std::uint32_t>(value);
    // Example: "TWE=" has padding 1; T, W, E and a zero give 0x4D6100, the bytes 'M', 'a', 0, and
    // the resize below drops the last one, leaving "Ma". An empty text yields an empty string.
    if (i % 4 == 3) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>(group >> 8 & 0xff);
      out += static_cast<char>(group & 0xff);
      group = 0;
    }
  }
  out.resize(out.size() - padding);
  return out;
}

// The init script: the page's one internal entry point to the shell. Its calls go to the
// relay (kRelayScript) as DOM events: the two scripts live in different script worlds and share
// nothing else. It also turns the page's print function into a call that the gate judges.
constexpr const char* kInitScript = R"JS((function () {
  if (window.__SHELL__) return;
  // Taken before any page script runs, so that none can put itself in the bridge's way.
  const doc = document;
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const BridgeEvent = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toBase64 = window.btoa.bind(window);
  const fromCharCodes = String.fromCharCode;

  const callbacks = new Map();
  let nextId = 1;
  function transformCallback(fn, once) {
    const id = nextId++;
    callbacks.set(id, { fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function runCallback(id, value) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    if (typeof entry.fn === 'function') entry.fn(value);
  }
  function isBytes(payload) {
    return payload instanceof ArrayBuffer || ArrayBuffer.isView(payload);
  }
  // Raw bytes travel as base64: the channel carries one string and nothing else.
  function base64(payload) {
    const bytes = payload instanceof ArrayBuffer
        ? new Uint8Array(payload)
        : new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
    let binary = '';
    for (let at = 0; at < bytes.length; at += 0x8000) {
      binary += fromCharCodes.apply(null, bytes.subarray(at, at + 0x8000));
    }
    return toBase64(binary);
  }

  // A call is the event @CALL_EVENT@ with the text "<call id> <message>"; the relay answers
  // with @ANSWER_EVENT@ and "<call id> <answer>".
  const waiting = new Map();
  let nextCall = 1;
  listen.call(doc, @ANSWER_EVENT@, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const space = detail.indexOf(' ');
    const id = Number(detail.slice(0, space));
    const settle = waiting.get(id);
    if (space < 1 || !settle) return;
    waiting.delete(id);
    settle(detail.slice(space + 1));
  });
  function send(message) {
    return new Promise((resolve) => {
      const id = nextCall++;
      waiting.set(id, resolve);
      dispatch.call(doc, new BridgeEvent(@CALL_EVENT@, { detail: id + ' ' + message }));
    });
  }
  // The shell's answer, [true, result] or [false, error]; anything else is WebKit's own
  // failure, passed on as it reads.
  function outcome(text) {
    let answer;
    try {
      answer = parse(text);
    } catch (e) {
      throw text;
    }
    if (!Array.isArray(answer) || answer.length !== 2) throw text;
    if (answer[0] !== true) throw answer[1];
    return answer[1];
  }

  async function invoke(cmd, payload, options) {
    if (payload instanceof Blob) throw 'Blob payloads are not supported';
    const bytes = isBytes(payload);
    let type = bytes ? 'application/octet-stream' : 'application/json';
    const headers = (options && options.headers) || {};
    for (const name of Object.keys(headers)) {
      if (name.toLowerCase() === 'content-type') type = String(headers[name]);
    }
    const envelope = { cmd: String(cmd), type };
    if (bytes) {
      envelope.base64 = base64(payload);
    } else {
      const text = stringify(payload === undefined ? {} : payload);
      envelope.text = text === undefined ? '' : text;
    }
    return outcome(await send(stringify(envelope)));
  }
  function convertFileSrc(path) {
    return 'asset://localhost/' + encodeURIComponent(path);
  }
  window.print = function () {
    return invoke('plugin:webview|print', {});
  };
  Object.defineProperty(window, '__SHELL__', {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, runCallback,
                           convertFileSrc }),
    writable: false,
    configurable: false,
  });
})();
)JS";

// The relay, in the script world kBridgeWorld: the one script that reaches the message handler.
// It posts the message of each call event whose text has the call's form, and nothing else, so
// no page script can post a value that WebKit would have to convert (a deeply nested one ends
// WebKit's web process, as its conversion recurses once per level).
constexpr const char* kRelayScript = R"JS((function () {
  const channel = window.webkit.messageHandlers[@HANDLER@];
  const post = channel.postMessage.bind(channel);
  const maxLength = @MAX_LENGTH@;
  document.addEventListener(@CALL_EVENT@, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const space = detail.indexOf(' ');
    const id = detail.slice(0, space);
    if (space < 1 || space > 16 || !/^[0-9]+$/.test(id)) return;
    const answer = (text) =>
      document.dispatchEvent(new CustomEvent(@ANSWER_EVENT@, { detail: id + ' ' + text }));
    if (detail.length - space - 1 > maxLength) {
      answer(@TOO_LONG_ANSWER@);
      return;
    }
    // The answer comes back as the message of the promise's rejection: that way carries a
    // plain string, where a reply value would have to live in a script context of WebKit's
    // that it replaces after some seconds without messages, which a long analysis outlasts.
    post(detail.slice(space + 1))
      .then((value) => answer(String(value)),
            (e) => answer(e instanceof Error ? e.message : String(e)));
  });
})();
)JS";

// The scripts with their names and limits filled in.
std::string fill(std::string script) {
  // Replaces every occurrence of a placeholder, searching from the start each time. Names go in as
  // JSON string literals, which are valid JavaScript strings; the length goes in as a bare number.
  auto put = [&script](std::string_view name, std::string_view value) {
    for (size_t at; (at = script.find(name)) != std::string::npos;) {
      script.replace(at, name.size(), value);
    }
  };
  put("@HANDLER@", json_string(kMessageHandler));
  put("@MAX_LENGTH@", std::to_string(kMaxMessageLength));
  put("@CALL_EVENT@", json_string(kCallEvent));
  put("@ANSWER_EVENT@", json_string(kAnswerEvent));
  // The relay answers an overlong call itself in the same [false, error] form as a shell answer,
  // so the init script's outcome function rejects with this error string.
  put("@TOO_LONG_ANSWER@", json_string(ipc_answer({false, json_string(kMessageTooLongText)})));
  return script;
}

}  // namespace

// Matches by prefix only, so every path under kIpcPrefix is refused, whatever follows it.
bool is_ipc_request(const SchemeRequest& request) {
  return request.path.starts_with(kIpcPrefix);
}

// The body is the error as a JSON string; no-store keeps the refusal from being cached.
SchemeResponse ipc_http_refusal() {
  SchemeResponse response;
  response.status = 400;
  response.content_type = "application/json";
  response.headers.emplace_back("Cache-Control", "no-store");
  const std::string text = json_string(kHttpCallText);
  response.body.assign(text.begin(), text.end());
  return response;
}

// Counts one unit for each byte that is not a continuation byte (10xxxxxx) and one more for a
// four-byte lead (11110xxx). Example: "é" (C3 A9) counts 1, and a four-byte emoji (F0 9F 98 80)
// counts 2.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xc0) != 0x80) ++units;  // a sequence's first byte
    if ((byte & 0xf8) == 0xf0) ++units;  // beyond the BMP: a surrogate pair
  }
  return units;
}

marvoquelin::Result<InvokePayload, std::string> parse_ipc_payload(std::string_view content_type,
                                                                  std::string_view body) {
  if (!is_json_type(content_type)) {
    return InvokePayload(std::vector<std::uint8_t>(body.begin(), body.end()));
  }
  if (body.empty()) return InvokePayload(nlohmann::json::object());
  // Depth is checked on the text before parsing, so no value nested deeper than kMaxJsonDepth is
  // ever built.
  if (json_text_deeper_than(body, kMaxJsonDepth)) {
    return marvoquelin::Err{std::string(kTooDeepText)};
  }
  nlohmann::json value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return marvoquelin::Err{std::string("invalid JSON payload")};
  return InvokePayload(std::move(value));
}

marvoquelin::Result<IpcCall, std::string> parse_ipc_message(std::string_view message) {
  // Checked first, in the units the relay counts, so a message is held to the relay's limit before
  // any parsing.
  if (utf16_length(message) > kMaxMessageLength) {
    return marvoquelin::Err{std::string(kMessageTooLongText)};
  }
  const auto malformed = [] { return marvoquelin::Err{std::string(kMalformedMessageText)}; };
  // The reader keeps its own stack and the value is only looked into at its top, so an envelope
  // nested deep costs no recursion.
  nlohmann::json envelope = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!envelope.is_object()) return malformed();
  // Gives a pointer to a string-valued member, or nullptr when the member is absent or of another
  // type; the pointers live as long as envelope.
  const auto field = [&envelope](const char* key) -> const std::string* {
    auto found = envelope.find(key);
    return found != envelope.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                         : nullptr;
  };
  const std::string* command = field("cmd");
  const std::string* type = field("type");
  const std::string* text = field("text");
  const std::string* encoded = field("base64");
  // cmd and type must both be strings, and exactly one of text and base64 must be present: both or
  // neither is malformed.
  if (!command || !type || (text == nullptr) == (encoded == nullptr)) return malformed();
  if (command->empty()) return marvoquelin::Err{std::string("missing command name")};
  std::optional<std::string> bytes;
  if (encoded) {
    bytes = base64_decode(*encoded);
    if (!bytes) return malformed();
  }
  // The content type, not the field that carried the payload, decides how it is read: base64 bytes
  // with a JSON type are parsed as JSON, and text with another type becomes raw bytes.
  auto payload = parse_ipc_payload(*type, encoded ? std::string_view(*bytes) : *text);
  if (!payload) return marvoquelin::Err{std::move(payload).error()};
  return IpcCall{*command, std::move(payload).value()};
}

// Inverse of parse_ipc_message. The replace handler makes dump write U+FFFD for invalid UTF-8
// instead of throwing.
std::string ipc_message(std::string_view command, std::string_view content_type,
                        std::string_view body) {
  nlohmann::json envelope{{"cmd", std::string(command)}, {"type", std::string(content_type)}};
  if (is_json_type(content_type)) {
    envelope["text"] = std::string(body);
  } else {
    envelope["base64"] = base64_encode(body);
  }
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// response.json goes in unchanged, so it must already be JSON text. Example: ok with "42" gives
// "[true,42]".
std::string ipc_answer(const InvokeResponse& response) {
  return (response.ok ? "[true," : "[false,") + response.json + "]";
}

std::string shell_init_script() {
  return fill(kInitScript);
}

std::string bridge_relay_script() {
  return fill(kRelayScript);
}

// The value is dumped into script text, so its depth is checked first; the window.__SHELL__ test
// makes the script do nothing in a page without the init script.
std::optional<std::string> run_callback_script(std::uint64_t id, const nlohmann::json& value) {
  if (json_deeper_than(value, kMaxJsonDepth)) return std::nullopt;
  return "window.__SHELL__ && window.__SHELL__.runCallback(" + std::to_string(id) + ", " +
         value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

// Compares names with ASCII case folding and returns the first match; an absent header and an
// empty one both give an empty string.
std::string SchemeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(key[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return value;
  }
  return {};
}

}  // namespace shell

#include "shell/bridge.hpp"

#include <cctype>

#include "shell/local_file.hpp"

namespace shell {

namespace {

SchemeResponse json_response(int status, std::string json_text) {
  SchemeResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.headers.emplace_back("Cache-Control", "no-store");
  response.body.assign(json_text.begin(), json_text.end());
  return response;
}

SchemeResponse error_response(int status, const std::string& error) {
  return json_response(status, nlohmann::json(error).dump());
}

bool is_json_type(std::string_view content_type) {
  std::string type;
  for (char c : content_type.substr(0, content_type.find(';'))) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      type += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return type == "application/json";
}

// The init script: the page's one internal entry point to the shell. It also marks the
// script-bridge calls of the document's fetch and XMLHttpRequest whose body is plain bytes
// (see kPlainBodyHeader), and turns the page's print function into a call that the gate judges.
constexpr const char* kInitScript = R"JS((function () {
  if (window.__SHELL__) return;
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

  const plainBodyHeader = '@PLAIN_HEADER@';
  function isIpcUrl(url) {
    try {
      const target = new URL(url, document.baseURI);
      return target.protocol === location.protocol && target.host === location.host &&
             target.pathname.startsWith('@IPC_PREFIX@');
    } catch (e) {
      return false;
    }
  }
  // Bodies that WebKit hands over as bytes; a Blob, a FormData holding one, a stream or a
  // document is not one of them.
  function isPlainBody(body) {
    if (body === undefined || body === null || typeof body === 'string') return true;
    if (isBytes(body) || body instanceof URLSearchParams) return true;
    if (body instanceof FormData) {
      for (const entry of body) {
        if (typeof entry[1] !== 'string') return false;
      }
      return true;
    }
    return false;
  }
  // Only these wrappers mark a call: a mark that the caller set itself is dropped.
  const pageFetch = window.fetch;
  function markedFetch(input, init) {
    const isRequest = input instanceof Request;
    if (!isIpcUrl(isRequest ? input.url : String(input))) return pageFetch.call(this, input, init);
    const options = Object.assign({}, init);
    const headers = new Headers(
      options.headers !== undefined ? options.headers : isRequest ? input.headers : undefined);
    headers.delete(plainBodyHeader);
    // The body inside a Request cannot be told apart: such a call goes unmarked.
    const plain = isRequest ? options.body !== undefined && isPlainBody(options.body)
                            : isPlainBody(options.body);
    if (plain) headers.set(plainBodyHeader, 'plain');
    options.headers = headers;
    return pageFetch.call(this, input, options);
  }
  window.fetch = markedFetch;
  const xhrIsIpc = new WeakMap();
  const xhrOpen = XMLHttpRequest.prototype.open;
  const xhrSend = XMLHttpRequest.prototype.send;
  const xhrSetRequestHeader = XMLHttpRequest.prototype.setRequestHeader;
  XMLHttpRequest.prototype.open = function (method, url) {
    xhrIsIpc.set(this, isIpcUrl(String(url)));
    return xhrOpen.apply(this, arguments);
  };
  XMLHttpRequest.prototype.setRequestHeader = function (name) {
    if (String(name).toLowerCase() === plainBodyHeader.toLowerCase()) return undefined;
    return xhrSetRequestHeader.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function (body) {
    if (xhrIsIpc.get(this) && isPlainBody(body)) {
      xhrSetRequestHeader.call(this, plainBodyHeader, 'plain');
    }
    return xhrSend.apply(this, arguments);
  };

  async function invoke(cmd, payload, options) {
    if (payload instanceof Blob) throw 'Blob payloads are not supported';
    const bytes = isBytes(payload);
    const headers = Object.assign(
      { 'Content-Type': bytes ? 'application/octet-stream' : 'application/json' },
      (options && options.headers) || {});
    const body = bytes ? payload : JSON.stringify(payload === undefined ? {} : payload);
    const response = await markedFetch('@IPC_PREFIX@' + encodeURIComponent(cmd),
                                       { method: 'POST', headers, body });
    const text = await response.text();
    let value = null;
    if (text.length > 0) {
      try {
        value = JSON.parse(text);
      } catch (e) {
        value = text;
      }
    }
    if (!response.ok) throw value;
    return value;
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

}  // namespace

bool is_ipc_request(const SchemeRequest& request) {
  return request.path.starts_with(kIpcPrefix);
}

marvoquelin::Result<IpcCall, SchemeResponse> parse_ipc_request(const SchemeRequest& request) {
  if (!is_ipc_request(request)) {
    return marvoquelin::Err{error_response(404, "not a script-bridge call")};
  }
  if (request.method != "POST") {
    return marvoquelin::Err{error_response(405, "script-bridge calls must use POST")};
  }
  std::string command =
      percent_decode_lossy(std::string_view(request.path).substr(kIpcPrefix.size()));
  if (command.empty()) {
    return marvoquelin::Err{error_response(400, "missing command name")};
  }
  if (request.body_unread) {
    return marvoquelin::Err{error_response(400, std::string(kUnreadBodyText))};
  }
  IpcCall call{std::move(command), nlohmann::json::object()};
  if (is_json_type(request.header("Content-Type"))) {
    if (!request.body.empty()) {
      nlohmann::json value = nlohmann::json::parse(request.body.begin(), request.body.end(),
                                                   nullptr, /*allow_exceptions=*/false);
      if (value.is_discarded()) {
        return marvoquelin::Err{error_response(400, "invalid JSON payload")};
      }
      call.payload = std::move(value);
    }
  } else {
    call.payload = request.body;
  }
  return call;
}

SchemeResponse ipc_response(const InvokeResponse& response) {
  return json_response(response.ok ? 200 : 400, response.json);
}

bool has_plain_body(const SchemeRequest& request) {
  return request.header(kPlainBodyHeader) == "plain";
}

std::string shell_init_script() {
  std::string script = kInitScript;
  auto put = [&script](std::string_view name, std::string_view value) {
    for (size_t at; (at = script.find(name)) != std::string::npos;) {
      script.replace(at, name.size(), value);
    }
  };
  put("@PLAIN_HEADER@", kPlainBodyHeader);
  put("@IPC_PREFIX@", kIpcPrefix);
  return script;
}

std::string run_callback_script(std::uint64_t id, const nlohmann::json& value) {
  return "window.__SHELL__ && window.__SHELL__.runCallback(" + std::to_string(id) + ", " +
         value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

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

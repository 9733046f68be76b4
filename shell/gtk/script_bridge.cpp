#include "shell/gtk/script_bridge.hpp"

#include <memory>
#include <string>

#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/json_writer.hpp"

namespace shell {

namespace {

struct Bridge {
  App* app;
  CallSourceOf source_of;
};

// Sends the answer text as the message of the postMessage promise's rejection (the relay reads
// it there): a reply value would have to be built in WebKit's shared script context, which
// WebKit replaces after some seconds without messages, and an analysis outlasts that. Main loop
// only; takes the reply's reference.
void answer(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
  webkit_script_message_reply_unref(reply);
}

// The message's length in UTF-16 code units, read by a script in the message's own context so
// that nothing of ours copies a string that may be far too long; -1 when that fails.
double message_length(JSCValue* message) {
  JSCContext* context = jsc_value_get_context(message);
  JSCValue* length_of = jsc_context_evaluate(context, "(text) => text.length", -1);
  JSCValue* length = jsc_value_function_call(length_of, JSC_TYPE_VALUE, message, G_TYPE_NONE);
  double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : -1;
  jsc_context_clear_exception(context);
  g_object_unref(length);
  g_object_unref(length_of);
  return units;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const Bridge& bridge = *static_cast<Bridge*>(data);
  webkit_script_message_reply_ref(reply);
  // Anything but a string is refused unconverted, and a string is measured before it is read.
  std::string_view refusal;
  if (!jsc_value_is_string(message)) {
    refusal = kMessageNotStringText;
  } else {
    const double length = message_length(message);
    if (length < 0) {
      refusal = kMalformedMessageText;
    } else if (length > static_cast<double>(kMaxMessageLength)) {
      refusal = kMessageTooLongText;
    }
  }
  if (!refusal.empty()) {
    answer(reply, ipc_answer({false, json_string(refusal)}));
    return TRUE;
  }
  // As bytes: the text may hold NUL characters.
  GBytes* bytes = jsc_value_to_string_as_bytes(message);
  gsize size = 0;
  const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  auto send = [reply](std::string answer_text) {
    auto shared = std::make_shared<std::string>(std::move(answer_text));
    invoke_on_main([reply, shared] { answer(reply, *shared); });
  };
  bridge.app->handle_ipc_message(bridge.source_of(), std::string_view(text ? text : "", size),
                                 std::move(send));
  g_bytes_unref(bytes);
  return TRUE;
}

}  // namespace

WebKitUserContentManager* make_script_bridge(App& app, CallSourceOf source_of) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge serves our page alone: no other document gets it, should one ever show.
  const std::string page_documents = std::string(kPageOrigin) + "/*";
  const gchar* const allow_list[] = {page_documents.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(app.init_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string world(kBridgeWorld);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      bridge_relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow_list, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);

  // In the relay's world only: no page script sees the handler.
  const std::string handler(kMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         world.c_str());
  g_signal_connect_data(
      content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
      new Bridge{&app, std::move(source_of)},
      [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); },
      static_cast<GConnectFlags>(0));
  return content;
}

}  // namespace shell

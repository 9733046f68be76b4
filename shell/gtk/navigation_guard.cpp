#include "shell/gtk/navigation_guard.hpp"

#include "shell/acl.hpp"

namespace shell {

namespace {

// The window shows our page and nothing else: a navigation to any other document is refused,
// and so is every form submission and every new window (the link opener's page script hands
// links that open outside to the system). A refused navigation leaves the page as it is.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  bool allowed = true;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      allowed = kind != WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED &&
                kind != WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED && uri &&
                CallOrigin::from_url(uri).local;
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      allowed = false;
      break;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_response_get_uri(
          webkit_response_policy_decision_get_response(response_decision));
      allowed = !webkit_response_policy_decision_is_main_frame_main_resource(response_decision) ||
                (uri && CallOrigin::from_url(uri).local);
      break;
    }
    default:
      break;
  }
  if (allowed) return FALSE;  // WebKit's own decision
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void guard_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // The page's print function is a call that the gate refuses; nothing else prints either.
  g_signal_connect(
      view, "print",
      G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean { return TRUE; }),
      nullptr);
}

}  // namespace shell

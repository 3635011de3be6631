// The web view module (web_view.h): WebKitGTK's context, scheme, scripts, settings and signals,
// each answered through the window's hooks.
#include "shell/gtk/web_view.h"

#include <webkit2/webkit2.h>

#include "shell/gtk/body_stream.h"

namespace qv::shell::gtk {
namespace {

// What the view's handlers share. Every connection holds a reference of its own, so the state
// outlives whichever of the view, its context and the C++ object goes last.
struct State {
  WebViewHooks hooks;
  bool dev = false;
};
using StatePtr = std::shared_ptr<State>;

// GObject passes handlers a single raw pointer, so each connection gets its own heap-allocated
// shared_ptr. Every hold() needs exactly one release(): a second would free it twice, a missing
// one would keep the hooks alive for good.
gpointer hold(const StatePtr& s) {
  return new StatePtr(s);
}

void release(gpointer p) {
  delete static_cast<StatePtr*>(p);
}

State& of(gpointer p) {
  return **static_cast<StatePtr*>(p);
}

// G_CALLBACK erases the handler's type, so its parameters and return type must match the signal's
// C signature by hand; the compiler can't check them. Handlers are captureless lambdas turned into
// function pointers by the unary plus, and they reach the state through the last argument.
template <class Handler>
void connect(gpointer instance, const char* signal, Handler handler, const StatePtr& s) {
  // GLib runs the destroy notify when the handler is disconnected or the instance goes away, which
  // gives this connection's share of the state back.
  g_signal_connect_data(
      instance, signal, G_CALLBACK(handler), hold(s), +[](gpointer p, GClosure*) { release(p); },
      GConnectFlags(0));
}

void serve(WebKitURISchemeRequest* request, State& s) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* range = nullptr;
  // Both lookups can give null, and std::string can't be built from null; hence the fallbacks to
  // "GET" and to an empty range in the call below.
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    range = soup_message_headers_get_one(h, "Range");
  SchemeAnswer res = s.hooks.serve(method ? method : "GET",
                                   webkit_uri_scheme_request_get_uri(request), range ? range : "");
  // Only the reader is moved out of res; its length, status and headers are still used below.
  GInputStream* body = bodyStreamNew(std::move(res.read), res.length);
  WebKitURISchemeResponse* out =
      webkit_uri_scheme_response_new(body, static_cast<gint64>(res.length));
  webkit_uri_scheme_response_set_status(out, static_cast<guint>(res.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : res.headers) {
    // WebKit takes the document's type from the response's own property, so Content-Type is set
    // there as well as among the headers. The comparison ignores case, so "content-type" counts
    // too.
    if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(out, v.c_str());
    soup_message_headers_append(headers, k.c_str(), v.c_str());
  }
  // The response takes ownership of the headers, so they aren't freed here, while the response and
  // the body are still ours to unref after the request is finished.
  webkit_uri_scheme_response_set_http_headers(out, headers);
  webkit_uri_scheme_request_finish_with_response(request, out);
  g_object_unref(out);
  g_object_unref(body);
}

// Carries out the window's answer: true when the decision was taken here.
gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, State& s) {
  ViewAsk ask;
  std::string uri;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The one place WebKit tells the top frame from a frame.
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
    ask = webkit_response_policy_decision_is_main_frame_main_resource(r) ? ViewAsk::TopResponse
                                                                         : ViewAsk::FrameResponse;
  } else {
    // Navigation and new-window decisions share this class, so one branch reads both and only the
    // ViewAsk differs.
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    ask = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? ViewAsk::NewWindow
                                                                : ViewAsk::Navigation;
  }
  // FALSE hands the decision on to WebKit's default handling. TRUE ends the signal, and it's
  // returned only after the decision has been ignored, since a decision claimed but not answered
  // would leave the load hanging.
  if (s.hooks.allow(ask, uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Gives the caller its own reference to the context. The scheme is registered here, before a view
// exists, so the first load can already be answered.
WebKitWebContext* newContext(const WebViewSetup& setup, const StatePtr& s) {
  // With dataDir "/x" storage goes to "/x/data" and the cache to "/x/cache". The joined strings
  // are temporaries that live until the whole call ends, long enough for their c_str() pointers.
  WebKitWebsiteDataManager* data =
      setup.dataDir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new(
                "base-data-directory", (setup.dataDir + "/data").c_str(), "base-cache-directory",
                (setup.dataDir + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The registration holds a share of the state like a signal connection does, with release as its
  // destroy notify, so of(d) stays valid for as long as a request can arrive.
  webkit_web_context_register_uri_scheme(
      context, setup.scheme.c_str(),
      +[](WebKitURISchemeRequest* r, gpointer d) { serve(r, of(d)); }, hold(s), release);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure context; only documents of the scheme itself may show its files (no web page can
  // frame or even load them); CORS-enabled because the page's module scripts are loaded in CORS
  // mode from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, setup.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, setup.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, setup.scheme.c_str());
  return context;
}

// Builds the page's two scripts and the channel back from it. The scripts run in separate
// JavaScript worlds: they see the same DOM but not each other's variables, so page code can't
// reach the relay's message handler.
WebKitUserContentManager* newContent(const WebViewSetup& setup, const StatePtr& s) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The two null lists are the allowed and blocked addresses: with neither given, the script goes
  // into whatever document the top frame loads.
  WebKitUserScript* page =
      webkit_user_script_new(setup.pageScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      setup.relayScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, setup.world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content, page);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(page);
  webkit_user_script_unref(relay);
  // The part after "::" is the handler's name and must equal the one registered below, or no
  // message arrives. Connecting before registering leaves no moment when a message could be sent
  // with nobody listening.
  connect(
      content, "script-message-received::qv",
      +[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer d) {
        JSCValue* v = webkit_javascript_result_get_js_value(r);
        // Messages are expected as strings; a number, an object or any other value is dropped
        // without a word.
        if (!jsc_value_is_string(v)) return;
        char* text = jsc_value_to_string(v);
        of(d).hooks.message(text);
        // jsc_value_to_string allocates the text, so it's freed here; the hook got a std::string
        // made from it.
        g_free(text);
      },
      s);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "qv",
                                                                       setup.world.c_str());
  return content;
}

WebKitSettings* newSettings(const WebViewSetup& setup) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, setup.dev);
  // Off: in WebKitGTK it would let any frame read the clipboard without a gesture. The page
  // writes through the bridge or from a click in the top frame.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  return settings;
}

void connectView(WebKitWebView* view, const StatePtr& s) {
  // The lambda only unpacks the state; decide() gives the signal's result, where TRUE means that
  // the decision has been answered.
  connect(
      view, "decide-policy",
      +[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
          gpointer c) -> gboolean { return decide(d, t, of(c)); },
      s);
  // window.open: no second window.
  connect(
      view, "create",
      +[](WebKitWebView*, WebKitNavigationAction* a, gpointer d) -> GtkWidget* {
        // The hook is asked so that the window learns the address and can act on it. Its answer is
        // not used: the null below refuses the second view either way.
        of(d).hooks.allow(ViewAsk::Create,
                          webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
        return nullptr;
      },
      s);
  connect(
      view, "context-menu",
      +[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
          gpointer d) -> gboolean {
        // Copy and paste in text fields; everything in a development run.
        if (of(d).dev) return FALSE;
        // TRUE suppresses the menu. Over a text field the hit test gives TRUE, negated to FALSE,
        // and the menu opens; over plain page content it is the reverse.
        return !webkit_hit_test_result_context_is_editable(hit);
      },
      s);
  connect(
      view, "button-press-event",
      +[](GtkWidget*, GdkEventButton* e, gpointer d) -> gboolean {
        of(d).hooks.pressed(reinterpret_cast<GdkEvent*>(e));
        // FALSE lets the press travel on to WebKit; TRUE would swallow it and clicks on the page
        // would stop working.
        return FALSE;
      },
      s);
  connect(
      view, "load-changed",
      +[](WebKitWebView* v, WebKitLoadEvent event, gpointer d) {
        // The signal also fires when a load starts, redirects and finishes. Commit is the point
        // where the view's address is that of the document now replacing the old one.
        if (event != WEBKIT_LOAD_COMMITTED) return;
        const char* uri = webkit_web_view_get_uri(v);
        of(d).hooks.committed(uri ? uri : "");
      },
      s);
  // Reading the clipboard is never granted, whichever frame asks.
  g_signal_connect(
      view, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) -> gboolean {
        // Other kinds of request go on to WebKit's default handler, which denies them.
        if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(r)) return FALSE;
        webkit_permission_request_deny(r);
        return TRUE;
      }),
      nullptr);
  connect(
      view, "web-process-terminated",
      +[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer d) {
        // The reason is logged as the number of WebKit's enum value. Nothing is reloaded here.
        of(d).hooks.log("окно: процесс страницы завершился (" +
                        std::to_string(static_cast<int>(reason)) + ")");
      },
      s);
}

// Refers to the widget without owning it: GTK may destroy the view first, so each method tests
// view_ before using it.
class View final : public WebView {
 public:
  explicit View(WebKitWebView* view) : view_(view) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  ~View() override {
    // Without this GObject would later write null into the memory of a View that no longer exists.
    if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  // GObject knows the address of this object's view_; a copy would hold a pointer that is never
  // cleared.
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  GtkWidget* widget() override { return view_ ? GTK_WIDGET(view_) : nullptr; }

  void load(const std::string& uri) override {
    if (view_) webkit_web_view_load_uri(view_, uri.c_str());
  }

  void evaluate(const std::string& script) override {
    if (!view_) return;
    // The script goes with its length, so it needn't end at a zero byte. A null world name selects
    // the page's own world, and with no callback the result and any script error are dropped.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  WebKitWebView* view_;  // cleared by GObject when the view is finalised
};

class Module final : public WebViewModule {
 public:
  std::unique_ptr<WebView> open(const WebViewSetup& setup, WebViewHooks hooks) override {
    auto s = std::make_shared<State>();
    s->hooks = std::move(hooks);
    s->dev = setup.dev;
    WebKitWebContext* context = newContext(setup, s);
    WebKitUserContentManager* content = newContent(setup, s);
    WebKitSettings* settings = newSettings(setup);
    // The context and the content manager can only be given at construction, so both must be
    // complete before this call.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings", settings,
                                              nullptr));
    // The view has taken its own references, so the ones from creation are dropped and the three
    // objects now live as long as the view needs them.
    g_object_unref(context);
    g_object_unref(content);
    g_object_unref(settings);
    GdkRGBA bg{setup.background[0], setup.background[1], setup.background[2], setup.background[3]};
    webkit_web_view_set_background_color(view, &bg);
    connectView(view, s);
    return std::make_unique<View>(view);
  }
};

}  // namespace
}  // namespace qv::shell::gtk

extern "C" qv::shell::gtk::WebViewModule* qv_web_view_module() {
  // Built on the first call and shared by later ones. The caller never deletes it, which the
  // protected destructor of WebViewModule enforces.
  static qv::shell::gtk::Module module;
  return &module;
}

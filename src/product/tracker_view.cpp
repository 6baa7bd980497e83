/*
 * Implements TrackerPage with a WebKitGTK view that is never shown. The constructor injects a
 * frozen window.external at document start, whose PostJSMessage reaches on_message through a
 * script message handler. Finished loads become on_loaded. CallTrackEvent runs kCallScript
 * asynchronously and maps its result to an HRESULT. The alive_ flag, shared with every pending
 * call, keeps done from running once the view is destroyed. On a TLS error, the certificate is
 * checked against the CA file named by SSL_CERT_FILE; if it passes, it is allowed for the host and
 * the load is repeated, and retrying_ hides the refused load's finish.
 */
#include "product/tracker_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "platform/glib_ptr.h"
#include "platform/user_agent.h"

namespace launchweave::product {
namespace {

using platform::HRESULT;

// Must match both the name kExternalScript posts to and the signal detail the constructor
// connects.
constexpr char kMessageHandler[] = "PostJSMessage";

// How often a load refused for a certificate already checked and allowed is made again. The
// permission travels to WebKit's network process on a path of its own, so on a busy machine the
// load made at once can still meet the refusal; the same certificate then gets another try.
constexpr int kMaxCertificateRetries = 3;

// The page's window.external: PostJSMessage and nothing else.
constexpr char kExternalScript[] = R"JS(
(function () {
  var post = function (message) {
    window.webkit.messageHandlers.PostJSMessage.postMessage(String(message));
  };
  var external = Object.freeze({ PostJSMessage: function (message) { post(message); } });
  try {
    Object.defineProperty(window, 'external', { value: external, configurable: false,
                                                enumerable: true, writable: false });
  } catch (e) {
    window.external = external;
  }
})();
)JS";

// null: the page has no trackEvent; otherwise what it returned, as text.
constexpr char kCallScript[] =
    "if (typeof window.trackEvent !== 'function') return null;"
    "var r = window.trackEvent(text);"
    "return (r === undefined || r === null) ? '' : String(r);";

// An answer that may outlive the view: it checks that the view is still there.
struct PendingCall {
  // Shared with the view, whose destructor clears it; the answer may arrive after that and must
  // then drop done.
  std::shared_ptr<bool> alive;
  std::function<void(HRESULT, const std::string&)> done;
};

class HiddenTrackerView : public TrackerPage {
 public:
  // Wires the script message signal before registering the handler so no message goes unseen.
  HiddenTrackerView(bool alerting, TrackerPageEvents events)
      : alerting_(alerting), events_(std::move(events)), alive_(std::make_shared<bool>(true)) {
    // An ephemeral context keeps no website data on disk between runs.
    context_ = webkit_web_context_new_ephemeral();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::PostJSMessage",
                     G_CALLBACK(&HiddenTrackerView::OnScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
    // Injecting at document start into the top frame defines window.external before any page
    // script runs.
    WebKitUserScript* script =
        webkit_user_script_new(kExternalScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    content_ = content;
    // The floating reference is sunk so this object owns the view until the destructor's unref.
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr)));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_user_agent(settings, platform::BrowserUserAgent().c_str());
    // Console output of the page appears on stdout only while alerting is on.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, alerting_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&HiddenTrackerView::OnLoadChanged), this);
    g_signal_connect(view_, "load-failed-with-tls-errors",
                     G_CALLBACK(&HiddenTrackerView::OnTlsErrors), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&HiddenTrackerView::OnScriptDialog), this);
    g_signal_connect(view_, "create", G_CALLBACK(&HiddenTrackerView::OnCreate), this);
  }

  // Clears alive_ first so late answers are dropped. Then it disconnects every handler bound to
  // this, so stopping and destroying the view cannot call into a freed object.
  ~HiddenTrackerView() override {
    *alive_ = false;
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_web_view_stop_loading(view_);
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
    g_object_unref(content_);
    g_object_unref(context_);
  }

  void Load(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }

  // The text is passed as the script's named argument "text", not spliced into its source, so its
  // contents cannot change the script.
  void CallTrackEvent(const std::string& text,
                      std::function<void(HRESULT, const std::string&)> done) override {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "text", "s", text.c_str());
    // Ownership of the PendingCall passes to OnCallFinished, which frees it.
    auto* call = new PendingCall{alive_, std::move(done)};
    webkit_web_view_call_async_javascript_function(
        view_, kCallScript, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
        &HiddenTrackerView::OnCallFinished, call);
  }

 private:
  // No value means the call failed or trackEvent threw (DISP_E_EXCEPTION). A JavaScript null is
  // the script's sign that trackEvent is missing (DISP_E_UNKNOWNNAME). Otherwise the string is
  // returned with S_OK, and undefined or null from trackEvent arrives as "".
  static void OnCallFinished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    HRESULT hr = platform::S_OK;
    std::string returned;
    if (value == nullptr) {
      hr = platform::DISP_E_EXCEPTION;
    } else if (jsc_value_is_null(value)) {
      hr = platform::DISP_E_UNKNOWNNAME;
    } else {
      gchar* text = jsc_value_to_string(value);
      returned = text != nullptr ? text : "";
      g_free(text);
    }
    if (error != nullptr) g_error_free(error);
    if (value != nullptr) g_object_unref(value);
    // done is skipped when the view is gone or no callback was given.
    if (*call->alive && call->done) call->done(hr, returned);
  }

  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self) {
    auto* view = static_cast<HiddenTrackerView*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = value != nullptr ? jsc_value_to_string(value) : nullptr;
    const std::string message = text != nullptr ? text : "";
    g_free(text);
    if (view->events_.on_message) view->events_.on_message(message);
  }

  // OnTlsErrors sets retrying_ so the refused load's finish is swallowed. Any load that starts
  // clears the flag, so a later page's finish is not lost.
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* view = static_cast<HiddenTrackerView*>(self);
    if (event == WEBKIT_LOAD_STARTED) view->retrying_ = false;
    if (event != WEBKIT_LOAD_FINISHED) return;
    // The end of the load that is being tried again is not the page's completion.
    if (view->retrying_) {
      view->retrying_ = false;
      return;
    }
    if (view->events_.on_loaded) view->events_.on_loaded();
  }

  // Returning FALSE leaves the refusal to WebKit, so without SSL_CERT_FILE or a parsable host
  // nothing changes. A URI without a port is checked as port 443.
  static gboolean OnTlsErrors(WebKitWebView* web_view, gchar* failing_uri,
                              GTlsCertificate* certificate, GTlsCertificateFlags, gpointer self) {
    auto* view = static_cast<HiddenTrackerView*>(self);
    const char* ca_file = std::getenv("SSL_CERT_FILE");
    if (ca_file == nullptr || *ca_file == '\0' || failing_uri == nullptr) return FALSE;
    GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return FALSE;
    const std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
    const int port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 443;
    g_uri_unref(uri);
    if (host.empty()) return FALSE;
    auto allowed = view->allowed_.find(host);
    // For a host already verified, a different certificate is refused. The same one is retried at
    // most three times: retries goes 1, 2, 3, and the fourth refusal meets 3 >=
    // kMaxCertificateRetries and returns FALSE.
    if (allowed != view->allowed_.end()) {
      // Only the certificate that was checked, and only a few times: no endless reloading.
      if (!g_tls_certificate_is_same(allowed->second.certificate.get(), certificate) ||
          allowed->second.retries >= kMaxCertificateRetries) {
        return FALSE;
      }
    } else {
      // A failed verification is not remembered, so the next error for that host reads the CA file
      // again.
      GTlsDatabase* database = g_tls_file_database_new(ca_file, nullptr);
      if (database == nullptr) return FALSE;
      GSocketConnectable* identity =
          g_network_address_new(host.c_str(), static_cast<guint16>(port));
      const GTlsCertificateFlags flags = g_tls_database_verify_chain(
          database, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
          G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
      g_object_unref(identity);
      g_object_unref(database);
      // Any flag set, including a host name mismatch against host:port, refuses the certificate.
      if (flags != 0) return FALSE;
      allowed = view->allowed_.emplace(host, Allowed{platform::RefObject(certificate), 0}).first;
    }
    ++allowed->second.retries;
    // The certificate is allowed for this host in the view's context, then the failing URI is
    // loaded again.
    webkit_web_context_allow_tls_certificate_for_host(view->context_, certificate, host.c_str());
    view->retrying_ = true;
    webkit_web_view_load_uri(web_view, failing_uri);
    return TRUE;
  }

  static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    auto* view = static_cast<HiddenTrackerView*>(self);
    if (view->alerting_ && view->events_.on_alert) {
      const char* text = webkit_script_dialog_get_message(dialog);
      view->events_.on_alert(text != nullptr ? text : "");
    }
    // Returning TRUE marks the dialog as handled. The text is forwarded only with alerting on and
    // a callback set.
    return TRUE;  // handled: the page goes on as if dismissed
  }

  // Returning nullptr refuses every new window the page asks for.
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no windows of its own
  }

  bool alerting_;
  TrackerPageEvents events_;
  std::shared_ptr<bool> alive_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The certificates allowed per host after checking them against the CA file, and how often a
  // load refused for one was made again.
  struct Allowed {
    platform::GObjectPtr<GTlsCertificate> certificate;
    int retries = 0;
  };
  std::map<std::string, Allowed> allowed_;
  bool retrying_ = false;  // a load refused for its certificate is being made again
};

}  // namespace

// gtk_init_check fails without a display; the factory then returns nullptr as TrackerPageFactory
// allows.
std::unique_ptr<TrackerPage> CreateHiddenTrackerView(bool alerting_enabled,
                                                     TrackerPageEvents events) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<HiddenTrackerView>(alerting_enabled, std::move(events));
}

}  // namespace launchweave::product

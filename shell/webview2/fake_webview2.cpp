/*
 * Plays the WebView2 runtime inside a test process, with no browser behind it. The function that
 * seam() returns creates a message-only window on the calling thread, reads the environment
 * options and then completes the environment, the controller and the view through handlers, as
 * posted work. What the host calls goes into a Seen record under one mutex, which a test on
 * another thread copies or waits on. In the other direction the Runtime methods raise events on
 * the window's thread and block until the host's handler has answered. So the seam must have run,
 * and its thread must pump messages, before an event is raised.
 */
#include "shell/webview2/fake_webview2.h"

#include <atomic>
#include <future>
#include <thread>

#include "shell/webview2/com.h"

namespace qv::shell::webview2::fake {

namespace {

// The lParam of this message is a heap-allocated std::function<void()>. The window procedure in
// seam() takes ownership of it, so whoever posts the message must not delete it.
constexpr UINT kRun = WM_APP + 40;
constexpr wchar_t kClass[] = L"QvFakeWebView2";

// Changes ASCII letters only, which is enough for comparing header names and does not depend on
// the locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The runtime's URI patterns: "*" any run of characters, "?" one character or none.
bool matches(std::wstring_view pattern, std::wstring_view text) {
  // An exhausted pattern matches only exhausted text, so the whole of the text must be covered and
  // not just a prefix of it.
  if (pattern.empty()) return text.empty();
  // The star either stands for nothing more or swallows one character and stays in the pattern.
  // For "a*c" and "abbc" it swallows both b's, then gives way to the final "c".
  if (pattern[0] == L'*')
    return matches(pattern.substr(1), text) || (!text.empty() && matches(pattern, text.substr(1)));
  // Both readings are tried, so "a?c" matches "ac" as well as "abc", but not "abbc".
  if (pattern[0] == L'?')
    return matches(pattern.substr(1), text) ||
           (!text.empty() && matches(pattern.substr(1), text.substr(1)));
  return !text.empty() && pattern[0] == text[0] && matches(pattern.substr(1), text.substr(1));
}

bool webScheme(const std::wstring& uri) {
  return uri.starts_with(L"http://") || uri.starts_with(L"https://");
}

}  // namespace

// Finds a header by name regardless of case and returns the value of the first match. The name
// must be followed by a colon and exactly one space. A missing header and one with an empty value
// both give an empty string.
std::string Served::header(std::string_view name) const {
  std::string want = lower(std::string(name)) + ": ";
  std::size_t at = 0;
  // One header a line, delimited by "\n" as the reference says: a "\r" stays in the value.
  while (at < headers.size()) {
    // The last line may lack its "\n". It then ends at the end of the string, and the step to end
    // + 1 below goes past the size and stops the loop.
    std::size_t end = headers.find('\n', at);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(at, end - at);
    if (lower(line.substr(0, want.size())) == want) return line.substr(want.size());
    at = end + 1;
  }
  return {};
}

// What the fake's COM objects, the seam and Runtime share. Each holder has a shared_ptr to it, so
// work still queued or a sleeping script thread can use it after the call that started it has
// returned. Fields for the window's thread alone need no lock; seen does, because the test reads
// it from elsewhere.
struct Runtime::State : std::enable_shared_from_this<State> {
  std::mutex mu;  // guards seen
  std::condition_variable cv;
  Seen seen;
  HWND runner = nullptr;  // a message-only window on the window's thread

  // The window's thread only.
  ComPtr<ICoreWebView2NavigationStartingEventHandler> onNavigation, onFrameNavigation;
  // There is one slot for each kind of event, so only the handler registered last is kept and
  // invoked.
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> onNewWindow;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> onMessage;
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> onResource;
  ComPtr<ICoreWebView2ProcessFailedEventHandler> onProcessFailed;
  ComPtr<ICoreWebView2Environment> env;
  // Written and read under mu, since request() looks at it on the caller's thread.
  std::vector<std::wstring> schemes;  // registered custom schemes
  // Turns true only when a script's completion reports success, not when the script is added.
  // Navigate uses it to notice a navigation that came too early.
  bool scriptReady = false;
  int document = 0;  // counts the top documents committed

  // Set by the test before the window starts; read on the window's thread.
  std::atomic<int> failures{0};
  // The result handed to the completion handler while failures is above zero.
  std::atomic<HRESULT> failure{S_OK};
  std::atomic<HRESULT> scriptResult{S_OK};
  std::atomic<int> scriptDelayMs{50};
  // A counter rather than a flag: if a handler pumps messages and a second event is raised inside
  // it, the end of the inner one leaves the count at 1, still inside the outer one.
  std::atomic<int> inEvent{0};

  // Raises an event: the window's handler runs "inside" the runtime.
  template <class F>
  void raise(F&& fn) {
    ++inEvent;
    fn();
    --inEvent;
  }
  // Makes a navigation take effect. The new document number is what tells messages posted to the
  // previous document from those meant for this one, so this must run only for a navigation that
  // was not cancelled.
  void commit(const std::wstring& to) {
    ++document;
    record([&](Seen& seen) { seen.source = to; });
  }
  // These two refer back to the state, which makes a cycle that the Runtime destructor breaks.
  ComPtr<ICoreWebView2Controller2> controller;
  ComPtr<ICoreWebView2> view;

  // The one way seen is changed: under the lock, waking waitFor so that it tests its predicate
  // again. The change must not call record, call or anything else that takes mu, since the mutex
  // is not recursive.
  template <class F>
  void record(F&& change) {
    std::lock_guard lock(mu);
    change(seen);
    cv.notify_all();
  }
  // Appends to the single list of calls, whose order lets a test check the order in which the host
  // did things.
  void call(std::string what) {
    record([&](Seen& s) { s.calls.push_back(std::move(what)); });
  }
  // Later, on the window's thread, as the runtime completes its work.
  void later(std::function<void()> fn) {
    // The function is moved to the heap because it must outlive this call; the window procedure
    // deletes it after running it. The runner window must exist by now. Posted work runs in the
    // order it was posted.
    PostMessageW(runner, kRun, 0,
                 reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
  }
  // On the window's thread, and waits for it.
  template <class T>
  T now(std::function<T()> fn) {
    // The promise is shared because std::function needs a copyable callable and a promise can only
    // be moved. This must not be called on the window's thread: it would wait for work that only
    // that same thread can run.
    auto p = std::make_shared<std::promise<T>>();
    auto f = p->get_future();
    later([p, fn] { p->set_value(fn()); });
    return f.get();
  }
};

namespace {

using State = Runtime::State;

// Keeps no values of its own: settings are read from and written to the shared record, so the test
// sees what the host has set.
class Settings final : public Unknown<ICoreWebView2Settings> {
 public:
  explicit Settings(std::shared_ptr<State> s)
      : Unknown({IID_ICoreWebView2Settings}), s_(std::move(s)) {}
// Makes the getter and setter for one setting. The name serves twice: QV_SETTING(IsScriptEnabled)
// defines get_IsScriptEnabled and put_IsScriptEnabled, and both use the key "IsScriptEnabled" in
// seen.settings.
#define QV_SETTING(name)                                       \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* v) override {     \
    std::lock_guard lock(s_->mu);                              \
    *v = s_->seen.settings[#name];                             \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL v) override {      \
    s_->record([&](Seen& seen) { seen.settings[#name] = v; }); \
    return S_OK;                                               \
  }
  QV_SETTING(IsScriptEnabled)
  QV_SETTING(IsWebMessageEnabled)
  QV_SETTING(AreDefaultScriptDialogsEnabled)
  QV_SETTING(IsStatusBarEnabled)
  QV_SETTING(AreDevToolsEnabled)
  QV_SETTING(AreDefaultContextMenusEnabled)
  QV_SETTING(AreHostObjectsAllowed)
  QV_SETTING(IsZoomControlEnabled)
  QV_SETTING(IsBuiltInErrorPageEnabled)
#undef QV_SETTING

 private:
  std::shared_ptr<State> s_;
};

// The request headers as the handler sees them, read-only. Names are looked up exactly as spelled,
// so a header stored as "Range" is not found as "range".
class Headers final : public Unknown<ICoreWebView2HttpRequestHeaders> {
 public:
  explicit Headers(std::map<std::wstring, std::wstring> h)
      : Unknown({IID_ICoreWebView2HttpRequestHeaders}), h_(std::move(h)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    auto it = h_.find(name);
    // An absent header is a failure result and leaves the output untouched, so the caller has to
    // check the result before using the value.
    if (it == h_.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    *value = handOut(it->second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    *value = h_.count(name) ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR,
                                       ICoreWebView2HttpHeadersCollectionIterator**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override {
    return E_NOTIMPL;
  }

 private:
  std::map<std::wstring, std::wstring> h_;
};

// The COM side of a request. The plain Request that a test passes to Runtime::request is copied
// into it on the window's thread, just before the event is raised.
class Request_ final : public Unknown<ICoreWebView2WebResourceRequest> {
 public:
  Request_(std::wstring uri, std::wstring method, std::map<std::wstring, std::wstring> headers)
      : Unknown({IID_ICoreWebView2WebResourceRequest}),
        uri_(std::move(uri)),
        method_(std::move(method)),
        headers_(ComPtr<ICoreWebView2HttpRequestHeaders>::adopt(new Headers(std::move(headers)))) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    *v = handOut(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* v) override {
    *v = handOut(method_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** v) override {
    *v = headers_.share();
    return S_OK;
  }

  // The interface requires these overrides before the class can be instantiated. E_NOTIMPL makes a
  // host that starts to rely on one see a failure rather than a made-up answer; the other classes
  // here do the same.
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }

 private:
  std::wstring uri_, method_;
  ComPtr<ICoreWebView2HttpRequestHeaders> headers_;
};

// What the host builds through CreateWebResourceResponse. The interface gives back only the status
// code; Runtime::request reads the rest straight from the public fields.
class Response final : public Unknown<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : Unknown({IID_ICoreWebView2WebResourceResponse}),
        content(content),
        status(status),
        reason(std::move(reason)),
        headers(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* v) override {
    *v = status;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return E_NOTIMPL; }

  // Held by reference and not read when the response is made. The body is drained later, in
  // Runtime::request.
  ComPtr<IStream> content;
  int status;
  std::wstring reason, headers;
};

// Carries a request to the handler and its response back. GetDeferral is refused, so the handler
// has to put its response before it returns; one put later would not be seen.
class ResourceArgs final : public Unknown<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(ComPtr<ICoreWebView2WebResourceRequest> r, COREWEBVIEW2_WEB_RESOURCE_CONTEXT c)
      : Unknown({IID_ICoreWebView2WebResourceRequestedEventArgs}),
        request_(std::move(r)),
        context_(c) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** v) override {
    *v = request_.share();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* v) override {
    // A second response replaces the first, and a null one clears it.
    response = ComPtr<ICoreWebView2WebResourceResponse>(v);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* v) override {
    *v = context_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }

  // Stays null when the handler leaves the request unanswered.
  ComPtr<ICoreWebView2WebResourceResponse> response;

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// Serves both top-level and frame navigations. The handler answers by setting cancel, which the
// code that raised the event reads directly once Invoke has returned.
class NavigationArgs final : public Unknown<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri)
      : Unknown({IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    *v = handOut(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
    *v = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel = v;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64*) override { return E_NOTIMPL; }

  // Without a handler, or with one that does not object, the navigation goes ahead.
  BOOL cancel = FALSE;

 private:
  std::wstring uri_;
};

// Handled is the host's only answer here. It cannot supply a window of its own, since
// put_NewWindow and GetDeferral are refused, so the decision must be made before the handler
// returns.
class NewWindowArgs final : public Unknown<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, bool user)
      : Unknown({IID_ICoreWebView2NewWindowRequestedEventArgs}),
        uri_(std::move(uri)),
        user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    *v = handOut(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    *v = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = user_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
    return E_NOTIMPL;
  }

  BOOL handled = FALSE;

 private:
  std::wstring uri_;
  bool user_;
};

// Gives the handler the kind of failure the test chose; there is no real process behind it.
class ProcessFailedArgs final : public Unknown<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Unknown({IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* v) override {
    *v = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Source and text are both whatever the test passed to Runtime::message, so a test can present a
// message as coming from any page.
class MessageArgs final : public Unknown<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text)
      : Unknown({IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source_(std::move(source)),
        text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
    *v = handOut(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
    *v = handOut(text_);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR*) override { return E_NOTIMPL; }

 private:
  std::wstring source_, text_;
};

// The host's side of the page. Handlers go into the shared state, where the Runtime methods find
// them, and calls are noted in seen. Navigation, messages and script completion take effect later,
// as posted work, so the host cannot rely on them being done when a call returns.
class View final : public Unknown<ICoreWebView2> {
 public:
  explicit View(std::shared_ptr<State> s)
      : Unknown({IID_ICoreWebView2}),
        s_(std::move(s)),
        settings_(ComPtr<ICoreWebView2Settings>::adopt(new Settings(s_))) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** v) override {
    *v = settings_.share();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
    // The source changes only when a navigation is committed. Right after Navigate this still
    // gives the previous one.
    std::lock_guard lock(s_->mu);
    *v = handOut(s_->seen.source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    std::wstring to = uri;
    // Taken at the moment of the call: a script that completes before the queued navigation runs
    // does not make the call any less early.
    const bool early = !s_->scriptReady;
    s_->record([&](Seen& seen) {
      seen.calls.push_back("Navigate " + narrow(to));
      if (early) seen.navigatedBeforeScript = true;
    });
    // NavigationStarting comes later; the document is the new one unless it was cancelled.
    s_->later([s = s_, to] {
      // The reference held here keeps the arguments alive after Invoke, so that cancel can still
      // be read.
      auto args = ComPtr<NavigationArgs>::adopt(new NavigationArgs(to));
      s->raise([&] {
        if (s->onNavigation) s->onNavigation->Invoke(s->view.get(), args.get());
      });
      // A cancelled navigation leaves both the source and the document number as they were.
      if (!args->cancel) s->commit(to);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    // The text is the entry this leaves in seen.calls, so a test can compare the order of
    // registrations with the first Navigate.
    return keep(s_->onNavigation, h, t, "add_NavigationStarting");
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
    return keep(s_->onFrameNavigation, h, t, "add_FrameNavigationStarting");
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return keep(s_->onNewWindow, h, t, "add_NewWindowRequested");
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return keep(s_->onMessage, h, t, "add_WebMessageReceived");
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    return keep(s_->onResource, h, t, "add_WebResourceRequested");
  }
  // Accepted so that the host's setup goes on, but the handler is not kept, no call is recorded
  // and the event is never raised.
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*,
                                                    EventRegistrationToken* t) override {
    t->value = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return keep(s_->onProcessFailed, h, t, "add_ProcessFailed");
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR js, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
    // Copied before anything else, because the caller's string need not last beyond the call.
    std::wstring script = js;
    s_->record([&](Seen& seen) {
      seen.scripts.push_back(script);
      seen.calls.push_back("AddScriptToExecuteOnDocumentCreated");
    });
    // Ready only when the completion handler runs, some time later.
    if (h) {
      // The handler is held by a reference of its own, since it is invoked after this method has
      // returned.
      auto done =
          [s = s_,
           h = ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(h)] {
            // Read at completion, so scriptCompletion can still change the result after the script
            // was added. The delay, by contrast, is fixed when the script is added.
            HRESULT hr = s->scriptResult.load();
            if (SUCCEEDED(hr)) s->scriptReady = true;
            s->call(SUCCEEDED(hr) ? "script ready" : "script failed");
            // The id is the same for each script and is given only on success.
            h->Invoke(hr, SUCCEEDED(hr) ? L"1" : nullptr);
          };
      // Both values are taken here, on the window's thread, because runner belongs to that thread
      // and the sleeping one must not read it from the state.
      HWND runner = s_->runner;
      const int delay = s_->scriptDelayMs.load();
      // The wait happens on a thread of its own so that the window goes on handling messages. With
      // the default of 50 ms, a host that navigates right after adding the script is caught with
      // scriptReady still false.
      std::thread([s = s_, done, delay, runner] {
        Sleep(static_cast<DWORD>(delay));
        // Posted back rather than run here, because the handler and scriptReady belong to the
        // window's thread. The window procedure frees the function.
        PostMessageW(runner, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(done)));
      }).detach();
    }
    return S_OK;
  }
  // The pattern is kept for Runtime::request to test URIs against. The resource context is
  // ignored, so a filter applies to requests of whatever context.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    std::wstring f = uri;
    s_->record([&](Seen& seen) { seen.filters.push_back(f); });
    return S_OK;
  }
  // Sent asynchronously: a message posted while there is no document, or followed by a
  // navigation before it is delivered, is not sent.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    std::string t = narrow(text);
    // The document that was current when the host posted, to be compared with the one current at
    // delivery.
    const int document = s_->document;
    s_->later([s = s_, t, document] {
      // Say Navigate is queued and a message is posted straight after it, with no document yet.
      // The message notes 0, the navigation commits document 1 first, and the message then lands
      // in seen.dropped. Posted once document 1 is in place, it lands in seen.posted.
      const bool sent = document > 0 && document == s->document;
      s->record([&](Seen& seen) { (sent ? seen.posted : seen.dropped).push_back(t); });
    });
    return S_OK;
  }
  // From here on, apart from Reload, the methods are ones the fake does not model.
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*,
                                               EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                                              EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*,
                                               EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*,
                                                    EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                    EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR,
                                          ICoreWebView2ExecuteScriptCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    return E_NOTIMPL;
  }
  // Only noted: no navigation event is raised, and the document number and script state stay as
  // they are.
  HRESULT STDMETHODCALLTYPE Reload() override {
    s_->record([&](Seen& seen) {
      ++seen.reloads;
      seen.calls.push_back("Reload");
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*,
                                                     EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                                       EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }

 private:
  template <class H>
  HRESULT keep(ComPtr<H>& slot, H* h, EventRegistrationToken* t, const char* what) {
    // A repeated registration replaces the handler before it.
    slot = ComPtr<H>(h);
    // The token is the same for each registration and identifies nothing; the remove methods are
    // not implemented, so it is never looked up.
    t->value = 1;
    s_->call(what);
    return S_OK;
  }
  std::shared_ptr<State> s_;
  ComPtr<ICoreWebView2Settings> settings_;
};

// Notes what the host does to the control's placement and visibility without drawing anything. The
// view itself lives in the state, so this object only hands it on.
class Controller final : public Unknown<ICoreWebView2Controller2> {
 public:
  // Both interface ids are listed because the host receives a plain controller and must query for
  // the second version to set the background colour.
  explicit Controller(std::shared_ptr<State> s)
      : Unknown({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2}), s_(std::move(s)) {}
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    s_->record([&](Seen& seen) { seen.visible = v; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    s_->record([&](Seen& seen) { seen.bounds = r; });
    return S_OK;
  }
  // Reports success so that the host carries on, and leaves no trace in seen.
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  // Only recorded. The view and the handlers stay in place, so a test can still raise events after
  // the close and see what the host does with them.
  HRESULT STDMETHODCALLTYPE Close() override {
    s_->record([&](Seen& seen) {
      seen.closed = true;
      seen.calls.push_back("Close");
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override {
    *v = s_->view.share();
    return S_OK;
  }
  // The flag tells a colour that was set from one that was never set, whatever the colour's value.
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    s_->record([&](Seen& seen) {
      seen.background = c;
      seen.backgroundSet = true;
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                  EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                   EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*,
                                         EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*,
                                          EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR*) override {
    return E_NOTIMPL;
  }

 private:
  std::shared_ptr<State> s_;
};

// The result of a successful creation. It makes the controller and, with it, the view, and builds
// the responses the host answers requests with.
class Environment final : public Unknown<ICoreWebView2Environment> {
 public:
  explicit Environment(std::shared_ptr<State> s)
      : Unknown({IID_ICoreWebView2Environment}), s_(std::move(s)) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
    // Recorded at once, while the controller itself only comes with the posted work below.
    s_->record([&](Seen& seen) {
      seen.parent = parent;
      seen.calls.push_back("CreateCoreWebView2Controller");
    });
    s_->later([s = s_, h = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(h)] {
      // The view must be in the state before the handler runs, since the handler can ask the
      // controller for it through get_CoreWebView2.
      s->view = ComPtr<ICoreWebView2>::adopt(new View(s));
      s->controller = ComPtr<ICoreWebView2Controller2>::adopt(new Controller(s));
      h->Invoke(S_OK, s->controller.get());
    });
    return S_OK;
  }
  // A null reason or header string is taken as empty. The new object's first reference passes to
  // the caller, so nothing is kept here.
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    *out = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return E_NOTIMPL;
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace

// The state is made once and outlives this object if the seam's function or a COM object still
// holds it.
Runtime::Runtime() : state_(std::make_shared<State>()) {}

Runtime::~Runtime() {
  // The objects hold the state; the state holds them: let go of them here.
  state_->onNavigation.reset();
  // These fields otherwise belong to the window's thread, and here they are released on whichever
  // thread destroys the Runtime. That thread must be finished with them by then.
  state_->onFrameNavigation.reset();
  state_->onNewWindow.reset();
  state_->onMessage.reset();
  state_->onResource.reset();
  state_->onProcessFailed.reset();
  // The view, the controller and the environment each hold a shared_ptr to the state, so without
  // these resets the state would never be freed.
  state_->view.reset();
  state_->controller.reset();
  state_->env.reset();
}

// Gives the host a function to call in place of the real creation. It holds the state itself, not
// this Runtime, and must be called on the window's thread, because that is where the runner window
// is created.
CreateEnvironment Runtime::seam() {
  return [s = state_](const std::wstring& folder, ICoreWebView2EnvironmentOptions* options,
                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> HRESULT {
    // The window's thread: the runner for the events lives here.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // The plus turns the captureless lambda into the plain function pointer the window class
    // needs.
    wc.lpfnWndProc = +[](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
      // For kRun the unique_ptr takes over the function in lParam, so it is freed once it has run.
      if (msg != kRun) return DefWindowProcW(hwnd, msg, wp, lp);
      std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
      (*fn)();
      return 0;
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    // The result is not needed: on a second creation in the same process the class already exists,
    // and the window below is created from that one.
    RegisterClassExW(&wc);
    // A window's messages are handled by the thread that created it, which is what brings work
    // posted from other threads onto this one.
    s->runner = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);

    // Only names of variables that are set are collected. Asked without a buffer,
    // GetEnvironmentVariableW returns the size needed with the terminator, so "abc" gives 4 and an
    // unset variable gives 0.
    std::vector<std::wstring> schemes, origins, variables;
    // One pair for all registrations: with several schemes, the values of the last one read are
    // what the test sees.
    BOOL secure = FALSE, authority = FALSE;
    // What the runtime would read from the process's environment.
    for (const wchar_t* v :
         {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
          L"WEBVIEW2_USER_DATA_FOLDER", L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"})
      if (GetEnvironmentVariableW(v, nullptr, 0) > 0) variables.push_back(v);
    // Custom schemes are offered only by this version of the options. When the options are null or
    // do not support it, o4 stays empty and no scheme is recorded.
    ComPtr<ICoreWebView2EnvironmentOptions4> o4;
    if (options)
      options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                              reinterpret_cast<void**>(o4.put()));
    if (o4) {
      // Starting from zero and null means that a failed call skips the loop, and CoTaskMemFree
      // does nothing with a null pointer.
      UINT32 n = 0;
      ICoreWebView2CustomSchemeRegistration** regs = nullptr;
      o4->GetCustomSchemeRegistrations(&n, &regs);
      for (UINT32 i = 0; i < n; ++i) {
        LPWSTR name = nullptr;
        // The string is handed over to the caller, so it is copied into the list and then freed.
        regs[i]->get_SchemeName(&name);
        schemes.push_back(name ? name : L"");
        CoTaskMemFree(name);
        regs[i]->get_TreatAsSecure(&secure);
        regs[i]->get_HasAuthorityComponent(&authority);
        UINT32 count = 0;
        LPWSTR* list = nullptr;
        // Both the strings and the array that holds them are the caller's to free. The origins of
        // all schemes go into one list, so request() does not tell which scheme allowed an origin.
        if (SUCCEEDED(regs[i]->GetAllowedOrigins(&count, &list))) {
          for (UINT32 j = 0; j < count; ++j) {
            origins.push_back(list[j] ? list[j] : L"");
            CoTaskMemFree(list[j]);
          }
          CoTaskMemFree(list);
        }
        // Each registration in the array came with a reference for the caller.
        regs[i]->Release();
      }
      CoTaskMemFree(regs);
    }
    s->record([&](Seen& seen) {
      // Set inside the change so that it is written under the lock that request() takes to read
      // it.
      s->schemes = schemes;
      seen.calls.push_back("environment");
      ++seen.environments;
      seen.userDataFolder = folder;
      seen.schemes = schemes;
      seen.schemeSecure = secure;
      seen.schemeAuthority = authority;
      seen.allowedOrigins = origins;
      seen.runtimeVariables = variables;
    });
    HRESULT fails = S_OK;
    // After failCreations(2, hr) the first call takes the count from 2 to 1 and fails, the second
    // takes it to 0 and fails, and the third succeeds. The failure reaches the host through the
    // completion handler, while the call itself still returns S_OK.
    if (s->failures.load() > 0) {
      --s->failures;
      fails = s->failure.load();
    }
    s->later(
        [s, fails, h = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(done)] {
          if (FAILED(fails)) {
            h->Invoke(fails, nullptr);
            return;
          }
          // The state keeps the environment alive, so it lasts beyond the handler it is passed to.
          s->env = ComPtr<ICoreWebView2Environment>::adopt(new Environment(s));
          h->Invoke(S_OK, s->env.get());
        });
    return S_OK;
  };
}

// The result is stored before the count, so a creation that sees the new count also finds the
// result that goes with it.
void Runtime::failCreations(int n, HRESULT hr) {
  state_->failure = hr;
  state_->failures = n;
}

// Sets how adding a script ends and how long that takes. A long delay leaves room to check that
// the host waits; a failing result leaves scriptReady as it was.
void Runtime::scriptCompletion(HRESULT hr, std::chrono::milliseconds delay) {
  state_->scriptResult = hr;
  state_->scriptDelayMs = static_cast<int>(delay.count());
}

// Lets a test's own callback find out whether the host called it from within an event handler. The
// counter is atomic, so this can be asked from a different thread.
bool Runtime::inEvent() const {
  return state_->inEvent.load() > 0;
}

// Returns a copy, so the caller can look at it without the lock while the window's thread goes on
// recording.
Seen Runtime::seen() {
  std::lock_guard lock(state_->mu);
  return state_->seen;
}

// The predicate is tested at once, then again after each recorded change. It runs with mu held, so
// it must look only at the Seen it is given and not call seen() or raise an event. After 60
// seconds without success the result is false.
bool Runtime::waitFor(const std::function<bool(const Seen&)>& pred) {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, std::chrono::seconds(60), [&] { return pred(state_->seen); });
}

// A navigation begun by the page rather than by the host, so no "Navigate" entry is recorded.
// Returns whether the host cancelled it; if not, or if there is no handler, the document becomes
// the new one.
bool Runtime::navigationStarting(const std::wstring& uri) {
  return state_->now<bool>([s = state_, uri] {
    auto args = ComPtr<NavigationArgs>::adopt(new NavigationArgs(uri));
    s->raise([&] {
      if (s->onNavigation) s->onNavigation->Invoke(s->view.get(), args.get());
    });
    if (!args->cancel) s->commit(uri);
    return args->cancel != FALSE;
  });
}

// Returns whether the host cancelled it. Nothing is committed either way: the top document stays,
// so messages already posted to it are still delivered.
bool Runtime::frameNavigationStarting(const std::wstring& uri) {
  return state_->now<bool>([s = state_, uri] {
    auto args = ComPtr<NavigationArgs>::adopt(new NavigationArgs(uri));
    s->raise([&] {
      if (s->onFrameNavigation) s->onFrameNavigation->Invoke(s->view.get(), args.get());
    });
    return args->cancel != FALSE;
  });
}

// Returns whether the host marked the request as handled; false also when no handler is
// registered.
bool Runtime::newWindowRequested(const std::wstring& uri, bool userInitiated) {
  return state_->now<bool>([s = state_, uri, userInitiated] {
    auto args = ComPtr<NewWindowArgs>::adopt(new NewWindowArgs(uri, userInitiated));
    s->raise([&] {
      if (s->onNewWindow) s->onNewWindow->Invoke(s->view.get(), args.get());
    });
    return args->handled != FALSE;
  });
}

// Returns once the handler has run. The bool is there only because now() passes the function's
// result to the promise and so needs a value.
void Runtime::processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  state_->now<bool>([s = state_, kind] {
    auto args = ComPtr<ProcessFailedArgs>::adopt(new ProcessFailedArgs(kind));
    s->raise([&] {
      if (s->onProcessFailed) s->onProcessFailed->Invoke(s->view.get(), args.get());
    });
    return true;
  });
}

Served Runtime::request(const std::wstring& uri, const std::wstring& method,
                        const std::wstring& range) {
  Request r{uri, method, {}};
  // An empty range means no Range header at all, which the handler can tell from an empty one.
  if (!range.empty()) r.headers[L"Range"] = range;
  return request(r);
}

// Takes a request through the runtime's checks, then the host's handler, then reads the response.
// A request stopped by the origin check or by the filters returns early with raised left unset, so
// a test can tell it from one the host was asked about.
Served Runtime::request(const Request& r) {
  Served out;
  bool custom = false;
  {
    std::lock_guard lock(state_->mu);
    for (const auto& scheme : state_->schemes) custom = custom || r.uri.starts_with(scheme + L":");
    // A request with an Origin header to a custom scheme is made only when its origin is
    // allowed; otherwise it fails without the event.
    auto origin = r.headers.find(L"Origin");
    // Web URIs and requests without an Origin header skip this check. With no allowed origins
    // registered, a custom-scheme request that has the header is refused.
    if (custom && origin != r.headers.end()) {
      bool allowed = false;
      for (const auto& o : state_->seen.allowedOrigins)
        allowed = allowed || matches(o, origin->second);
      if (!allowed) {
        state_->seen.refused.push_back(narrow(r.uri));
        return out;
      }
    }
    // Only what a filter names reaches the window.
    bool filtered = false;
    // One matching pattern is enough; with no filter added, nothing gets through.
    for (const auto& f : state_->seen.filters) filtered = filtered || matches(f, r.uri);
    if (!filtered) return out;
  }
  // The lock was released at the end of the block above. Holding it here would deadlock as soon as
  // the handler did something that is recorded, because this thread waits for that handler.
  auto response = state_->now<ComPtr<ICoreWebView2WebResourceResponse>>([s = state_, r] {
    auto req =
        ComPtr<ICoreWebView2WebResourceRequest>::adopt(new Request_(r.uri, r.method, r.headers));
    auto args = ComPtr<ResourceArgs>::adopt(new ResourceArgs(req, r.context));
    s->raise([&] {
      if (s->onResource) s->onResource->Invoke(s->view.get(), args.get());
    });
    return args->response;
  });
  // Set even when no handler is registered or it gave no response: the request did reach the point
  // where the event is raised.
  out.raised = true;
  if (!response) return out;
  // The runtime reads the body off the window's thread.
  auto* resp = static_cast<Response*>(response.get());
  // The cast relies on the response having been made by this fake's own environment. An object of
  // another class put by the handler would be misread.
  out.status = resp->status;
  out.reason = narrow(resp->reason);
  out.headers = narrow(resp->headers);
  // A 206 counts as partial only for http and https; on a custom scheme the same status leaves
  // this false.
  out.partial = out.status == 206 && webScheme(r.uri);
  if (resp->content) {
    char buf[4096];
    ULONG got = 0;
    // At the end of a stream Read may still report success, so the byte count is what ends the
    // loop. A body of 5000 bytes can arrive as 4096, then 904, then 0.
    while (SUCCEEDED(resp->content->Read(buf, sizeof buf, &got)) && got > 0)
      out.body.append(buf, got);
  }
  return out;
}

// Delivers a message from the page to the host and returns once the handler has run. Neither the
// source nor the IsWebMessageEnabled setting is checked here, so the host's handler sees the
// message in any case.
void Runtime::message(const std::wstring& source, const std::wstring& text) {
  state_->now<bool>([s = state_, source, text] {
    auto args =
        ComPtr<ICoreWebView2WebMessageReceivedEventArgs>::adopt(new MessageArgs(source, text));
    s->raise([&] {
      if (s->onMessage) s->onMessage->Invoke(s->view.get(), args.get());
    });
    return true;
  });
}

}  // namespace qv::shell::webview2::fake

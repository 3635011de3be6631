/*
 * Builds the COM objects a WebView2 host hands to the runtime, and converts the strings that pass
 * between them. environmentOptions makes one registration per custom scheme, all with the same
 * allowed origins, and stores them in an options object whose getters the runtime then reads.
 * bodyStream wraps an AssetResponse as a read-only IStream, so the bytes are fetched piece by
 * piece as Read asks for them. Strings and arrays given out through COM are allocated with
 * CoTaskMemAlloc and belong to the receiver, which frees them with CoTaskMemFree.
 */
#include "shell/webview2/objects.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace qv::shell::webview2 {

// Converts in two calls, the first only measuring. The length is passed explicitly, so no
// terminator is counted and n is the exact size: the two UTF-8 bytes of "é" give n = 1. Empty
// input returns early because the API treats a zero length as an error.
std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The reverse of wide, measured the same way: the single UTF-16 unit of "é" gives n = 2 bytes.
std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// Takes ownership of a string the callee allocated: it is copied as UTF-8 and then freed, so s
// must not be used afterwards. Null gives an empty string.
std::string taken(LPWSTR s) {
  if (!s) return {};
  std::string out = narrow(s);
  CoTaskMemFree(s);
  return out;
}

// The extra element holds the terminator: a two-character string takes 3 * 2 = 6 bytes. An empty
// string still gets an allocation, so a null result means only that memory ran out.
LPWSTR handOut(std::wstring_view s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (!p) return nullptr;
  std::copy(s.begin(), s.end(), p);
  p[s.size()] = L'\0';
  return p;
}

namespace {

class SchemeRegistration final : public Unknown<ICoreWebView2CustomSchemeRegistration> {
 public:
  SchemeRegistration(std::wstring name, std::vector<std::wstring> origins)
      : Unknown({IID_ICoreWebView2CustomSchemeRegistration}),
        name_(std::move(name)),
        origins_(std::move(origins)) {}
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* out) override {
    *out = handOut(name_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* out) override {
    *out = secure_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL v) override {
    secure_ = v;
    return S_OK;
  }
  // The runtime refuses every request with an Origin header (module scripts, crossorigin style
  // sheets, fonts, fetch) whose origin is not listed, the scheme's own included.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** out) override {
    if (!count || !out) return E_POINTER;
    *count = 0;
    *out = nullptr;
    // No origins is a valid answer: success with a count of 0 and a null list.
    if (origins_.empty()) return S_OK;
    // The array and each string in it are separate allocations, and the receiver has to free them
    // all.
    auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < origins_.size(); ++i) {
      list[i] = handOut(origins_[i]);
      // Undo a partial list: if the string at index 2 fails, those at 1 and 0 are freed, then the
      // array. The outputs still hold 0 and null, so the caller has nothing to release.
      if (!list[i]) {
        while (i > 0) CoTaskMemFree(list[--i]);
        CoTaskMemFree(list);
        return E_OUTOFMEMORY;
      }
    }
    *count = static_cast<UINT32>(origins_.size());
    *out = list;
    return S_OK;
  }
  // Replaces the whole list. Null entries are skipped, so fewer origins than count may be kept.
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* list) override {
    if (count && !list) return E_POINTER;
    origins_.clear();
    for (UINT32 i = 0; i < count; ++i)
      if (list[i]) origins_.emplace_back(list[i]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* out) override {
    *out = authority_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL v) override {
    authority_ = v;
    return S_OK;
  }

 private:
  std::wstring name_;
  std::vector<std::wstring> origins_;
  // environmentOptions never calls the setters, so these defaults are what the runtime reads: a
  // secure scheme whose addresses have a host part.
  BOOL secure_ = TRUE, authority_ = TRUE;
};

// Options and Options4 in one object, as the runtime's loader queries them.
class Options final : public ICoreWebView2EnvironmentOptions,
                      public ICoreWebView2EnvironmentOptions4 {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // Both bases derive from IUnknown, so IUnknown must always be answered through the same one:
    // COM compares those pointers to tell whether two interfaces belong to one object.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions))
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4))
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // One counter serves both interfaces, so the object lives until the last reference through
  // either is released.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override {
    return text(args_, v);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override {
    // Null is stored as empty, since a std::wstring cannot be assigned from a null pointer.
    args_ = v ? v : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return text(language_, v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override {
    language_ = v ? v : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override {
    return text(target_, v);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override {
    target_ = v ? v : L"";
    return S_OK;
  }
  // Always off: the setter accepts a value but does not store it.
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** out) override {
    *count = 0;
    *out = nullptr;
    if (schemes_.empty()) return S_OK;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    // Each entry carries a reference for the receiver, which releases the entries and frees the
    // array.
    for (std::size_t i = 0; i < schemes_.size(); ++i) list[i] = schemes_[i].share();
    *count = static_cast<UINT32>(schemes_.size());
    *out = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** list) override {
    schemes_.clear();
    for (UINT32 i = 0; i < count; ++i)
      schemes_.push_back(ComPtr<ICoreWebView2CustomSchemeRegistration>(list[i]));
    return S_OK;
  }

 private:
  static HRESULT text(const std::wstring& s, LPWSTR* out) {
    *out = handOut(s);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  std::atomic<ULONG> refs_{1};
  std::wstring args_, language_;
  // What the SDK's own options class says by default for the SDK that scripts/setup-windows
  // pins (1.0.3719.77): the runtime version it was made against.
  std::wstring target_ = L"144.0.3719.77";
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

class BodyStream final : public IStream {
 public:
  explicit BodyStream(AssetResponse r) : r_(std::move(r)) {
    // The marshaler is aggregated with this stream as its outer object, so references taken on its
    // IMarshal count on the stream. If creation fails, ftm_ stays empty and a query for IMarshal
    // ends in E_NOINTERFACE.
    CoCreateFreeThreadedMarshaler(this, ftm_.put());
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStream) ||
        IsEqualIID(riid, IID_ISequentialStream)) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    // Free-threaded: the runtime may read it on any thread, without a proxy to the UI thread.
    if (IsEqualIID(riid, IID_IMarshal) && ftm_) return ftm_->QueryInterface(riid, out);
    // IAgileObject is a marker without methods of its own, so the IStream pointer can stand for
    // it.
    if (IsEqualIID(riid, IID_IAgileObject)) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // Loops because the source may return less than was asked. With length 10, pos_ 6 and n 8, want
  // is min(8, 4) = 4; after those bytes pos_ is 10 and the result is S_FALSE with 4 read. The lock
  // is held while the source runs, so reads of one stream never overlap.
  HRESULT STDMETHODCALLTYPE Read(void* buf, ULONG n, ULONG* got) override {
    std::lock_guard lock(mu_);
    ULONG done = 0;
    while (done < n && pos_ < r_.length && r_.read) {
      // Compared in 64 bits, so a remainder above 4 GiB is not cut before the minimum is taken.
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, r_.length - pos_));
      auto part = r_.read(pos_, want);
      if (!part) return STG_E_READFAULT;
      // An empty part ends the read early; without this the loop would never advance.
      if (part->empty()) break;
      // A source that returns more than was asked must not write past the caller's buffer.
      std::size_t take = std::min(part->size(), want);
      std::memcpy(static_cast<char*>(buf) + done, part->data(), take);
      done += static_cast<ULONG>(take);
      pos_ += take;
    }
    if (got) *got = done;
    return done < n ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
    return STG_E_ACCESSDENIED;
  }
  // With length 10, moving -4 from the end sets pos_ to 6. A position before the start is refused
  // and leaves pos_ as it was; one past the end is accepted, and Read then returns no bytes.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
    std::lock_guard lock(mu_);
    std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                        : origin == STREAM_SEEK_CUR ? static_cast<std::int64_t>(pos_)
                        : origin == STREAM_SEEK_END ? static_cast<std::int64_t>(r_.length)
                                                    : -1;
    if (base < 0) return STG_E_INVALIDFUNCTION;
    std::int64_t to = base + move.QuadPart;
    if (to < 0) return STG_E_INVALIDFUNCTION;
    pos_ = static_cast<std::uint64_t>(to);
    if (now) now->QuadPart = pos_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  // Needs no lock, as the length does not change after construction. The name stays null whatever
  // the flag says, so the caller has none to free.
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* st, DWORD) override {
    if (!st) return STG_E_INVALIDPOINTER;
    *st = STATSTG{};
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = r_.length;
    st->grfMode = STGM_READ;
    return S_OK;
  }
  // The copy starts at the same position, then moves independently under its own mutex. Its
  // initial count of 1 passes to the caller.
  HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
    std::lock_guard lock(mu_);
    auto* c = new BodyStream(r_);
    c->pos_ = pos_;
    *out = c;
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  ComPtr<IUnknown> ftm_;
  std::mutex mu_;  // guards pos_ (reads may come from several threads)
  AssetResponse r_;
  std::uint64_t pos_ = 0;
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> environmentOptions(
    const std::vector<std::wstring>& schemes, const std::vector<std::wstring>& origins) {
  auto options = ComPtr<Options>::adopt(new Options);
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> regs;
  // The setter wants a plain array of pointers, so raw mirrors regs, which keeps the objects alive
  // until the call has returned.
  std::vector<ICoreWebView2CustomSchemeRegistration*> raw;
  for (const auto& s : schemes) {
    regs.push_back(
        ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(new SchemeRegistration(s, origins)));
    raw.push_back(regs.back().get());
  }
  options->SetCustomSchemeRegistrations(static_cast<UINT32>(raw.size()), raw.data());
  return ComPtr<ICoreWebView2EnvironmentOptions>(
      static_cast<ICoreWebView2EnvironmentOptions*>(options.get()));
}

// The stream starts with a count of 1, which adopt takes over without adding another; an extra
// reference would keep it from ever being deleted.
ComPtr<IStream> bodyStream(AssetResponse response) {
  return ComPtr<IStream>::adopt(new BodyStream(std::move(response)));
}

}  // namespace qv::shell::webview2

#pragma once

// The little COM the window needs without WRL (MinGW has none): an owning pointer, reference
// counting, and event and completion handlers made from a lambda. The test double uses them too.

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::shell::webview2 {

// Owns one reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to p.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Adopts a reference the caller owned.
  static ComPtr adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: releases what is held first.
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // A new reference for the caller (an out parameter of our own objects).
  T* share() const {
    if (p_) p_->AddRef();
    return p_;
  }
  template <class U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// IUnknown for an object of one interface I (and the interfaces it derives from, named by the
// IIDs given). Starts with one reference, which ComPtr::adopt takes.
template <class I>
class Unknown : public I {
 public:
  explicit Unknown(std::initializer_list<IID> iids) : iids_(iids) {}
  virtual ~Unknown() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<I*>(this);
    } else {
      for (const IID& id : iids_)
        if (IsEqualIID(riid, id)) *out = static_cast<I*>(this);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::vector<IID> iids_;
};

template <class I, class Invoke = decltype(&I::Invoke)>
class Handler;

// A completion or event handler whose Invoke calls a function.
template <class I, class C, class... A>
class Handler<I, HRESULT (C::*)(A...)> final : public Unknown<I> {
 public:
  Handler(const IID& iid, std::function<HRESULT(A...)> fn)
      : Unknown<I>({iid}), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return fn_ ? fn_(a...) : S_OK; }

 private:
  std::function<HRESULT(A...)> fn_;
};

template <class I, class F>
ComPtr<I> handler(const IID& iid, F&& fn) {
  return ComPtr<I>::adopt(new Handler<I>(iid, std::forward<F>(fn)));
}

// UTF-8 and UTF-16 (the window's texts and WebView2's strings).
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// A string WebView2 handed over (CoTaskMemAlloc'd): its UTF-8, freed.
std::string taken(LPWSTR s);
// A copy the caller frees with CoTaskMemFree (WebView2's get_ methods).
LPWSTR handOut(std::wstring_view s);

}  // namespace qv::shell::webview2

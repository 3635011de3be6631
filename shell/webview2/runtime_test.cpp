// The loader's side of the WebView2 runtime, under Wine: registry keys laid out as Edge Update
// keeps them (under a key of the test's own), version folders with a stand-in client DLL, and
// the environment's start handed to that DLL with our arguments.

#include "shell/webview2/runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "shell/webview2/evergreen.h"

namespace qv::shell::webview2 {
namespace {

namespace fs = std::filesystem;

std::string narrowForTest(const std::wstring& w) {
  return std::string(w.begin(), w.end());  // versions: ASCII
}

// A registry key under HKCU\Software that goes with the test.
class TestKey {
 public:
  TestKey() { path_ = L"Software\\QvLauncherTest\\" + std::to_wstring(std::random_device{}()); }
  ~TestKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()); }
  // A subkey with REG_SZ values.
  std::wstring set(const std::wstring& sub,
                   const std::vector<std::pair<std::wstring, std::wstring>>& values) const {
    std::wstring p = path_ + L"\\" + sub;
    HKEY k = nullptr;
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, p.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                                nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, value] : values)
      ::RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(k);
    return p;
  }

 private:
  std::wstring path_;
};

class Scratch {
 public:
  Scratch() {
    path_ = fs::temp_directory_path() / ("qv-webview2-" + std::to_string(std::random_device{}()));
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // A runtime's version folder holding the stand-in client; its path.
  fs::path runtime(const fs::path& application, const std::wstring& version) const {
    fs::path dll = path_ / application / version / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    fs::create_directories(dll.parent_path());
    fs::copy_file(FAKE_CLIENT, dll, fs::copy_options::overwrite_existing);
    return dll;
  }

 private:
  fs::path path_;
};

TEST(EvergreenRuntime, TakesTheFirstKeyWhoseVersionFolderHasTheClient) {
  TestKey reg;
  Scratch s;
  fs::path app = s.path() / "Application";
  fs::path client = s.runtime("Application", L"120.0.2210.91");
  s.runtime("Fallback", L"121.0.1.2");
  struct Case {
    const char* what;
    std::vector<std::pair<std::wstring, std::wstring>> values;
    fs::path fallback;
    std::wstring version;  // empty: no runtime there
  };
  const Case cases[] = {
      {"a version and its location",
       {{L"pv", L"120.0.2210.91"}, {L"location", app}},
       {},
       L"120.0.2210.91"},
      {"no location: the documented folder",
       {{L"pv", L"121.0.1.2"}},
       s.path() / "Fallback",
       L"121.0.1.2"},
      {"what an uninstall leaves", {{L"pv", L"0.0.0.0"}, {L"location", app}}, {}, L""},
      {"no version", {{L"location", app}}, {}, L""},
      {"a version whose folder is gone", {{L"pv", L"119.0.1.1"}, {L"location", app}}, {}, L""},
      {"a version that is a path",
       {{L"pv", L"..\\Application\\120.0.2210.91"}, {L"location", app}},
       {},
       L""},
      {"a relative location", {{L"pv", L"120.0.2210.91"}, {L"location", L"Application"}}, {}, L""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::wstring key = reg.set(L"k" + std::to_wstring(n++), c.values);
    auto found = findRuntime({{HKEY_CURRENT_USER, 0, key, c.fallback}});
    EXPECT_EQ(found ? found->version : L"", c.version) << c.what;
    if (found && c.version == L"120.0.2210.91") {
      EXPECT_EQ(found->client, client) << c.what;
    }
  }

  // Keys are tried in order; one without a usable runtime does not stop the search.
  std::wstring none = reg.set(L"none", {{L"pv", L"0.0.0.0"}});
  std::wstring user = reg.set(L"user", {{L"pv", L"120.0.2210.91"}, {L"location", app}});
  auto found = findRuntime({{HKEY_CURRENT_USER, 0, L"Software\\QvLauncherTest\\absent", {}},
                            {HKEY_CURRENT_USER, 0, none, {}},
                            {HKEY_CURRENT_USER, 0, user, {}}});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->client, client);
  EXPECT_FALSE(findRuntime({}));
}

// The loader's own key names the version folder; a runtime too old for the page's scheme is
// passed over for a newer one, and found only when there is no other (the caller refuses it).
TEST(EvergreenRuntime, ReadsTheLoadersKeyAndPrefersARuntimeThatRegistersSchemes) {
  TestKey reg;
  Scratch s;
  fs::path app = s.path() / "Application";
  fs::path current = s.runtime("Application", L"144.0.3719.77");
  fs::path old = s.runtime("Application", L"109.0.1518.78");
  std::wstring state = reg.set(L"state", {{L"EBWebView", (app / L"144.0.3719.77").wstring()}});
  std::wstring slash = reg.set(L"slash", {{L"EBWebView", (app / L"144.0.3719.77\\").wstring()}});
  std::wstring gone = reg.set(L"gone", {{L"EBWebView", (app / L"145.0.1.1").wstring()}});
  std::wstring relative = reg.set(L"relative", {{L"EBWebView", L"Application\\144.0.3719.77"}});
  std::wstring oldClients = reg.set(L"old", {{L"pv", L"109.0.1518.78"}, {L"location", app}});
  auto key = [](const std::wstring& path, bool clientState) {
    return RuntimeKey{HKEY_CURRENT_USER, 0, path, {}, clientState};
  };
  auto found = findRuntime({key(state, true)});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, L"144.0.3719.77");
  EXPECT_EQ(found->client, current);
  found = findRuntime({key(slash, true)});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->client, current);
  EXPECT_FALSE(findRuntime({key(gone, true), key(relative, true)}));
  found = findRuntime({key(oldClients, false), key(gone, true), key(state, true)});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, L"144.0.3719.77");
  found = findRuntime({key(oldClients, false)});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->client, old);
  EXPECT_FALSE(supportsCustomSchemes(found->version));

  struct Version {
    const wchar_t* v;
    bool schemes;
  };
  for (const Version& v : {Version{L"110.0.1587.40", true}, Version{L"144.0.3719.77", true},
                           Version{L"109.0.1518.78", false}, Version{L"110.0.1586.99", false},
                           Version{L"144.0.3719", false}, Version{L"1.2.3.4.5", false},
                           Version{L"", false}, Version{L"144.0.x.77", false}})
    EXPECT_EQ(supportsCustomSchemes(v.v), v.schemes) << narrowForTest(v.v);
}

// Counts its calls and keeps the result it was given.
class Completed : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown ||
        iid == IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT r, ICoreWebView2Environment* env) override {
    ++calls;
    result = r;
    environment = env;
    return S_OK;
  }
  ULONG refs = 1;
  int calls = 0;
  HRESULT result = S_OK;
  ICoreWebView2Environment* environment = nullptr;
};

struct ClientCall {
  int calls = 0;
  bool checkRunningInstance = false;
  int runtimeType = -1;
  const wchar_t* folder = nullptr;
  IUnknown* options = nullptr;
};

ClientCall lastCall(const fs::path& client) {
  ClientCall c;
  HMODULE m = ::GetModuleHandleW(client.c_str());
  if (!m) return c;
  using Fn = void (*)(int*, bool*, int*, const wchar_t**, IUnknown**);
  auto fn =
      reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m, "FakeClientLastCall")));
  if (fn) fn(&c.calls, &c.checkRunningInstance, &c.runtimeType, &c.folder, &c.options);
  return c;
}

TEST(EvergreenRuntime, CreatesTheEnvironmentThroughTheRuntimesClient) {
  Scratch s;
  fs::path client = s.runtime("Application", L"120.0.2210.91");
  // The options object is only passed on; the stand-in never calls it.
  int optionsStandIn = 0;
  auto* options = reinterpret_cast<ICoreWebView2EnvironmentOptions*>(&optionsStandIn);
  Completed done;
  EXPECT_EQ(createEnvironmentFrom(client, L"C:\\users\\p\\QvLauncher-a\\webview", options, &done),
            S_OK);
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(done.result, E_NOTIMPL);  // what the stand-in answers
  ClientCall c = lastCall(client);
  EXPECT_EQ(c.calls, 1);
  EXPECT_TRUE(c.checkRunningInstance);
  EXPECT_EQ(c.runtimeType, 0);  // an installed runtime
  ASSERT_NE(c.folder, nullptr);
  EXPECT_EQ(std::wstring(c.folder), L"C:\\users\\p\\QvLauncher-a\\webview");
  EXPECT_EQ(c.options, reinterpret_cast<IUnknown*>(&optionsStandIn));

  // No folder: the runtime's default, as the loader passes it.
  EXPECT_EQ(createEnvironmentFrom(client, L"", nullptr, &done), S_OK);
  c = lastCall(client);
  EXPECT_EQ(c.calls, 2);
  EXPECT_EQ(c.folder, nullptr);
  EXPECT_EQ(c.options, nullptr);
  EXPECT_EQ(done.calls, 2);
}

TEST(EvergreenRuntime, AClientThatCannotBeUsedIsAnError) {
  Scratch s;
  Completed done;
  EXPECT_EQ(createEnvironmentFrom(s.path() / "absent.dll", L"", nullptr, &done),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  // A DLL without the entry: any system DLL will do.
  wchar_t system[MAX_PATH];
  ::GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(createEnvironmentFrom(fs::path(system) / L"version.dll", L"", nullptr, &done),
            HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(createEnvironmentFrom(s.path(), L"", nullptr, nullptr), E_POINTER);
  EXPECT_EQ(done.calls, 0);
}

// Wine has no WebView2 runtime: no version, and creating the environment fails without calling
// back, as on a Windows 10 that never got the runtime.
TEST(EvergreenRuntime, NoneInstalledUnderWine) {
  if (!::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "a real Windows: whether a runtime is installed is not the test's to know";
  EXPECT_EQ(installedRuntimeVersion(), L"");
  Completed done;
  EXPECT_EQ(createInstalledEnvironment(L"", nullptr, &done),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(done.calls, 0);
}

}  // namespace
}  // namespace qv::shell::webview2

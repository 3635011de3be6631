// A stand-in for the runtime's EmbeddedBrowserWebView.dll: it exports the entry the loader
// calls, keeps what it was given for the test to read back, and answers the completion handler
// at once with a result the test recognises. No browser behind it.

#include <windows.h>

#include <WebView2.h>

namespace {

struct Call {
  int calls = 0;
  bool checkRunningInstance = false;
  int runtimeType = -1;
  wchar_t userDataFolder[MAX_PATH] = {};
  bool userDataFolderNull = false;
  IUnknown* options = nullptr;
};
Call last;

}  // namespace

// What the environment's completion gets: not an environment, a recognisable failure.
extern "C" __declspec(dllexport) HRESULT FakeClientAnswer() {
  return E_NOTIMPL;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  ++last.calls;
  last.checkRunningInstance = checkRunningInstance;
  last.runtimeType = runtimeType;
  last.userDataFolderNull = userDataFolder == nullptr;
  last.userDataFolder[0] = 0;
  if (userDataFolder) lstrcpynW(last.userDataFolder, userDataFolder, MAX_PATH);
  last.options = options;
  if (done) done->Invoke(FakeClientAnswer(), nullptr);
  return S_OK;
}

extern "C" __declspec(dllexport) void FakeClientLastCall(int* calls, bool* checkRunningInstance,
                                                         int* runtimeType, const wchar_t** folder,
                                                         IUnknown** options) {
  *calls = last.calls;
  *checkRunningInstance = last.checkRunningInstance;
  *runtimeType = last.runtimeType;
  *folder = last.userDataFolderNull ? nullptr : last.userDataFolder;
  *options = last.options;
}

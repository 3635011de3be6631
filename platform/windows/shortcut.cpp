// Shell links (.lnk) through COM: IShellLinkW for target and icon, IPersistFile to load and
// save in place; known folders for where they live; SHChangeNotify for the icon refresh.

#include "platform/shortcut.h"
#include "platform/windows/win.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include <cstdlib>

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

// {0139D44E-6AFE-49F2-8690-3DAFCAE6FFE8}
constexpr GUID kCommonPrograms = {
    0x0139D44E, 0x6AFE, 0x49F2, {0x86, 0x90, 0x3D, 0xAF, 0xCA, 0xE6, 0xFF, 0xE8}};

fs::path known(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p)) && p) out = p;
  CoTaskMemFree(p);
  return out;
}

class ShellLink final : public Link {
 public:
  explicit ShellLink(IShellLinkW* link) : link_(link) {}
  std::string target() override {
    wchar_t buf[MAX_PATH] = {};
    if (FAILED(link_->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH))) return {};
    return win::utf8(buf);
  }
  bool setTarget(const std::string& path) override {
    return SUCCEEDED(link_->SetPath(win::wide(path).c_str()));
  }
  std::string tryTarget() override { return {}; }
  bool setTryTarget(const std::string&) override { return false; }
  std::pair<std::string, int> icon() override {
    wchar_t buf[MAX_PATH] = {};
    int index = 0;
    if (FAILED(link_->GetIconLocation(buf, MAX_PATH, &index))) return {{}, 0};
    return {win::utf8(buf), index};
  }
  bool setIcon(const std::string& path, int index) override {
    return SUCCEEDED(link_->SetIconLocation(win::wide(path).c_str(), index));
  }

 private:
  IShellLinkW* link_;
};

}  // namespace

std::string_view linkExtension() {
  return ".lnk";
}

bool editLink(const fs::path& file, const std::function<bool(Link&)>& edit) {
  // COM is per thread; this function does not return before it is done with the link, so the
  // work stays on the calling thread throughout.
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool owns = SUCCEEDED(init);  // S_FALSE too: already initialised in this mode
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) return false;
  struct Uninit {
    bool owns;
    ~Uninit() {
      if (owns) CoUninitialize();
    }
  } uninit{owns};

  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return false;
  IPersistFile* file_ = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file_)))) {
    link->Release();
    return false;
  }
  struct Release {
    IShellLinkW* l;
    IPersistFile* f;
    ~Release() {
      f->Release();
      l->Release();
    }
  } release{link, file_};

  std::wstring path = file.wstring();
  if (FAILED(file_->Load(path.c_str(), 0))) return false;
  ShellLink l(link);
  if (!edit(l)) return false;
  return SUCCEEDED(file_->Save(path.c_str(), TRUE));
}

std::vector<fs::path> shortcutFolders() {
  std::vector<fs::path> out;
  const KNOWNFOLDERID* ids[] = {&FOLDERID_Desktop, &FOLDERID_PublicDesktop, &FOLDERID_Programs,
                                &kCommonPrograms};
  for (const KNOWNFOLDERID* id : ids)
    if (fs::path p = known(*id); !p.empty()) out.push_back(p);
  // Pinned taskbar and Start items, only when APPDATA says where.
  if (const wchar_t* appdata = _wgetenv(L"APPDATA"); appdata && *appdata)
    out.push_back(fs::path(appdata) / L"Microsoft\\Internet Explorer\\Quick Launch\\User Pinned");
  return out;
}

void notifyIconsChanged() {
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

}  // namespace qv::platform

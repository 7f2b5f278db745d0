// The application entry on Windows: "ZENT Share File.lnk" in the user's
// Start menu, made through the shell's link object, with the
// AppUserModelID in the link's property store.

#include <windows.h>
// After windows.h: the shell's and the property system's types.
#include <shlobj.h>
#include <shobjidl.h>

// After the types: the folder and property identifiers.
#include <knownfolders.h>
#include <propkey.h>

#include <optional>
#include <string>

#include "base/fs.h"
#include "base/utf16.h"
#include "winregistry/app_entry.h"
#include "winregistry/shell_link.h"
#include "winregistry/win32.h"

namespace winregistry {
namespace {

// COM for the span of one operation on this thread (the tray's action loop
// or the main thread); a thread already in COM keeps its own state.
class ComScope {
 public:
    ComScope() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope() {
        if (initialized_) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

 private:
    bool initialized_;
};

// Releases the interface it holds.
template <typename T>
class Com {
 public:
    Com() = default;
    ~Com() {
        if (p_ != nullptr) p_->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T* operator->() const { return p_; }
    T** Out() { return &p_; }
    void** OutVoid() { return reinterpret_cast<void**>(&p_); }

 private:
    T* p_ = nullptr;
};

base::Error hresultError(HRESULT hr) { return WindowsError(static_cast<std::uint32_t>(hr)); }

// The shortcut's place in the user's Start menu.
base::Result<std::wstring> shortcutPath() {
    PWSTR folder = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_Programs, KF_FLAG_CREATE, nullptr, &folder);
    if (FAILED(hr)) return std::unexpected(hresultError(hr));
    std::wstring path = std::wstring(folder) + L"\\ZENT Share File.lnk";
    CoTaskMemFree(folder);
    return path;
}

// The link object, loaded from the shortcut when there is one.
struct Link {
    Com<IShellLinkW> shell;
    Com<IPersistFile> file;
    Com<IPropertyStore> properties;
};

HRESULT newLink(Link& link) {
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  link.shell.OutVoid());
    if (SUCCEEDED(hr)) hr = link.shell->QueryInterface(IID_IPersistFile, link.file.OutVoid());
    if (SUCCEEDED(hr)) {
        hr = link.shell->QueryInterface(IID_IPropertyStore, link.properties.OutVoid());
    }
    return hr;
}

}  // namespace

void AdoptAppUserModelID() {
    (void)SetCurrentProcessExplicitAppUserModelID(base::Widen(kAppUserModelID).c_str());
}

base::Status InstallAppEntry(std::string_view exePath) {
    ComScope com;
    auto path = shortcutPath();
    if (!path) return base::Fail("failed to create application entry", path.error());
    auto fail = [&](HRESULT hr) {
        return base::Fail("failed to create application entry " + base::Narrow(*path),
                          hresultError(hr));
    };
    Link link;
    if (HRESULT hr = newLink(link); FAILED(hr)) return fail(hr);
    const std::wstring exe = base::Widen(exePath);
    const std::wstring folder = exe.substr(0, exe.find_last_of(L"\\/"));
    link.shell->SetPath(exe.c_str());
    link.shell->SetWorkingDirectory(folder.c_str());
    link.shell->SetDescription(
        L"Share files and folders with the phones and computers of your network");
    // The value points at our own string (nothing for PropVariantClear to
    // free), which SetValue copies.
    std::wstring appId = base::Widen(kAppUserModelID);
    PROPVARIANT id;
    PropVariantInit(&id);
    id.vt = VT_LPWSTR;
    id.pwszVal = appId.data();
    HRESULT hr = link.properties->SetValue(PKEY_AppUserModel_ID, id);
    if (SUCCEEDED(hr)) hr = link.properties->Commit();
    if (SUCCEEDED(hr)) hr = link.file->Save(path->c_str(), TRUE);
    if (FAILED(hr)) return fail(hr);
    // A shell that saved the link without its property store: the
    // identifier goes into the file by hand.
    const std::string file = base::Narrow(*path);
    auto saved = base::fs::ReadFile(file);
    if (!saved) return base::Fail("failed to create application entry " + file, saved.error());
    if (ShellLinkAppId(*saved) == kAppUserModelID) return {};
    auto withId = WithShellLinkAppId(*saved, kAppUserModelID);
    if (!withId)
        return base::Fail("failed to create application entry " + file,
                          base::Error("the shell wrote an unreadable link"));
    if (auto written = base::fs::WriteFileAtomic(file, *withId); !written) {
        return base::Fail("failed to create application entry " + file, written.error());
    }
    return {};
}

void RemoveAppEntry() {
    if (auto path = shortcutPath()) DeleteFileW(path->c_str());
}

bool IsAppEntryInstalled(std::string_view exePath) {
    ComScope com;
    auto path = shortcutPath();
    Link link;
    if (!path || FAILED(newLink(link)) || FAILED(link.file->Load(path->c_str(), STGM_READ))) {
        return false;
    }
    std::wstring target(32768, L'\0');
    if (link.shell->GetPath(target.data(), static_cast<int>(target.size()), nullptr,
                            SLGP_RAWPATH) != S_OK) {
        return false;
    }
    target.resize(target.find(L'\0'));
    auto saved = base::fs::ReadFile(base::Narrow(*path));
    return saved && ShellLinkAppId(*saved) == kAppUserModelID && base::Narrow(target) == exePath;
}

}  // namespace winregistry

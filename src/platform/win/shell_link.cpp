// Shortcuts as the shell's own .lnk files (IShellLinkW saved through IPersistFile).
#include "platform/shell_link.hpp"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>

#include "platform/win/hresult.hpp"
#include "platform/win/wide.hpp"

namespace tavrel::platform {
namespace {

// COM for the calling thread while the call lasts; a thread already in an apartment keeps it.
class ComScope {
public:
    ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

Result<win::ComPtr<IShellLinkW>> make_link() {
    win::ComPtr<IShellLinkW> link;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void());
    if (FAILED(hr)) return error(win::hresult_text(hr));
    return link;
}

}  // namespace

// The Start menu's shortcut is the program's entry, and its icon is the executable's own.
std::optional<std::filesystem::path> menu_entries_folder(const std::filesystem::path&) { return std::nullopt; }
std::optional<std::filesystem::path> icon_theme_folder(const std::filesystem::path&) { return std::nullopt; }

Status save_shell_link(const std::filesystem::path& file, const ShellLink& shortcut) {
    ComScope com;
    if (!com.usable()) return error(win::hresult_text(com.result()));
    auto link = make_link();
    if (!link) return error(link.error());
    HRESULT hr = (*link)->SetPath(shortcut.target.c_str());
    if (SUCCEEDED(hr)) hr = (*link)->SetWorkingDirectory(shortcut.workdir.c_str());
    if (SUCCEEDED(hr)) hr = (*link)->SetDescription(win::wide(shortcut.description).c_str());
    win::ComPtr<IPersistFile> persist;
    if (SUCCEEDED(hr)) hr = (*link)->QueryInterface(IID_IPersistFile, persist.put_void());
    if (SUCCEEDED(hr)) hr = persist->Save(file.c_str(), TRUE);
    if (FAILED(hr)) return error(win::hresult_text(hr));
    return {};
}

Result<ShellLink> read_shell_link(const std::filesystem::path& file) {
    ComScope com;
    if (!com.usable()) return error(win::hresult_text(com.result()));
    auto link = make_link();
    if (!link) return error(link.error());
    win::ComPtr<IPersistFile> persist;
    HRESULT hr = (*link)->QueryInterface(IID_IPersistFile, persist.put_void());
    if (SUCCEEDED(hr)) hr = persist->Load(file.c_str(), STGM_READ);
    if (FAILED(hr)) return error(win::hresult_text(hr));
    ShellLink out;
    wchar_t buffer[32768];
    // Empty where the shortcut has nothing: the calls then leave the buffer as it was.
    buffer[0] = 0;
    if (SUCCEEDED((*link)->GetPath(buffer, 32768, nullptr, SLGP_RAWPATH))) out.target = std::filesystem::path(buffer);
    buffer[0] = 0;
    if (SUCCEEDED((*link)->GetWorkingDirectory(buffer, 32768))) out.workdir = std::filesystem::path(buffer);
    buffer[0] = 0;
    if (SUCCEEDED((*link)->GetDescription(buffer, 32768))) out.description = win::narrow(buffer);
    return out;
}

}  // namespace tavrel::platform

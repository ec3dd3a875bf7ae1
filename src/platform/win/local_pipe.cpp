#include "platform/local_pipe.hpp"

#include <windows.h>

#include "platform/win/hresult.hpp"
#include "platform/win/wide.hpp"

namespace tavrel::platform {
namespace {

// One client end of a named pipe, opened for blocking reads and writes.
class NamedPipe final : public LocalPipe {
public:
    explicit NamedPipe(win::Handle pipe) : pipe_(std::move(pipe)) {}

    PipeIo write_some(const char* data, size_t size) override {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        if (!::WriteFile(pipe_.get(), data, chunk, &written, nullptr)) return {0, static_cast<int>(::GetLastError())};
        return {written, 0};
    }

    PipeIo read_some(char* data, size_t size) override {
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        if (!::ReadFile(pipe_.get(), data, chunk, &got, nullptr)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return {0, 0};  // the end of the data
            if (code != ERROR_MORE_DATA) return {0, static_cast<int>(code)};
        }
        return {got, 0};
    }

    Result<uint32_t> bytes_available() override {
        DWORD waiting = 0;
        if (!::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &waiting, nullptr)) {
            DWORD code = ::GetLastError();
            // A server that disconnected us has ended the pipe as surely as one that closed it.
            if (code == ERROR_PIPE_NOT_CONNECTED) code = ERROR_BROKEN_PIPE;
            return error(win::hresult_text(HRESULT_FROM_WIN32(code)));
        }
        return static_cast<uint32_t>(waiting);
    }

private:
    win::Handle pipe_;
};

}  // namespace

std::unique_ptr<LocalPipe> open_local_pipe(std::string_view pipe_name) {
    if (!pipe_name.starts_with(PIPE_NAME_PREFIX)) return nullptr;
    const std::string_view name = pipe_name.substr(PIPE_NAME_PREFIX.size());
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return nullptr;
    // Anonymous impersonation only: the server learns nothing of us.
    win::Handle pipe(::CreateFileW(win::wide(pipe_name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
    if (!pipe) return nullptr;
    return std::make_unique<NamedPipe>(std::move(pipe));
}

}  // namespace tavrel::platform

// The Windows form of child_process.hpp: CreateProcessW with its standard streams on pipes. The
// output pipes are named pipes whose ends of ours are overlapped, so a read can wait against a
// deadline and stay pending for the next call; the child gets plain ends it inherits. A line
// the child's C runtime ends in text mode ("\r\n") reads as one ended by "\n".
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "platform/win/command_line.hpp"
#include "platform/win/wide.hpp"
#include "support/child_process.hpp"

namespace tavrel::test {
namespace {

using platform::win::wide;

// One output stream: our overlapped end, and at most one read in flight.
struct Reader {
    // Our read end, set by make_pipe; it stays INVALID_HANDLE_VALUE if the named pipe could not be
    // made, and the destructor closes it only when set.
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // A manual-reset event, created unsignaled, that the system signals when the overlapped read
    // completes; fill resets it before each new read so an old completion cannot pass for a new
    // one.
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // io and chunk belong to the read in flight: the system writes into them until it completes,
    // so they must not be reused or freed before then.
    OVERLAPPED io{};
    char chunk[4096];
    // True while a ReadFile has been issued but its result not yet collected; a fill that times
    // out leaves it set, and the next call waits on that same read instead of issuing a second.
    bool pending = false;
    // Once set, fill returns false at once without touching the pipe.
    bool ended = false;
    std::string buffer;

    // A read still in flight is cancelled and then waited for (TRUE), so the system has finished
    // with io and chunk before they are freed.
    ~Reader() {
        if (pending) {
            DWORD n = 0;
            ::CancelIoEx(pipe, &io);
            ::GetOverlappedResult(pipe, &io, &n, TRUE);
        }
        if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
        ::CloseHandle(event);
    }

    // Adds what arrives within `timeout` to the buffer; false at the deadline or at the end.
    bool fill(DWORD timeout) {
        if (ended) return false;
        DWORD n = 0;
        if (!pending) {
            ::ResetEvent(event);
            io = OVERLAPPED{};
            io.hEvent = event;
            // A read that completes at once still signals the event, so it is collected by the
            // same wait below; any other failure, such as a pipe whose writer is already gone,
            // ends the stream.
            if (::ReadFile(pipe, chunk, sizeof chunk, nullptr, &io) || ::GetLastError() == ERROR_IO_PENDING) {
                pending = true;
            } else {
                ended = true;
                return false;
            }
        }
        // On timeout `pending` stays true; a timeout of 0 only polls.
        if (::WaitForSingleObject(event, timeout) != WAIT_OBJECT_0) return false;
        pending = false;
        // A broken pipe: every writer has closed it.
        if (!::GetOverlappedResult(pipe, &io, &n, FALSE) && ::GetLastError() != ERROR_MORE_DATA) {
            ended = true;
            return false;
        }
        buffer.append(chunk, n);
        return true;
    }
};

// A pipe of our own name: our end overlapped, the child's end plain and inherited.
bool make_pipe(Reader& ours, HANDLE& theirs) {
    // The counter makes each name unique within the process and the process id across processes,
    // e.g. "-1234-1" for stdout and "-1234-2" for stderr of the first child.
    static std::atomic<int> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\tavrel-test-child-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++serial);
    // Inbound only, one instance, 64 KiB input buffer; FILE_FLAG_FIRST_PIPE_INSTANCE makes
    // creation fail if the name already exists.
    ours.pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
    if (ours.pipe == INVALID_HANDLE_VALUE) return false;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The child's end is opened as a client of the same name, without FILE_FLAG_OVERLAPPED, and
    // inheritable.
    theirs = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return theirs != INVALID_HANDLE_VALUE;
}

// Negative once the deadline has passed; callers clamp it or check it.
std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

}  // namespace

struct ChildProcess::Impl {
    PROCESS_INFORMATION process{};
    bool started = false;
    HANDLE input = INVALID_HANDLE_VALUE;
    Reader out, err;
    // Set only by wait once the exit code is read; later waits return it without asking the
    // system.
    std::optional<int> status;

    ~Impl() {
        if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
        if (started) {
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
        }
    }
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
    : impl_(std::make_unique<Impl>()) {
    // Names compare without regard to case, as the system's do.
    std::map<std::wstring, std::wstring> merged;
    // Upper-casing puts "Path" and "PATH" under one key, so a later entry replaces an earlier one.
    auto key = [](std::wstring name) {
        for (auto& c : name) c = static_cast<wchar_t>(std::towupper(c));
        return name;
    };
    // Keeps the last spelling seen for each key, so the child gets names as written rather than
    // upper-cased.
    std::map<std::wstring, std::wstring> spelled;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
            std::wstring entry(p);
            const auto eq = entry.find(L'=', 1);  // "=C:=..." entries begin with '='
            if (eq == std::wstring::npos) continue;
            merged[key(entry.substr(0, eq))] = entry.substr(eq + 1);
            spelled[key(entry.substr(0, eq))] = entry.substr(0, eq);
        }
        ::FreeEnvironmentStringsW(block);
    }
    // Entries in `env` override inherited ones of the same name in any case: {"path","x"} replaces
    // an inherited Path, and the child sees "path=x".
    for (const auto& [name, value] : env) {
        merged[key(wide(name))] = wide(value);
        spelled[key(wide(name))] = wide(name);
    }
    std::wstring block;
    // Each entry is "name=value\0", and one more '\0' ends the block; being a std::map, merged
    // emits entries sorted by upper-cased name.
    for (const auto& [k, value] : merged) block += spelled[k] + L"=" + value + L'\0';
    block += L'\0';

    std::wstring line;
    for (const auto& a : argv) line += (line.empty() ? L"" : L" ") + platform::win::quote_argument(wide(a));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = INVALID_HANDLE_VALUE, child_out = INVALID_HANDLE_VALUE, child_err = INVALID_HANDLE_VALUE;
    // CreatePipe with `inherit` makes both ends inheritable, so the next line clears the flag on
    // our write end; otherwise the child would hold it, and close_stdin would never give the child
    // end of file.
    if (!::CreatePipe(&child_in, &impl_->input, &inherit, 0)) std::abort();
    ::SetHandleInformation(impl_->input, HANDLE_FLAG_INHERIT, 0);
    if (!make_pipe(impl_->out, child_out) || !make_pipe(impl_->err, child_err)) std::abort();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = child_err;
    // With a program path given, CreateProcessW does not search PATH; argv.at(0) throws on an
    // empty argv.
    const std::wstring program = wide(argv.at(0));
    // On failure `started` stays false, yet the child ends below are still closed.
    impl_->started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &startup,
                                      &impl_->process) != FALSE;
    // Only the child holds its ends now, so our reads end when it does.
    ::CloseHandle(child_in);
    ::CloseHandle(child_out);
    ::CloseHandle(child_err);
}

// A running child whose exit was never seen is killed and given 10 s to exit before Impl closes
// its handles.
ChildProcess::~ChildProcess() {
    if (impl_->started && !impl_->status) {
        kill();
        wait(std::chrono::seconds(10));
    }
}

bool ChildProcess::started() const { return impl_->started; }
int ChildProcess::pid() const { return impl_->started ? static_cast<int>(impl_->process.dwProcessId) : -1; }

void ChildProcess::write_line(const std::string& line) {
    // Ends the line with "\n" alone; the write blocks until done, its result is ignored, and after
    // close_stdin nothing is written.
    const std::string text = line + "\n";
    DWORD written = 0;
    if (impl_->input != INVALID_HANDLE_VALUE)
        ::WriteFile(impl_->input, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void ChildProcess::close_stdin() {
    if (impl_->input != INVALID_HANDLE_VALUE) ::CloseHandle(impl_->input);
    impl_->input = INVALID_HANDLE_VALUE;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Reader& out = impl_->out;
    for (;;) {
        // A line already buffered is returned without touching the pipe: buffer "ok\r\nnext"
        // yields "ok" and keeps "next".
        if (auto end = out.buffer.find('\n'); end != std::string::npos) {
            std::string line = out.buffer.substr(0, end);
            out.buffer.erase(0, end + 1);
            if (line.ends_with('\r')) line.pop_back();
            return line;
        }
        const auto left = left_until(deadline);
        // The clamp turns a passed deadline into a poll instead of a negative count cast to a huge
        // DWORD; at end of stream a trailing partial line stays in the buffer.
        if (!out.fill(static_cast<DWORD>(std::max<long long>(left.count(), 0)))) return std::nullopt;
    }
}

bool ChildProcess::wait_for_line(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = left_until(deadline);
        if (left.count() <= 0) return false;
        // Every line read, the matching one included, is kept in lines_; a match is any line
        // containing `text`.
        auto line = read_line(left);
        if (!line) return false;
        lines_.push_back(*line);
        if (line->find(text) != std::string::npos) return true;
    }
}

std::string ChildProcess::drain_stderr(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Reader& err = impl_->err;
    for (;;) {
        const auto left = left_until(deadline);
        // Reads until the deadline or end of stream, so a child still running costs the whole
        // timeout.
        if (left.count() <= 0 || !err.fill(static_cast<DWORD>(left.count()))) break;
    }
    std::string text = std::move(err.buffer);
    // The search resumes at the '\n' that followed each removed '\r'.
    for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    return text;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (impl_->status || !impl_->started) return impl_->status;
    // A timeout returns nothing and leaves the status unset, so wait can be called again.
    if (::WaitForSingleObject(impl_->process.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(impl_->process.hProcess, &code)) return std::nullopt;
    impl_->status = static_cast<int>(code);
    return impl_->status;
}

void ChildProcess::kill() {
    // The child exits with killed_code, which a later wait reports; nothing happens if the child
    // never started.
    if (impl_->started) ::TerminateProcess(impl_->process.hProcess, killed_code);
}

}  // namespace tavrel::test

/*
 * Runs a child process on three pipes and gathers what it writes. The constructor builds a quoted
 * command line, starts the process and then one thread per output stream; both threads append to
 * strings guarded by lock_, which Out() and Err() copy out. ended_ tells the threads that an empty
 * pipe is final, so it may be set only after the process has ended or failed to start. Wait() and
 * the destructor both go through StopCollecting(), which sets it and joins the threads.
 */
#include "child_process.h"

#include <algorithm>
#include <string>

namespace kro::test {
namespace {

// One argument as the C runtime splits a command line back.
std::string Quote(const std::string& arg) {
    // An empty argument must still be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote: there each is doubled and one more
        // escapes the quote, so \" becomes \\\". Before other characters they stay as they are.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

std::string WithoutCarriageReturns(const std::string& stream) {
    std::string text;
    for (size_t i = 0; i < stream.size(); ++i) {
        // A CR without an LF after it is kept, so text copied while the child writes can end in a
        // CR whose LF has not come yet.
        if (!(stream[i] == '\r' && i + 1 < stream.size() && stream[i + 1] == '\n')) text += stream[i];
    }
    return text;
}

}  // namespace

std::wstring Wide(const std::string& utf8) {
    std::wstring wide(utf8.size() + 1, L'\0');
    // UTF-16 never needs more units than UTF-8 has bytes, so the buffer suffices. Length -1 makes
    // the count include the terminating zero, which the subtraction drops: a two-byte é gives 2,
    // then size 1.
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), static_cast<int>(wide.size())) - 1));
    return wide;
}

std::string ProgramDir() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string dir = path;
    return dir.substr(0, dir.find_last_of("\\/") + 1);
}

Child::Child(const std::string& program, const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read, out_write, err_write;
    CreatePipe(&in_read, &in_write_, &inherit, 0);
    CreatePipe(&out_read_, &out_write, &inherit, 0);
    CreatePipe(&err_read_, &err_write, &inherit, 0);
    // The parent's ends must not be inherited: a child holding the write end of its own input
    // would never see that input end.
    SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read_, HANDLE_FLAG_INHERIT, 0);
    std::string line = Quote(program);
    for (const std::string& arg : args) line += " " + Quote(arg);
    // CreateProcessW may write into its command line, so it needs a modifiable buffer.
    std::wstring wide_line = Wide(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    started_ = CreateProcessW(nullptr, wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_);
    // A child that never ran says why where a failing test shows its output.
    if (!started_) err_ = "the test could not start " + program + ": CreateProcessW error " + std::to_string(GetLastError()) + "\n";
    // With the parent's copies closed, a pipe breaks once the child side lets go of it, and that
    // is one way Collect() finishes.
    CloseHandle(in_read);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!started_) ended_ = true;
    // Started last, because err_ is written above without the lock.
    out_thread_ = std::thread(&Child::Collect, this, out_read_, &out_);
    err_thread_ = std::thread(&Child::Collect, this, err_read_, &err_);
}

Child::~Child() {
    if (started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        // Termination is asynchronous, hence the bounded wait after it.
        TerminateProcess(process_.hProcess, 99);
        WaitForSingleObject(process_.hProcess, 5000);
    }
    // The threads must be joined before the pipe handles they read are closed.
    StopCollecting();
    if (in_write_) CloseHandle(in_write_);
    CloseHandle(out_read_);
    CloseHandle(err_read_);
    if (started_) {
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
}

void Child::Type(const std::string& line) {
    const std::string bytes = line + "\n";
    DWORD written = 0;
    WriteFile(in_write_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void Child::CloseInput() {
    CloseHandle(in_write_);
    // Null keeps the destructor from closing the handle a second time.
    in_write_ = nullptr;
}

double Child::CpuSeconds() const {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process_.hProcess, &created, &ended, &kernel, &user)) return -1;
    // FILETIME counts 100 ns units in two 32-bit halves: high 0 and low 25,000,000 make 2.5
    // seconds.
    const auto seconds = [](const FILETIME& t) { return (double(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7; };
    return seconds(kernel) + seconds(user);
}

int Child::Wait(DWORD timeout_ms) {
    // A timeout leaves the child running and its output still being collected, so Wait() can be
    // called again.
    if (!started_ || WaitForSingleObject(process_.hProcess, timeout_ms) != WAIT_OBJECT_0) return -1;
    StopCollecting();
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<int>(code);
}

bool Child::WaitForText(std::string (Child::*stream)() const, const std::string& text, DWORD timeout_ms) const {
    for (DWORD waited = 0; waited < timeout_ms; waited += 20) {
        if ((this->*stream)().find(text) != std::string::npos) return true;
        Sleep(20);
    }
    // One more look after the last sleep: a timeout of 50 checks at about 0, 20, 40 and 60 ms, and
    // a timeout of 0 checks once.
    return (this->*stream)().find(text) != std::string::npos;
}

bool Child::WaitForOutput(const std::string& text, DWORD timeout_ms) { return WaitForText(&Child::Out, text, timeout_ms); }

bool Child::WaitForError(const std::string& text, DWORD timeout_ms) { return WaitForText(&Child::Err, text, timeout_ms); }

std::string Child::Out() const {
    std::lock_guard<std::mutex> hold(lock_);
    return WithoutCarriageReturns(out_);
}

std::string Child::Err() const {
    std::lock_guard<std::mutex> hold(lock_);
    return WithoutCarriageReturns(err_);
}

// Only once the child has ended (or never started).
void Child::StopCollecting() {
    // Set before the joins: a thread whose empty pipe is still held open by another process would
    // otherwise poll forever.
    ended_ = true;
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
}

void Child::Collect(HANDLE pipe, std::string* text) {
    char buffer[4096];
    for (;;) {
        // Looked at before the pipe: when the child had ended by then, all
        // it wrote is in the pipe, so an empty pipe means its output is whole.
        const bool child_ended = ended_;
        DWORD queued = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &queued, nullptr)) return;  // every write end is closed
        if (queued == 0) {
            if (child_ended) return;
            Sleep(5);
            continue;
        }
        DWORD got = 0;
        // Asking for no more than is queued keeps the read from blocking. The lock is taken only
        // afterwards, for the append.
        if (!ReadFile(pipe, buffer, std::min<DWORD>(queued, sizeof buffer), &got, nullptr) || got == 0) return;
        std::lock_guard<std::mutex> hold(lock_);
        text->append(buffer, got);
    }
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, DWORD timeout_ms) {
    Child child(program, args);
    const int code = child.Wait(timeout_ms);  // on -1 the destructor stops it
    return {code, child.Out(), child.Err()};
}

}  // namespace kro::test

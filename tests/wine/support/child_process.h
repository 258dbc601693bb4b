// Another program run as a child process with its standard streams on
// pipes, as the tools tests run kro, kro-sim and the hosts.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kro::test {

// The folder of the running program, with its trailing backslash.
std::string ProgramDir();

// UTF-8 text (as the tests write paths and arguments) for the wide calls.
std::wstring Wide(const std::string& utf8);

// Arguments are UTF-8, as the tests write them. Output is collected by threads, so that a full pipe never blocks the
// child. Once the child has ended, its output is what it wrote: the pipes
// are read until they are empty, not until every other holder of their
// write ends (a crash debugger, say) has closed them.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args);
    // Ends the child if it still runs.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }
    // Writes a line to the child's standard input.
    void Type(const std::string& line);
    // The end of its standard input.
    void CloseInput();
    // User and kernel time the process has used so far, in seconds.
    double CpuSeconds() const;
    // The exit code, or -1 when it did not start or did not end within the
    // time. Once it has ended, Out() and Err() hold all it wrote.
    int Wait(DWORD timeout_ms);
    // Waits until the standard output (or error) holds text; false on timeout.
    bool WaitForOutput(const std::string& text, DWORD timeout_ms);
    bool WaitForError(const std::string& text, DWORD timeout_ms);
    // The streams as written, with the C runtime's CR LF line ends as LF.
    // A child that did not start has a line on Err() that says why.
    std::string Out() const;
    std::string Err() const;

private:
    bool WaitForText(std::string (Child::*stream)() const, const std::string& text, DWORD timeout_ms) const;
    void Collect(HANDLE pipe, std::string* text);
    void StopCollecting();

    bool started_ = false;
    PROCESS_INFORMATION process_{};
    HANDLE in_write_ = nullptr, out_read_ = nullptr, err_read_ = nullptr;
    std::atomic<bool> ended_{false};
    mutable std::mutex lock_;
    std::string out_, err_;
    std::thread out_thread_, err_thread_;
};

struct RunResult {
    int exit_code;  // -1: it did not start, or did not end in time and was stopped
    std::string out, err;
};

// Runs the program to its end, or stops it after timeout_ms.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, DWORD timeout_ms = 30000);

}  // namespace kro::test

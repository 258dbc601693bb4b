// What the tools ask of the operating system, the same on every system:
// error texts, a fine monotonic clock, a file that replaces another whole,
// thread priorities, an output file that can be cut back. One backend a
// system: system_win32.cpp and system_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kro::tools {

// An error as the system reports it: GetLastError() on Windows, errno elsewhere.
using SystemError = uint32_t;
SystemError LastSystemError();

// The exit code of a tool whose port cannot be opened.
constexpr int kExitNoPort = 3;

// The system's text for an error code, without its line end.
std::string SystemErrorText(SystemError error);

// Why a port did not open: "no such port (...)", "in use by another program
// (access denied) (...)" or "the port does not open (...)", the system's
// text in the brackets.
std::string PortOpenError(SystemError error);

// Milliseconds on a monotonic clock finer than the tick count's steps
// (about 16 ms under Wine): for delays that matter to the millisecond.
double MonotonicMs();

// Puts the file `from` in the place of `to` in one step, so that a reader
// of `to` sees the old file or the new one, whole.
bool MoveIntoPlace(const std::string& from, const std::string& to);

// A write to a pipe whose reader has gone fails (EPIPE), as it does on
// Windows, instead of ending the program: a tool whose console output is
// cut off goes on serving the line.
void LetBrokenPipesFail();

// A relay in the line: passing bytes on comes before anything else the
// machine does, where the system lets the program ask for that.
void RaiseRelayPriority();
// A thread whose work may wait for the relay's.
void LowerThreadPriority();

// A file written from its start, that can be cut back to a length.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file or empties it; others may read it meanwhile.
    bool Create(const std::string& path);
    // All the bytes or false (LastSystemError() says why).
    bool Write(const char* bytes, size_t size);
    // Cuts the file back to `size` bytes, the next write going there.
    bool CutTo(uint64_t size);

private:
    intptr_t handle_ = -1;
};

}  // namespace kro::tools

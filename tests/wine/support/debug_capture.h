// Collects the process's debugger output lines as they are written.
// OutputDebugStringA raises DBG_PRINTEXCEPTION_C before anything else sees
// it; a first vectored handler copies the text and lets it go on.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kro::test {

class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    // Lines written since construction or the last Clear(), in order.
    std::vector<std::string> Lines() const;
    void Clear();

private:
    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info);
    PVOID handle_;
};

}  // namespace kro::test

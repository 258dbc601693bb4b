// What the PS/2 tests share: choosing which stand-in port-access library loads,
// reaching its test exports, scripting keystrokes, and a visible window of
// the test thread that has the keyboard focus.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "standin_api.h"

namespace kro::test {

// <program folder>\..\fixtures\<variant>: full, driver_closed,
// no_driver_check, no_inp32, no_out32, or none (a folder with no library).
std::string StandInFolder(const char* variant);

// The next load of the port-access library (standin::kLibraryName) finds that variant (the program's
// own folder holds none).
void UseStandIn(const char* variant);

// Whether a port-access library is loaded in this process now.
bool StandInLoaded();

// The test exports of the stand-in loaded now.
struct StandIn {
    standin::ResetFn Reset = nullptr;
    standin::SetAnswerFn SetAnswerEvents = nullptr;
    standin::WritesFn WritesInto = nullptr;
    standin::WaitIdleFn WaitIdle = nullptr;

    // False when no stand-in is loaded or it lacks an export.
    bool Bind();
    void SetAnswer(const std::vector<standin::KeyEvent>& events) const;
    std::vector<standin::PortWrite> Writes() const;
    std::vector<uint16_t> WrittenValues() const;
};

using Keys = std::vector<standin::KeyEvent>;

// Scan codes of the reader's characters '0'-'9', 'A'-'F' and 'Z'.
uint8_t ScanCodeOf(char character);
// Each character of text pressed and released, events gap_ms apart.
Keys Typing(const std::string& text, uint16_t gap_ms = 1);
// Key-down and key-up of one scan code.
Keys Stroke(uint8_t scan_code, uint16_t gap_ms = 1);
Keys operator+(Keys first, const Keys& second);

// A visible top-level window of the calling thread.
class TestWindow {
public:
    TestWindow();
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    // Shows it and gives it the keyboard focus; false if that fails.
    bool BringToForeground();
    // Called for each WM_APP-range message the window procedure receives.
    void OnAppMessage(std::function<void(UINT)> handler) { handler_ = std::move(handler); }
    void Post(UINT app_message) const { PostMessageA(hwnd_, app_message, 0, 0); }
    // Key-downs the window procedure has received, by scan code.
    const std::vector<uint8_t>& KeyDowns() const { return key_downs_; }
    void ClearKeyDowns() { key_downs_.clear(); }
    // Dispatches the thread's messages for ms milliseconds.
    void Pump(int ms);
    // Presses and releases scan_code and pumps until the window receives the
    // key-down (up to 1000 ms): true when no hook swallowed it.
    bool KeystrokeReachesWindow(uint8_t scan_code);

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HWND hwnd_ = nullptr;
    std::function<void(UINT)> handler_;
    std::vector<uint8_t> key_downs_;
};

// Milliseconds on the stand-in's clock.
inline double StandInClockMs() { return static_cast<double>(standin::Micros()) / 1000.0; }

}  // namespace kro::test

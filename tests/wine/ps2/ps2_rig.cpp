#include "ps2_rig.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/foreground.h"
#include "proc_address.h"

namespace kro::test {

std::string StandInFolder(const char* variant) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    // The + 1 keeps the trailing backslash, so the relative part can be appended directly.
    folder.erase(folder.find_last_of('\\') + 1);
    return folder + "..\\fixtures\\" + variant;
}

// The search folder is process-wide and each call replaces the last. A failed ASSERT leaves only
// this function, so the calling test runs on.
void UseStandIn(const char* variant) { ASSERT_TRUE(SetDllDirectoryA(StandInFolder(variant).c_str())); }

bool StandInLoaded() { return GetModuleHandleA(standin::kLibraryName) != nullptr; }

bool StandIn::Bind() {
    HMODULE module = GetModuleHandleA(standin::kLibraryName);
    // The chain stops at the first export that does not resolve, so use the pointers only after
    // true.
    return module != nullptr && Resolve(module, Reset, "StandInReset") &&
           Resolve(module, SetAnswerEvents, "StandInSetAnswer") && Resolve(module, WritesInto, "StandInWrites") &&
           Resolve(module, WaitIdle, "StandInWaitIdle");
}

void StandIn::SetAnswer(const std::vector<standin::KeyEvent>& events) const {
    SetAnswerEvents(events.data(), static_cast<int>(events.size()));
}

std::vector<standin::PortWrite> StandIn::Writes() const {
    // Called without a buffer to get the count; the second call fills the vector, and its result
    // sets the final length.
    std::vector<standin::PortWrite> writes(static_cast<size_t>(WritesInto(nullptr, 0)));
    writes.resize(static_cast<size_t>(WritesInto(writes.data(), static_cast<int>(writes.size()))));
    return writes;
}

std::vector<uint16_t> StandIn::WrittenValues() const {
    std::vector<uint16_t> values;
    for (const standin::PortWrite& write : Writes()) values.push_back(write.value);
    return values;
}

uint8_t ScanCodeOf(char character) {
    static const char kCharacters[] = "0123456789ABCDEFZ";
    // Runs parallel to kCharacters: 'A' is at index 10 and gives 0x1E.
    static const uint8_t kScanCodes[] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                         0x0A, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x2C};
    const char* found = std::strchr(kCharacters, character);
    EXPECT_TRUE(found != nullptr && character != '\0') << "no reader key for " << character;
    return found ? kScanCodes[found - kCharacters] : 0;
}

Keys Stroke(uint8_t scan_code, uint16_t gap_ms) { return {{gap_ms, scan_code, 0}, {gap_ms, scan_code, 1}}; }

Keys Typing(const std::string& text, uint16_t gap_ms) {
    Keys keys;
    for (char character : text) keys = keys + Stroke(ScanCodeOf(character), gap_ms);
    return keys;
}

Keys operator+(Keys first, const Keys& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

namespace {

constexpr char kClassName[] = "KroPs2TestWindow";

}  // namespace

TestWindow::TestWindow() {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = Procedure;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = kClassName;
    // A second window finds the class already registered; this call then fails harmlessly and the
    // creation below still works.
    RegisterClassA(&window_class);
    hwnd_ = CreateWindowExA(0, kClassName, "KROLib PS/2 test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 320, 200,
                            nullptr, nullptr, window_class.hInstance, nullptr);
    // Messages sent during creation come before this and find no object, so Procedure passes them
    // to DefWindowProcA.
    if (hwnd_ != nullptr) SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TestWindow::~TestWindow() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

LRESULT CALLBACK TestWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* window = reinterpret_cast<TestWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (window != nullptr) {
        // Bits 16 to 23 of lParam hold the scan code.
        if (message == WM_KEYDOWN) window->key_downs_.push_back(static_cast<uint8_t>((lParam >> 16) & 0xFF));
        if (message >= WM_APP && message <= 0xBFFF && window->handler_) {
            window->handler_(message);
            return 0;
        }
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

void TestWindow::Pump(int ms) {
    const double end = StandInClockMs() + ms;
    // Dispatches at least once, even for 0 ms.
    do {
        tools::DispatchPendingMessages();
        Sleep(1);
    } while (StandInClockMs() < end);
}

bool TestWindow::BringToForeground() { return tools::BringToForeground(hwnd_); }

bool TestWindow::KeystrokeReachesWindow(uint8_t scan_code) {
    // Earlier key-downs of the same code would otherwise count as this one.
    key_downs_.clear();
    standin::SendKey(scan_code, false);
    standin::SendKey(scan_code, true);
    const double end = StandInClockMs() + 1000;
    while (StandInClockMs() < end) {
        Pump(5);
        for (uint8_t seen : key_downs_) {
            if (seen == scan_code) return true;
        }
    }
    return false;
}

}  // namespace kro::test

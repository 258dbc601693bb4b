// kro on Windows: Ctrl-C from the console, the arguments and file names in
// UTF-16, the console's own line reader, the COM ports with the registry's
// and SetupAPI's names for them, and the window a PS/2 exchange needs.
#include <windows.h>

#include <setupapi.h>
#include <shellapi.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "common/foreground.h"
#include "common/port_words.h"
#include "kro/kro_os.h"

namespace kro::cli {
namespace {

constexpr DWORD kWriteLimitMs = 1000;

const HANDLE g_stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
void (*g_on_stop)() = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
    g_on_stop();
    return TRUE;
}

// The arguments as UTF-16, for the names of files kro opens itself: an
// argument the ANSI code page cannot hold keeps its UTF-16 form here, under
// the ANSI text the parser saw.
std::map<std::string, std::wstring> g_wide_arguments;

// Files by the name the user typed, in UTF-16 when the ANSI code page
// cannot hold it.
std::wstring WidePath(const std::string& path) {
    const auto found = g_wide_arguments.find(path);
    if (found != g_wide_arguments.end()) return found->second;
    const int size = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(size, 1)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    return wide;
}

// The name the library opens the image by: the library takes an ANSI path,
// so a name the code page cannot hold goes by its short (8.3) form.
bool AnsiName(const std::wstring& wide, std::string& ansi) {
    BOOL lost = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, &lost);
    if (size <= 0 || lost) return false;
    ansi.assign(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, ansi.data(), size, nullptr, &lost);
    ansi.resize(static_cast<size_t>(size) - 1);
    return !lost;
}

// The lines typed at the console, read on a thread of their own: Ctrl-C
// does not end a console read, so the wait for the next line ends at
// Ctrl-C (the stop event) instead. A line is read only when asked for, after
// the prompt: the console draws what is typed where its read began. The
// reader thread may stay blocked in its read until the process ends, so the
// object lives as long as the process.
class TypedLines {
public:
    static TypedLines& Start() {
        static TypedLines* lines = new TypedLines;
        return *lines;
    }
    // The next line, its line end removed; false at the end of input
    // (Ctrl-Z at a line's start) or at Ctrl-C.
    bool Next(std::string& line) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ended_) SetEvent(wanted_);
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!lines_.empty()) {
                    line = lines_.front();
                    lines_.pop_front();
                    return true;
                }
                if (ended_) return false;
            }
            const HANDLE events[] = {ready_, g_stop_event};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) return false;
        }
    }

private:
    TypedLines() : wanted_(CreateEventA(nullptr, FALSE, FALSE, nullptr)), ready_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
        std::thread([this] { Read(); }).detach();
    }

    void Read() {
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        bool ended = false;
        while (!ended && WaitForSingleObject(wanted_, INFINITE) == WAIT_OBJECT_0) {
            std::string line;
            char block[512];
            DWORD got = 0;
            while (line.find('\n') == std::string::npos) {
                if (!ReadConsoleA(input, block, sizeof block, &got, nullptr) || got == 0) {
                    ended = true;
                    break;
                }
                line.append(block, got);
            }
            line = line.substr(0, line.find('\n'));
            if (!line.empty() && line.back() == '\r') line.pop_back();
            ended = ended || (!line.empty() && line[0] == '\x1A');
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ended) lines_.push_back(line);
            SetEvent(ready_);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        SetEvent(ready_);
    }

    HANDLE wanted_, ready_;
    std::mutex mutex_;
    std::deque<std::string> lines_;
    bool ended_ = false;
};

std::string PortName(int number) { return "COM" + std::to_string(number); }

// Opens a port by its device path, as the library does.
HANDLE OpenPort(const std::string& port) {
    return CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The registry's device map: port name to its device ("\Device\Serial0").
std::map<std::string, std::string> DeviceMap() {
    std::map<std::string, std::string> devices;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) return devices;
    for (DWORD index = 0;; ++index) {
        char device[256], port[64];
        DWORD device_size = sizeof device, port_size = sizeof port, type = 0;
        const LONG result = RegEnumValueA(key, index, device, &device_size, nullptr, &type, reinterpret_cast<BYTE*>(port), &port_size);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        devices[std::string(port, strnlen(port, port_size))] = std::string(device, device_size);
    }
    RegCloseKey(key);
    return devices;
}

// SetupAPI's friendly names of the ports present ("USB Serial Port (COM3)").
std::map<std::string, std::string> FriendlyNames() {
    static const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    std::map<std::string, std::string> names;
    const HDEVINFO devices = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return names;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        char port[64] = {}, friendly[256] = {};
        const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        DWORD size = sizeof port - 1, type = 0;
        const bool named = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &size) == ERROR_SUCCESS && type == REG_SZ;
        RegCloseKey(key);
        if (named && SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(friendly),
                                                       sizeof friendly - 1, nullptr)) {
            names[port] = friendly;
        }
    }
    SetupDiDestroyDeviceInfoList(devices);
    return names;
}

}  // namespace

void CatchStopRequests(void (*on_stop)()) {
    g_on_stop = on_stop;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void WakeStopWaiters() { SetEvent(g_stop_event); }

bool WaitForStop(uint32_t ms) { return WaitForSingleObject(g_stop_event, ms) == WAIT_OBJECT_0; }

// The arguments as the user typed them: UTF-16, each handed to the parser
// in the ANSI code page.
std::vector<std::string> Arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i) {
        BOOL lossy = FALSE;
        const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide[i], -1, nullptr, 0, nullptr, &lossy);
        std::string arg(static_cast<size_t>(std::max(size, 1)), '\0');
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide[i], -1, arg.data(), size, nullptr, &lossy);
        arg.resize(arg.size() - 1);
        if (lossy) g_wide_arguments[arg] = wide[i];
        args.push_back(arg);
    }
    LocalFree(wide);
    return args;
}

bool ReadWholeFile(const std::string& path, std::string& content, std::string& why) {
    const HANDLE file = path == "-" ? GetStdHandle(STD_INPUT_HANDLE)
                                    : CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = tools::SystemErrorText(GetLastError());
        return false;
    }
    char block[4096];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, block, sizeof block, &got, nullptr)) && got > 0) content.append(block, got);
    // The end of a pipe reads as a broken pipe.
    const DWORD error = GetLastError();
    if (!ok && error == ERROR_BROKEN_PIPE) ok = true;
    if (!ok) why = tools::SystemErrorText(error);
    if (path != "-") CloseHandle(file);
    return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& content, std::string& why) {
    const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = tools::SystemErrorText(GetLastError());
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) && written == content.size();
    if (!ok) why = tools::SystemErrorText(GetLastError());
    const bool closed = CloseHandle(file);
    if (ok && !closed) why = tools::SystemErrorText(GetLastError());
    return ok && closed;
}

std::FILE* OpenForReading(const std::string& path) { return _wfopen(WidePath(path).c_str(), L"rb"); }

bool LibraryPath(const std::string& path, std::string& library_path) {
    const std::wstring wide = WidePath(path);
    if (AnsiName(wide, library_path)) return true;
    std::wstring short_name(MAX_PATH, L'\0');
    const DWORD length = GetShortPathNameW(wide.c_str(), short_name.data(), MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    short_name.resize(length);
    return AnsiName(short_name, library_path);
}

int StandardErrorColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool InputIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool NextTypedLine(std::string& line) { return TypedLines::Start().Next(line); }

uint64_t NowOfDay() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return ((now.wHour * 60ULL + now.wMinute) * 60 + now.wSecond) * 1000 + now.wMilliseconds;
}

std::string Ps2SessionRefused() {
    // The port-access library the DLL of kro's own width loads in PS/2 mode.
#ifdef _WIN64
    return "cannot open a PS/2-mode session (is inpoutx64.dll there?)";
#else
    return "cannot open a PS/2-mode session (is inpout32.dll there?)";
#endif
}

// The reader answers a PS/2 exchange with keystrokes, which the library's
// keyboard hook records only while a window of this process has the focus;
// a console window belongs to another process. So for the exchange kro shows
// a small window of its own in the foreground, on the thread that calls
// KROPS2Data, which pumps that thread's messages. The window that had the
// foreground gets it back afterwards.
Ps2Focus::Ps2Focus() : previous_(GetForegroundWindow()) {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "KroPs2Exchange";
    RegisterClassA(&window_class);
    const HWND hwnd = CreateWindowExA(0, window_class.lpszClassName, "kro: PS/2 exchange", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE,
                                      CW_USEDEFAULT, CW_USEDEFAULT, 320, 80, nullptr, nullptr, window_class.hInstance, nullptr);
    window_ = hwnd;
    focused_ = tools::BringToForeground(hwnd);
}

Ps2Focus::~Ps2Focus() {
    if (window_ == nullptr) return;
    DestroyWindow(static_cast<HWND>(window_));
    if (previous_ != nullptr) SetForegroundWindow(static_cast<HWND>(previous_));
}

std::vector<PortEntry> ListPorts() {
    const std::map<std::string, std::string> devices = DeviceMap(), friendly = FriendlyNames();
    std::vector<PortEntry> ports;
    for (int number = 1; number <= KRO_LAST_COM_PORT; ++number) {
        const HANDLE handle = OpenPort(PortName(number));
        if (handle == INVALID_HANDLE_VALUE) continue;
        CloseHandle(handle);
        PortEntry entry;
        entry.port = PortName(number);
        const auto device = devices.find(entry.port);
        const auto name = friendly.find(entry.port);
        if (device != devices.end()) entry.device = device->second;
        if (name != friendly.end()) entry.description = name->second;
        ports.push_back(entry);
    }
    return ports;
}

struct OwnPort::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB saved_line{};
    COMMTIMEOUTS saved_timeouts{};
};

OwnPort::OwnPort(const std::string& name) : name_(name), state_(std::make_unique<State>()) {
    state_->handle = OpenPort(name);
    error_ = GetLastError();
    if (state_->handle == INVALID_HANDLE_VALUE) return;
    state_->saved_line.DCBlength = sizeof state_->saved_line;
    serial_ = GetCommState(state_->handle, &state_->saved_line) && GetCommTimeouts(state_->handle, &state_->saved_timeouts);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;  // a read takes what is queued and returns
    timeouts.WriteTotalTimeoutConstant = kWriteLimitMs;
    serial_ = serial_ && SetCommTimeouts(state_->handle, &timeouts);
}

OwnPort::~OwnPort() {
    if (state_->handle == INVALID_HANDLE_VALUE) return;
    if (serial_) {
        SetCommState(state_->handle, &state_->saved_line);
        SetCommTimeouts(state_->handle, &state_->saved_timeouts);
    }
    CloseHandle(state_->handle);
}

bool OwnPort::opened() const { return state_->handle != INVALID_HANDLE_VALUE; }

bool OwnPort::SetLine(uint32_t baud, uint8_t parity) {
    DCB line = state_->saved_line;
    line.BaudRate = baud;
    line.ByteSize = 8;
    line.Parity = parity;
    line.StopBits = ONESTOPBIT;
    line.fBinary = TRUE;
    line.fParity = parity != NOPARITY;
    line.fOutxCtsFlow = line.fOutxDsrFlow = line.fOutX = line.fInX = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    return serial_ && SetCommState(state_->handle, &line);
}

void OwnPort::Purge() { PurgeComm(state_->handle, PURGE_RXCLEAR | PURGE_TXCLEAR); }

bool OwnPort::Write(const Bytes& bytes) {
    DWORD written = 0;
    return WriteFile(state_->handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

Bytes OwnPort::Read() {
    Bytes bytes;
    uint8_t block[512];
    DWORD got = 0;
    while (ReadFile(state_->handle, block, sizeof block, &got, nullptr) && got > 0) bytes.insert(bytes.end(), block, block + got);
    return bytes;
}

std::string WhyNoSession(const std::string& port) {
    const HANDLE handle = OpenPort(port);
    if (handle == INVALID_HANDLE_VALUE) return ": " + tools::PortOpenError(GetLastError());
    DCB line{};
    line.DCBlength = sizeof line;
    const bool serial = GetCommState(handle, &line);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!serial) return ": not a serial port (its settings cannot be read: " + tools::SystemErrorText(error) + ")";
    return "";
}

bool PortIsGone(const std::string& port) {
    const HANDLE handle = OpenPort(port);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace kro::cli

/* Opens a session on the port named by KRO_HOST_PORT, prints both versions
 * and closes it; exits 0 when every call succeeded. No C runtime: output
 * through WriteFile. */
#include <KROLib.h>

/* These Win32 declarations are written out by hand. __stdcall must stay: in a 32-bit build it sets
   both the stack cleanup and the names the linker looks for. */
typedef void *HANDLE;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char *name, char *value, unsigned long size);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static void Write(const void *data, unsigned long size) {
    unsigned long written = 0;
    /* -11 is STD_OUTPUT_HANDLE; the pointer to written may not be null while overlapped is. */
    WriteFile(GetStdHandle((unsigned long)-11), data, size, &written, 0);
}

static unsigned long Length(const char *text) {
    unsigned long n = 0;
    while (text[n]) ++n;
    return n;
}

static void Print(const char *text) { Write(text, Length(text)); }

void HostEntry(void) {
    char port[32];
    uint8_t text[KRO_VERSION_BUFFER_SIZE];
    uint32_t length = 0;
    unsigned long got = GetEnvironmentVariableA("KRO_HOST_PORT", port, sizeof port);
    /* The call gives 0 for a missing variable and, when the buffer is too small, the size needed
       with the terminator. A 31-character name fits and gives 31; one of 32 gives 33 and is
       refused. */
    if (got == 0 || got >= sizeof port) {
        Print("msvc_host: KRO_HOST_PORT is not set\n");
        ExitProcess(2);
    }
    if (OpenKROService(KRO_MODE_SERIAL, port, "115200", "None") != KRO_OK) {
        Print("msvc_host: OpenKROService failed\n");
        ExitProcess(1);
    }
    if (KROHWVer(text, &length) != KRO_OK) {
        Print("msvc_host: KROHWVer failed\n");
        ExitProcess(1);
    }
    Print("hardware version: ");
    /* Written by length, since the version bytes carry no terminator, and before KROFWVer, which
       reuses the buffer. */
    Write(text, length);
    if (KROFWVer(text, &length) != KRO_OK) {
        Print("\nmsvc_host: KROFWVer failed\n");
        ExitProcess(1);
    }
    Print("\nfirmware version: ");
    Write(text, length);
    Print("\n");
    KROResetDefault();
    CloseKROService();
    ExitProcess(0);
}

// The built KROLib.dll, loaded the way a host that links by name would, each
// export resolved by its exact export name.
#pragma once

#include <windows.h>

#include <cstdint>

// The name a function is exported under: decorated in the 32-bit DLL, the
// plain C name in the 64-bit one (x64 has no stdcall decoration).
#ifdef _WIN64
#define KRO_EXPORT_NAME(plain, decorated) #plain
#else
#define KRO_EXPORT_NAME(plain, decorated) decorated
#endif

namespace kro::test {

struct KroApi {
    using OpenFn = int(__stdcall*)(int, const char*, const char*, const char*);
    using VoidFn = int(__stdcall*)();
    using ResetFn = void(__stdcall*)();
    using BufferFn = int(__stdcall*)(uint8_t*, uint32_t*);
    using OpBufferFn = int(__stdcall*)(int, uint8_t*, uint32_t*);
    using OpByteFn = int(__stdcall*)(int, uint8_t*);
    using OpTwoBytesFn = int(__stdcall*)(int, uint8_t*, uint8_t*);
    using PathFn = int(__stdcall*)(const char*);
    using PathProgressFn = int(__stdcall*)(const char*, int(__stdcall*)(uint64_t, uint64_t, void*), void*);

    HMODULE module = nullptr;
    OpenFn OpenKROService = nullptr;
    VoidFn CloseKROService = nullptr;
    BufferFn KROHWVer = nullptr;
    BufferFn KROFWVer = nullptr;
    OpByteFn KROStatus = nullptr;
    OpByteFn KROUART = nullptr;
    OpTwoBytesFn KROIDCode = nullptr;
    ResetFn KROResetDefault = nullptr;
    VoidFn KROSaveData = nullptr;
    VoidFn KROBuzzerOn = nullptr;
    BufferFn KROGetID = nullptr;
    OpBufferFn KROReadID = nullptr;
    OpBufferFn KROPreAmble = nullptr;
    OpBufferFn KROPostAmble = nullptr;
    OpBufferFn KRORemoveAmble = nullptr;
    OpBufferFn KROPreAmblePS2 = nullptr;
    OpBufferFn KROPostAmblePS2 = nullptr;
    OpBufferFn KRORemoveAmblePS2 = nullptr;
    OpBufferFn KROPS2Data = nullptr;
    PathFn KROFWUpdate = nullptr;
    PathProgressFn KROFWUpdateEx = nullptr;
};

// Loads KROLib.dll (from the program's folder) once; aborts the test
// program if it or one of its 21 exports is missing.
const KroApi& Kro();

}  // namespace kro::test

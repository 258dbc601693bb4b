// The table in force, the same for either backend: it starts out as the
// backend's own functions, which tests replace entry by entry.
#include "os/platform.h"

namespace kro::os {
namespace {

// The backend's table is constant data, there before any initialiser runs.
PlatformCalls g_calls = RealPlatform();

}  // namespace

PlatformCalls& Platform() { return g_calls; }

}  // namespace kro::os

namespace kro {

void DebugLine(const char* text) { os::Platform().DebugOutput(text); }

}  // namespace kro

// Loading and releasing the outside port-access library for PS/2 sessions.
#pragma once

namespace kro {

// Loads "inpout32.dll" ("inpoutx64.dll" in a 64-bit process), checks its driver and resolves its entry points into
// the session, writing a debugger line per step. On failure releases the
// library, clears the fields and returns false.
bool LoadPortLibrary();

// Releases the port-access library if loaded and clears its entry points.
void ReleasePortLibrary();

}  // namespace kro

// The rig's COM ports (tests/rig/wine-run.sh names them in the environment),
// with the rig's own names when a program runs outside it.
#pragma once

#include <cstdlib>

namespace kro::test {

inline const char* RigPort(const char* variable, const char* fallback) {
    const char* name = std::getenv(variable);
    return name ? name : fallback;
}

// The library's side of the pty pair.
inline const char* HostPort() { return RigPort("KRO_HOST_PORT", "COM11"); }
// The reader's side, where a simulator serves.
inline const char* SimPort() { return RigPort("KRO_SIM_PORT", "COM12"); }
// A port that opens but whose line settings cannot be read.
inline const char* NullPort() { return RigPort("KRO_NULL_PORT", "COM13"); }
// The second pty pair, for kro-spy between a host and a reader: the spy's
// reader side, and the far end where the reader (kro-sim) serves.
inline const char* SpyReaderPort() { return RigPort("KRO_SPY_READER_PORT", "COM15"); }
inline const char* SpySimPort() { return RigPort("KRO_SPY_SIM_PORT", "COM16"); }
// A port that does not exist.
inline const char* MissingPort() { return RigPort("KRO_MISSING_PORT", "COM14"); }
// A port refused with access denied, as one that another program holds;
// empty where the rig has nothing to map it to.
inline const char* DeniedPort() { return RigPort("KRO_DENIED_PORT", ""); }

}  // namespace kro::test

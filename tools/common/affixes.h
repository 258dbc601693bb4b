// The six affix strings, in the order of the library's affix exports: the
// serial output's PreAmble, PostAmble and RemoveAmble, then the PS/2 output's.
#pragma once

#include <cstddef>

namespace kro::tools {

constexpr size_t kAffixCount = 6;
constexpr size_t kPs2AffixOffset = 3;    // the PS/2 output's strings follow the serial ones
constexpr size_t kMaxAffixLength = 255;  // the reader's length travels in one byte
inline constexpr const char* kAffixNames[kAffixCount] = {"PreAmble",    "PostAmble",    "RemoveAmble",
                                                         "PreAmblePS2", "PostAmblePS2", "RemoveAmblePS2"};
// Their keys in a reader profile.
inline constexpr const char* kAffixKeys[kAffixCount] = {"pre", "post", "remove", "pre_ps2", "post_ps2", "remove_ps2"};

}  // namespace kro::tools

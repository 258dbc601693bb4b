// Runner of the six affix strings, and their reads and writes for the
// other runners.
#include <algorithm>
#include <string>

#include "common/affixes.h"
#include "kro/kro_host.h"

namespace kro::cli {
namespace {

// The most that ReadAffix hands back for one string, in bytes.
constexpr size_t kAffixBufferSize = 2047;

using AffixFn = int(__stdcall*)(int, uint8_t*, uint32_t*);
// Indexed by the same number as tools::kAffixNames and kAffixKeys, so the order must match theirs.
// Listen also counts on 0 being the PreAmble and 1 the PostAmble.
const AffixFn kAffixExports[tools::kAffixCount] = {KROPreAmble,    KROPostAmble,    KRORemoveAmble,
                                                   KROPreAmblePS2, KROPostAmblePS2, KRORemoveAmblePS2};

}  // namespace

// The index must be below kAffixCount; it is not checked here. On failure out keeps its old
// content, while an empty affix is a success with empty out.
bool ReadAffix(size_t which, Bytes& out) {
    uint8_t text[kAffixBufferSize] = {};
    uint32_t length = 0;
    if (kAffixExports[which](KRO_OP_READ, text, &length) != KRO_OK) return false;
    out.assign(text, text + std::min<size_t>(length, sizeof text));
    return true;
}

// Works on a copy because the exports take a non-const pointer, for writing as well as reading.
bool WriteAffix(size_t which, const Bytes& value) {
    Bytes data = value;
    uint32_t length = static_cast<uint32_t>(data.size());
    return kAffixExports[which](KRO_OP_WRITE, data.data(), &length) == KRO_OK;
}

// Each action other than kSet is treated as a read.
int KroCommands::Affix(const Invocation& inv, const Printer& out) {
    const std::string name = tools::kAffixNames[inv.affix];
    Json json = out.Object(0);
    if (inv.action == Action::kSet) {
        if (!WriteAffix(inv.affix, inv.data)) {
            return out.NoReply("affix set: the reader did not acknowledge the " + name);
        }
        json["action"] = "set";
        json["affix"] = name;
        AddBytes(json, "text", inv.data);
        return out.Success(name + " set to " + Describe(inv.data), json);
    }
    Bytes bytes;
    if (!ReadAffix(inv.affix, bytes)) return out.NoReply("affix get: the reader did not answer");
    json["action"] = "get";
    json["affix"] = name;
    AddBytes(json, "text", bytes);
    return out.Success(name + ": " + Describe(bytes), json);
}

}  // namespace kro::cli

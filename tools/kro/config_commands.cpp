// Runners of reader profiles: config dump and config apply.
#include <optional>
#include <string>
#include <vector>

#include "common/affixes.h"
#include "kro/kro_host.h"
#include "kro/profile.h"

namespace kro::cli {
namespace {

using text::Hex2;

// The settings a profile holds, each read and written as bytes: status and
// uart one byte, idcode two, then the six affix strings.
constexpr size_t kStatusSetting = 0, kUartSetting = 1, kIdCodeSetting = 2, kFirstAffixSetting = 3;
// Three settings and six affixes make 9. Setting 4, for example, is affix 4 - 3 = 1. Dump and
// apply both walk the settings in this order.
constexpr size_t kSettingCount = kFirstAffixSetting + tools::kAffixCount;

std::string SettingName(size_t which) {
    if (which == kStatusSetting) return "status";
    if (which == kUartSetting) return "uart";
    if (which == kIdCodeSetting) return "idcode";
    return std::string("affixes.") + tools::kAffixKeys[which - kFirstAffixSetting];
}

// On success value holds two bytes for idcode, one for status or uart, and any number for an
// affix. On failure it is left as it was, so callers must look at the result first.
bool ReadSetting(size_t which, Bytes& value) {
    uint8_t bytes[2] = {};
    if (which >= kFirstAffixSetting) return ReadAffix(which - kFirstAffixSetting, value);
    // KROStatus and KROUART take the same arguments, so one call serves both; only KROIDCode fills
    // the second byte.
    const bool ok = which == kIdCodeSetting ? KROIDCode(KRO_OP_READ, &bytes[0], &bytes[1]) == KRO_OK
                                            : (which == kStatusSetting ? KROStatus : KROUART)(KRO_OP_READ, &bytes[0]) == KRO_OK;
    if (ok) value.assign(bytes, bytes + (which == kIdCodeSetting ? 2 : 1));
    return ok;
}

// The value must hold at least two bytes for idcode and one for status or uart, because they are
// indexed without a check. ConfigApply builds them that way. An affix may be empty.
bool WriteSetting(size_t which, const Bytes& value) {
    Bytes bytes = value;
    if (which >= kFirstAffixSetting) return WriteAffix(which - kFirstAffixSetting, value);
    if (which == kIdCodeSetting) return KROIDCode(KRO_OP_WRITE, &bytes[0], &bytes[1]) == KRO_OK;
    return (which == kStatusSetting ? KROStatus : KROUART)(KRO_OP_WRITE, &bytes[0]) == KRO_OK;
}

// Keeps "no reply" apart from "empty": a missing value gives (no reply), an empty affix gives a
// pair of quotes. The other settings are shown as hex bytes with a space between them.
std::string SettingText(size_t which, const std::optional<Bytes>& value) {
    if (!value) return "(no reply)";
    if (which >= kFirstAffixSetting) return "\"" + text::Escaped(*value) + "\"";
    std::string text;
    for (const uint8_t byte : *value) text += (text.empty() ? "" : " ") + Hex2(byte);
    return text;
}

// The shape depends on the setting: null without a reply, an object with text and hex for an
// affix, an array of two numbers for idcode, a single number for status and uart.
Json SettingJson(size_t which, const std::optional<Bytes>& value) {
    if (!value) return nullptr;
    if (which >= kFirstAffixSetting) {
        Json json;
        json["text"] = text::Latin1Json(*value);
        json["hex"] = text::HexString(*value);
        return json;
    }
    if (which == kIdCodeSetting) return Json::array({(*value)[0], (*value)[1]});
    return (*value)[0];
}

// Reads everything before it builds or writes anything, so one missing reply ends the command
// without a partial profile and without touching the output file.
int ConfigDump(const Invocation& inv, const Printer& out) {
    profile::Settings settings;
    Bytes values[kSettingCount];
    for (size_t which = 0; which < kSettingCount; ++which) {
        if (!ReadSetting(which, values[which])) {
            return out.NoReply("config dump: the reader did not give its " + SettingName(which));
        }
    }
    if (!ReadVersion(KROHWVer, settings.hardware) || !ReadVersion(KROFWVer, settings.firmware)) {
        return out.NoReply("config dump: the reader did not answer the version query");
    }
    // These indexes exist because each ReadSetting above succeeded, leaving one byte for status
    // and uart and two for idcode.
    settings.status = values[kStatusSetting][0];
    settings.uart = values[kUartSetting][0];
    settings.idcode = {values[kIdCodeSetting][0], values[kIdCodeSetting][1]};
    for (size_t i = 0; i < tools::kAffixCount; ++i) settings.affixes[i] = values[kFirstAffixSetting + i];
    const std::string profile = profile::DumpProfile(settings);
    Json json = out.Object(0);
    json["action"] = "dump";
    if (inv.file.empty()) {
        if (inv.json) {
            // Parsed again so that the profile nests as an object in the result instead of as one
            // long quoted string.
            json["profile"] = Json::parse(profile);
            return out.Success("", json);
        }
        // Only the profile goes to stdout here, with no success message, so the output can be
        // redirected straight into a profile file.
        std::fwrite(profile.data(), 1, profile.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    std::string why;
    if (!WriteWholeFile(inv.file, profile, why)) return out.UsageError("config dump: cannot write '" + inv.file + "': " + why);
    json["file"] = text::Latin1Json(inv.file);
    return out.Success("config dump: the profile is in " + inv.file, json);
}

// Goes through the profile setting by setting: read, compare, write, read back. A failed setting
// does not stop the ones after it, and nothing already written is rolled back; the rows tell what
// happened to each.
int ConfigApply(const Invocation& inv, const Printer& out) {
    std::string text;
    std::string why;
    if (!ReadWholeFile(inv.file, text, why)) return out.UsageError("config apply: cannot read the profile '" + inv.file + "': " + why);
    profile::Profile wanted_profile;
    std::string error;
    if (!profile::ParseProfile(text, wanted_profile, error)) return out.UsageError("config apply: " + error);
    // Comes before the first write, so a profile for other hardware changes nothing. A profile
    // that names no hardware skips the comparison.
    if (wanted_profile.hardware && !inv.force) {
        Bytes hardware;
        if (!ReadVersion(KROHWVer, hardware)) return out.NoReply("config apply: the reader did not answer the version query");
        if (hardware != *wanted_profile.hardware) {
            Json details;
            AddBytes(details, "profile_hardware", *wanted_profile.hardware);
            AddBytes(details, "reader_hardware", hardware);
            return out.Failure(kExitRefused,
                               "config apply: the profile is for hardware \"" + text::Escaped(*wanted_profile.hardware) + "\", the reader is \"" +
                                   text::Escaped(hardware) + "\"; nothing written (--force applies it anyway)",
                               details);
        }
    }

    // An empty optional means the profile does not mention the setting, and it is left alone. An
    // affix that is present but has no bytes is a real value and gets written.
    std::optional<Bytes> wanted[kSettingCount];
    if (wanted_profile.status) wanted[kStatusSetting] = Bytes{*wanted_profile.status};
    if (wanted_profile.uart) wanted[kUartSetting] = Bytes{*wanted_profile.uart};
    if (wanted_profile.idcode) wanted[kIdCodeSetting] = Bytes{(*wanted_profile.idcode)[0], (*wanted_profile.idcode)[1]};
    for (size_t i = 0; i < tools::kAffixCount; ++i) wanted[kFirstAffixSetting + i] = wanted_profile.affixes[i];

    // A missing before or after means that read got no reply. In a dry run after holds the wanted
    // value, not one read from the reader.
    struct Row {
        size_t which;
        std::optional<Bytes> before, after;
        std::string verdict;
    };
    std::vector<Row> rows;
    bool all_verified = true, all_answered = true;
    for (size_t which = 0; which < kSettingCount; ++which) {
        if (!wanted[which]) continue;
        Row row{which, std::nullopt, std::nullopt, ""};
        Bytes value;
        if (ReadSetting(which, value)) row.before = value;
        // A setting that cannot be read is not written either.
        if (!row.before) {
            row.verdict = "no reply";
        } else if (*row.before == *wanted[which]) {
            // Already at the wanted value, so no write is sent.
            row.after = row.before;
            row.verdict = "unchanged";
        } else if (inv.dry_run) {
            row.after = wanted[which];
            row.verdict = "would change";
        } else {
            WriteSetting(which, *wanted[which]);  // the read-back decides
            if (ReadSetting(which, value)) row.after = value;
            // A failed read-back leaves after empty, which never equals a wanted value, so it
            // counts as not verified. Likewise, if 03 was wanted and 01 is read back, the row is
            // not verified whatever the write returned.
            row.verdict = row.after == wanted[which] ? "verified" : "not verified";
        }
        all_verified = all_verified && row.verdict != "no reply" && row.verdict != "not verified";
        // Kept apart from all_verified to choose the exit code later: it turns false only when the
        // first read of a setting fails.
        all_answered = all_answered && row.verdict != "no reply";
        rows.push_back(row);
    }
    // The && chain stops before KROSaveData when no save was asked for or when any row is unread
    // or not verified.
    const bool saved = inv.save && all_verified && KROSaveData() == KRO_OK;

    Json json = out.Object(0);
    json["action"] = "apply";
    json["dry_run"] = inv.dry_run;
    json["saved"] = saved;
    json["rows"] = Json::array();
    std::string table = "setting              before                     after                      verdict";
    for (const Row& row : rows) {
        Json item;
        item["setting"] = SettingName(row.which);
        item["before"] = SettingJson(row.which, row.before);
        item["after"] = SettingJson(row.which, row.after);
        item["verdict"] = row.verdict;
        json["rows"].push_back(item);
        char line[512];
        // The widths match the heading above. A row longer than the buffer is cut at 511
        // characters; the JSON item keeps the full values.
        std::snprintf(line, sizeof line, "\n%-20s %-26s %-26s %s", SettingName(row.which).c_str(), SettingText(row.which, row.before).c_str(),
                      SettingText(row.which, row.after).c_str(), row.verdict.c_str());
        table += line;
    }
    // Printed before the verdict is known to the user, so that a failed apply still shows which
    // rows failed.
    if (!inv.json) std::printf("%s\n", table.c_str());
    if (!all_verified) {
        if (inv.json) json.erase("result");
        // One unread setting makes the exit code no-reply, even if others merely failed to verify.
        // If each was read at first, the code is refused.
        return out.Failure(all_answered ? kExitRefused : kExitNoReply,
                           "config apply: not every setting verified" + std::string(inv.save ? "; nothing saved" : ""), json);
    }
    if (inv.save && !saved) return out.Failure(kExitRefused, "config apply: the save frame could not be sent", json);
    const std::string summary = inv.dry_run ? "config apply: dry run, nothing written"
                                : saved   ? "config apply: every setting verified; the reader saves its settings"
                                          : "config apply: every setting verified";
    if (inv.json) return out.Success("", json);
    std::printf("%s\n", summary.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

// Each action other than kDump is run as an apply.
int KroCommands::Config(const Invocation& inv, const Printer& out) {
    return inv.action == Action::kDump ? ConfigDump(inv, out) : ConfigApply(inv, out);
}

}  // namespace kro::cli

// Runner of the firmware update.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "kro/image_feed.h"
#include "kro/kro_host.h"
#include "kro/progress_bar.h"

namespace kro::cli {

int KroCommands::FwUpdate(const Invocation& inv, const Printer& out) {
    const std::wstring image = WidePath(inv.image_path);
    uint64_t image_bytes = 0;
    if (!CountImageLineBytes(image, image_bytes)) {
        return out.UsageError("fw-update: cannot read the image file '" + inv.image_path + "'");
    }
    ImageFeed feed(image);
    if (!feed.ok()) return out.Failure(1, "fw-update: cannot make the pipe that hands the image to the library");
    Bytes before, after;
    const bool had_before = ReadVersion(KROFWVer, before);

    std::atomic<bool> done{false};
    int result = KRO_FAIL;
    const ULONGLONG start = GetTickCount64();
    g_updating = true;
    std::thread update([&] {
        result = KROFWUpdate(feed.PipePath().c_str());
        done = true;
    });
    ProgressBar bar(stderr, StandardErrorColumns(), "fw-update");
    const auto draw = [&] {
        bar.Update(std::min(feed.LineBytesRead(), image_bytes), image_bytes, static_cast<double>(GetTickCount64() - start) / 1000.0);
    };
    while (!done) {
        Sleep(100);
        draw();
    }
    update.join();
    g_updating = false;
    draw();
    bar.Finish();
    const uint64_t read = feed.LineBytesRead();
    const double seconds = static_cast<double>(GetTickCount64() - start) / 1000.0;
    const bool have_after = ReadVersion(KROFWVer, after);

    Json json = out.Object(0);
    json["image"] = text::Latin1Json(inv.image_path);
    json["image_bytes"] = image_bytes;
    json["bytes_read"] = read;
    json["milliseconds"] = static_cast<long long>(seconds * 1000);
    json["firmware_before"] = had_before ? text::Latin1Json(before) : Json(nullptr);
    json["firmware_before_hex"] = had_before ? Json(text::HexString(before)) : Json(nullptr);
    json["firmware_after"] = have_after ? text::Latin1Json(after) : Json(nullptr);
    json["firmware_after_hex"] = have_after ? Json(text::HexString(after)) : Json(nullptr);
    const std::string versions = "firmware before: " + (had_before ? text::Escaped(before) : "(no reply)") +
                                 "\nfirmware after: " + (have_after ? text::Escaped(after) : "(no reply)") +
                                 (had_before && have_after && before == after ? " (unchanged: the reader kept its firmware)" : "");
    if (result != KRO_OK || read < image_bytes) {
        json.erase("result");
        if (!inv.json) std::printf("%s\n", versions.c_str());
        const std::string why = result != KRO_OK ? "the loader did not answer as expected"
                                                 : "the library read " + std::to_string(read) + " of " + std::to_string(image_bytes) + " bytes";
        return out.Failure(1, "fw-update: the update failed (" + why + ")", json);
    }
    char human[160];
    std::snprintf(human, sizeof human, "fw-update: done in %.1f s (%llu bytes of image)\n", seconds, static_cast<unsigned long long>(image_bytes));
    return out.Success(human + versions, json);
}

// Checks a command could run before its session starts.
bool Precheck(const Invocation& inv, std::string& error) {
    if (inv.spec->run == &CommandHost::FwUpdate) {
        std::FILE* file = _wfopen(WidePath(inv.image_path).c_str(), L"rb");
        if (!file) {
            error = "fw-update: cannot read the image file '" + inv.image_path + "'";
            return false;
        }
        std::fclose(file);
    }
    return true;
}

}  // namespace kro::cli

// Runner of the firmware update: the image checked before anything is sent,
// the update through KROFWUpdateEx on a thread of its own while the bar is
// drawn from what the library reports, and a verdict that is the library's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "kro/image_check.h"
#include "kro/kro_host.h"
#include "kro/progress_bar.h"

namespace kro::cli {
namespace {

constexpr char kForceHint[] = " (--force sends it anyway)";
constexpr char kRecoveryAdvice[] =
    "; the reader may now hold no working firmware: run the same update again to recover it";

// What the library has told the progress callback so far, and the cancel
// kro asks for on a second Ctrl-C.
struct UpdateProgress {
    std::atomic<uint64_t> bytes_read{0};
    std::atomic<uint64_t> total{0};
    std::atomic<bool> heard{false};
};

int __stdcall OnProgress(uint64_t bytes_read, uint64_t total, void* context) {
    auto& progress = *static_cast<UpdateProgress*>(context);
    progress.total = total;
    progress.bytes_read = bytes_read;
    progress.heard = true;
    return g_cancel_update ? 1 : 0;
}

// Reads the whole file by the name the user typed; false when it cannot.
bool CheckImage(const std::string& path, ImageCheck& check) {
    std::FILE* file = OpenForReading(path);
    if (!file) return false;
    ImageChecker checker;
    static uint8_t block[256 * 1024];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) checker.Feed(block, got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    check = checker.Finish();
    return ok;
}

// The bar shows what the library reported: 100 % only once it has read
// the whole image.
void DrawBar(ProgressBar& bar, const UpdateProgress& progress, uint64_t file_bytes, double start_ms) {
    const uint64_t total = progress.heard ? progress.total.load() : file_bytes;
    const uint64_t read = progress.heard ? std::min(progress.bytes_read.load(), total) : 0;
    // Before the library's first word an empty image is not read yet either.
    const uint64_t shown_total = progress.heard || total > 0 ? total : 1;
    bar.Update(read, shown_total, (tools::MonotonicMs() - start_ms) / 1000.0);
}

}  // namespace

int KroCommands::FwUpdate(const Invocation& inv, const Printer& out) {
    const std::string image = "'" + inv.image_path + "'";
    ImageCheck check;
    if (!CheckImage(inv.image_path, check)) return out.UsageError("fw-update: cannot read the image file " + image);
    if (!inv.force && check.has_bad_byte) {
        char what[96];
        std::snprintf(what, sizeof what, "byte 0x%02X at offset %llu", check.bad_byte,
                      static_cast<unsigned long long>(check.bad_offset));
        return out.UsageError("fw-update: the image " + image + " is no text image: " + what +
                              " (a text image holds printable ASCII, tab, CR, LF and a final Ctrl-Z)" + kForceHint);
    }
    if (!inv.force && check.Empty()) {
        return out.UsageError("fw-update: the image " + image + " is empty: it has no line to send" + kForceHint);
    }
    std::string library_path;
    if (!LibraryPath(inv.image_path, library_path)) {
        return out.Failure(kExitRefused, "fw-update: the library cannot open " + image +
                                  " by name: the ANSI code page cannot hold it and it has no short name");
    }
    Bytes before, after;
    const bool had_before = ReadVersion(KROFWVer, before);
    if (!had_before && !inv.force) {
        // Exit 1, not kro's no-reply code: the update was refused before it began.
        return out.Failure(kExitRefused, "fw-update: no reply from the reader; if it sits in its loader after a broken update, "
                              "run again with --force");
    }

    UpdateProgress progress;
    std::atomic<bool> done{false};
    int result = KRO_FAIL;
    const double start = tools::MonotonicMs();
    g_updating = true;
    std::thread update([&] {
        result = KROFWUpdateEx(library_path.c_str(), OnProgress, &progress);
        done = true;
    });
    ProgressBar bar(stderr, StandardErrorColumns(), "fw-update");
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        DrawBar(bar, progress, check.file_bytes, start);
    }
    update.join();
    g_updating = false;
    DrawBar(bar, progress, check.file_bytes, start);
    bar.Finish();
    const uint64_t read = progress.bytes_read;
    const uint64_t total = progress.heard ? progress.total.load() : check.file_bytes;
    const double seconds = (tools::MonotonicMs() - start) / 1000.0;
    const bool have_after = ReadVersion(KROFWVer, after);

    Json json = out.Object(0);
    json["image"] = text::Latin1Json(inv.image_path);
    json["image_bytes"] = total;
    json["bytes_read"] = read;
    json["line_bytes"] = check.line_bytes;
    json["lines"] = check.lines;
    json["milliseconds"] = static_cast<long long>(seconds * 1000);
    json["firmware_before"] = had_before ? text::Latin1Json(before) : Json(nullptr);
    json["firmware_before_hex"] = had_before ? Json(text::HexString(before)) : Json(nullptr);
    json["firmware_after"] = have_after ? text::Latin1Json(after) : Json(nullptr);
    json["firmware_after_hex"] = have_after ? Json(text::HexString(after)) : Json(nullptr);
    const std::string versions = "firmware before: " + (had_before ? text::Escaped(before) : "(no reply)") +
                                 "\nfirmware after: " + (have_after ? text::Escaped(after) : "(no reply)") +
                                 (had_before && have_after && before == after ? " (unchanged: the reader kept its firmware)" : "");
    // The library's result is the verdict: 0 only for a whole image the
    // loader took. The count it reported says how far it got.
    if (result != KRO_OK || read != total || !progress.heard) {
        json.erase("result");
        if (!inv.json) std::printf("%s\n", versions.c_str());
        const std::string figures = std::to_string(read) + " of " + std::to_string(total) + " bytes";
        const std::string what = g_cancel_update ? "stopped during the firmware update (the library read " + figures + ")"
                                 : read != total ? "fw-update: the update failed (the library read " + figures + " of the image)"
                                                 : "fw-update: the update failed (the loader did not take the image)";
        return out.Failure(kExitRefused, what + kRecoveryAdvice, json);
    }
    char human[200];
    std::snprintf(human, sizeof human, "fw-update: done in %.1f s (%llu bytes of image, %llu bytes in %llu lines to the loader)\n",
                  seconds, static_cast<unsigned long long>(total), static_cast<unsigned long long>(check.line_bytes),
                  static_cast<unsigned long long>(check.lines));
    return out.Success(human + versions, json);
}

// Checks a command could run before its session starts.
bool Precheck(const Invocation& inv, std::string& error) {
    if (inv.row->run == &CommandHost::FwUpdate) {
        std::FILE* file = OpenForReading(inv.image_path);
        if (!file) {
            error = "fw-update: cannot read the image file '" + inv.image_path + "'";
            return false;
        }
        std::fclose(file);
    }
    return true;
}

}  // namespace kro::cli

// Threads of one host calling the DLL's exports at the same time, against
// the reader simulator: the library runs one call at a time, a thread that
// calls meanwhile waits for its turn (none fails), and every call gets its
// own reply. The reader's
// answers differ per command, so a reply credited to another call shows.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "serial_fixture.h"
#include "temp_image.h"

namespace kro::test {
namespace {

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A reader whose every read command answers something no other one does:
// other lengths, or other bytes at the same length.
reader::ReaderModel DistinctReader() {
    reader::ReaderIdentity identity;
    identity.hardware_version = Text("HW-text-of-17-byt");
    identity.firmware_version = Text("FW-9byte");
    reader::ReaderSettings settings;
    settings.status = 0x53;
    settings.uart = 0x55;
    settings.id_code = {0x49, 0x44};
    settings.affixes = {Text("pre-serial"), Text("post-serial-"), Text("rm-serial"),
                        Text("pre-ps2-line"), Text("post-ps2-line-x"), Text("remove-ps2")};
    reader::ReaderModel model(identity, settings);
    model.PresentKey(Text("KEY-0123456789ABCDEF"));
    return model;
}

// One read call and what it must give: its result, and the bytes of the
// caller's buffer and length (or single value) afterwards.
struct ReadCall {
    const char* name;
    std::function<int(Bytes& out)> call;
    Bytes expected;
};

std::function<int(Bytes&)> BufferCall(KroApi::BufferFn read) {
    return [read](Bytes& out) {
        out.assign(2048, 0xEE);
        uint32_t length = 0xFFFF;
        const int result = read(out.data(), &length);
        out.resize(length <= 2048 ? length : 0);
        return result;
    };
}

std::function<int(Bytes&)> OpBufferCall(KroApi::OpBufferFn read, int op) {
    return [read, op](Bytes& out) {
        out.assign(2048, 0xEE);
        uint32_t length = 0xFFFF;
        const int result = read(op, out.data(), &length);
        out.resize(length <= 2048 ? length : 0);
        return result;
    };
}

std::function<int(Bytes&)> ByteCall(KroApi::OpByteFn read) {
    return [read](Bytes& out) {
        uint8_t value = 0;
        const int result = read('=', &value);
        out = {value};
        return result;
    };
}

std::vector<ReadCall> MixedCalls() {
    const KroApi& kro = Kro();
    return {
        {"KROStatus", ByteCall(kro.KROStatus), {0x53}},
        {"KROUART", ByteCall(kro.KROUART), {0x55}},
        {"KROIDCode",
         [&kro](Bytes& out) {
             uint8_t first = 0, second = 0;
             const int result = kro.KROIDCode('=', &first, &second);
             out = {first, second};
             return result;
         },
         {0x49, 0x44}},
        {"KROHWVer", BufferCall(kro.KROHWVer), Text("HW-text-of-17-byt")},
        {"KROFWVer", BufferCall(kro.KROFWVer), Text("FW-9byte")},
        {"KROReadID", OpBufferCall(kro.KROReadID, 0), Text("KEY-0123456789ABCDEF")},
        {"KROPreAmble", OpBufferCall(kro.KROPreAmble, 0), Text("pre-serial")},
        {"KROPostAmble", OpBufferCall(kro.KROPostAmble, 0), Text("post-serial-")},
        {"KRORemoveAmble", OpBufferCall(kro.KRORemoveAmble, 0), Text("rm-serial")},
        {"KROPreAmblePS2", OpBufferCall(kro.KROPreAmblePS2, 0), Text("pre-ps2-line")},
        {"KROPostAmblePS2", OpBufferCall(kro.KROPostAmblePS2, 0), Text("post-ps2-line-x")},
        {"KRORemoveAmblePS2", OpBufferCall(kro.KRORemoveAmblePS2, 0), Text("remove-ps2")},
    };
}

class ConcurrentCallsTest : public SerialTest, public ::testing::WithParamInterface<int> {};

// Each thread runs the mixed calls in its own order, starting at its own
// place, so different commands are under way at the same moment.
TEST_P(ConcurrentCallsTest, EveryReplyIsTheCallersOwn) {
    const int thread_count = GetParam();
    const int calls_per_thread = 48 / thread_count;
    Sim().Serve(DistinctReader());
    OpenSession();
    const std::vector<ReadCall> calls = MixedCalls();

    std::atomic<int> wrong{0}, done{0};
    std::vector<std::string> failures(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < calls_per_thread; ++i) {
                const ReadCall& c = calls[(t * 5 + i * (t + 1)) % calls.size()];
                Bytes out;
                const int result = c.call(out);
                ++done;
                if (result != 0 || out != c.expected) {
                    ++wrong;
                    if (failures[t].empty()) {
                        failures[t] = std::string(c.name) + " gave " + std::to_string(result) + " with " +
                                      std::to_string(out.size()) + " bytes";
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(done.load(), thread_count * calls_per_thread);
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 0; t < thread_count; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(Threads, ConcurrentCallsTest, ::testing::Values(2, 8),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// The firmware update's progress callback runs on the thread that holds the
// call lock: an export it calls is refused at once (1, ERROR_BUSY) and
// does nothing, and the update goes on to its end.
struct NestedCalls {
    std::vector<int> results;
    std::vector<DWORD> errors;
};

int __stdcall CallBackIntoTheLibrary(uint64_t, uint64_t, void* context) {
    auto& nested = *static_cast<NestedCalls*>(context);
    const auto note = [&](int result) {
        nested.results.push_back(result);
        nested.errors.push_back(GetLastError());
    };
    uint8_t value = 0, text[2048];
    uint32_t length = 0;
    note(Kro().KROStatus('=', &value));
    note(Kro().KROFWVer(text, &length));
    note(Kro().KROFWUpdate("no-such-image.hex"));
    note(Kro().CloseKROService());
    return 0;
}

TEST_F(SerialTest, CallsFromTheFirmwareProgressCallbackAreRefusedAtOnce) {
    const TempImage image("concurrent_calls_test.img", ":10AB\r\n:20CD\r\n");
    Sim().Serve();
    OpenSession();
    NestedCalls nested;
    EXPECT_EQ(kro().KROFWUpdateEx(image.path(), CallBackIntoTheLibrary, &nested), 0);
    ASSERT_EQ(nested.results.size(), 3u * 4u);  // before 'B' and after each of the two lines
    EXPECT_EQ(nested.results, std::vector<int>(nested.results.size(), 1));
    EXPECT_EQ(nested.errors, std::vector<DWORD>(nested.errors.size(), static_cast<DWORD>(ERROR_BUSY)));
    // The session was not closed under the update.
    uint8_t value = 0;
    EXPECT_EQ(kro().KROStatus('=', &value), 0);
}

}  // namespace
}  // namespace kro::test

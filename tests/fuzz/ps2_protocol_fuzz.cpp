// The PS/2 protocol core on any run of key-downs: the capture never passes
// its capacity, the block is judged from what was recorded, and the
// debugger lines stay within their buffers.
#include <cstring>

#include "fuzz_check.h"
#include "ps2/ps2_protocol.h"

namespace ps2 = kro::ps2;

namespace {

bool Terminated(const ps2::DebugText& text) { return std::memchr(text.data(), '\0', text.size()) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const size_t capacity = input.ConsumeIntegralInRange<size_t>(0, 2048);
    const uint32_t length = input.ConsumeIntegral<uint32_t>();
    const int32_t index = input.ConsumeIntegral<int32_t>();

    std::vector<uint8_t> buffer(capacity + 1, 0xEE);  // one guard byte past the capacity
    int32_t count = 0;
    while (input.remaining_bytes() > 0) {
        const uint8_t scan_code = input.ConsumeIntegral<uint8_t>();
        const int32_t before = count;
        const bool terminator = ps2::RecordKeyDown(buffer.data(), capacity, count, scan_code);
        FUZZ_CHECK(terminator == (scan_code == ps2::kTerminatorScanCode));
        FUZZ_CHECK(count == before || count == before + 1);
        FUZZ_CHECK(static_cast<size_t>(count) <= capacity);
        if (count > before) FUZZ_CHECK(buffer[before] == ps2::CharacterForScanCode(scan_code));
        FUZZ_CHECK(Terminated(ps2::KeyDownLine(scan_code, scan_code)));
        if (terminator) break;
    }
    FUZZ_CHECK(buffer[capacity] == 0xEE);

    const ps2::ReceivedBlock block = ps2::JudgeReceivedBlock(buffer.data(), count);
    if (block.ends_with_terminator) FUZZ_CHECK(count > 0 && buffer[count - 1] == ps2::kTerminator);
    if (block.deliver) FUZZ_CHECK(block.length >= 0 && block.length <= count);
    FUZZ_CHECK(Terminated(ps2::HookCountLine(count)));
    FUZZ_CHECK(Terminated(ps2::OutputCountLine(length)));
    FUZZ_CHECK(Terminated(ps2::OutputDataLine(index, static_cast<uint8_t>(length))));
    return 0;
}

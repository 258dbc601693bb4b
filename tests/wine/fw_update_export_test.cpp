// The firmware update through the DLL's export, against kro-sim's reader
// model on the pty pair, with nothing of the library's replaced: the image
// must reach the loader whole, update after update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "loader_script.h"  // wire frames
#include "serial_fixture.h"

namespace kro::test {
namespace {

// The bytes between the 'B' frame and the next 'E' frame, as the loader
// takes them for the image.
Bytes ImageOnTheWire(const Bytes& wire) {
    const auto find = [&](const Bytes& frame, Bytes::const_iterator from) {
        return std::search(from, wire.end(), frame.begin(), frame.end());
    };
    const auto begin = find(wire::kFrameB, wire.begin());
    if (begin == wire.end()) return {};
    const auto image = begin + static_cast<long>(wire::kFrameB.size());
    return Bytes(image, find(wire::kFrameE, image));
}

std::string WriteImage(const std::string& content) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    const std::string path = std::string(dir) + "fw_update_export_test.img";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    return path;
}

TEST_F(SerialTest, ImageReachesTheLoaderWholeThroughTheExport) {
    // CR LF and LF alike, an empty line, a lone CR kept, a last line
    // without its line end, and nothing after Ctrl-Z.
    const std::string image = ":10AB\r\n\r\n:20C\rD\n:30EF\x1Aignored\n";
    const Bytes expected = BytesOf(":10AB:20C\rD:30EF");
    const std::string path = WriteImage(image);
    for (int round = 0; round < 5; ++round) {
        Sim().Reset();
        Sim().Serve();
        OpenSession();
        ASSERT_EQ(kro().KROFWUpdate(path.c_str()), 0) << round;
        ASSERT_TRUE(Sim().WaitIdle(1000));
        EXPECT_EQ(ImageOnTheWire(Sim().Received()), expected) << round;
        // The session goes on, on the blocking handle.
        uint8_t text[2048];
        uint32_t length = 0;
        EXPECT_EQ(kro().KROFWVer(text, &length), 0) << round;
        EXPECT_EQ(length, 8u) << round;
        kro().CloseKROService();
    }
    DeleteFileA(path.c_str());
}

}  // namespace
}  // namespace kro::test

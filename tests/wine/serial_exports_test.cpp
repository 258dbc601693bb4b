// The serial command set through the DLL's exports, byte for byte on the
// wire, against the reader simulator.
#include <gtest/gtest.h>

#include <cstring>

#include "serial_fixture.h"

namespace kro::test {
namespace {


TEST_F(SerialTest, HardwareVersionTextPassedOn) {
    OpenSession();
    Sim().AnswerFrame({'H', 'W', '1', '.', '0'});
    uint8_t text[2048];
    std::memset(text, 0xEE, sizeof text);
    uint32_t length = 99;
    EXPECT_EQ(kro().KROHWVer(text, &length), 0);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::memcmp(text, "HW1.0", 5), 0);
    EXPECT_EQ(text[5], 0xEE);
    EXPECT_EQ(Sim().Received(), (Bytes{0x1B, 0x42, 0x00, 0x00, 0x00, 0x5D, 0x0D}));
}

}  // namespace
}  // namespace kro::test

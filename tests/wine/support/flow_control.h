// The flow-control fields the firmware update applies with a reconnected
// session's saved line settings.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

namespace kro::test {

inline void ExpectSavedFlowControl(const DCB& record) {
    EXPECT_EQ(record.fOutxCtsFlow, 0u);
    EXPECT_EQ(record.fInX, 0u);
    EXPECT_EQ(record.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(record.XonLim, 50);
    EXPECT_EQ(record.XoffLim, 50);
    EXPECT_EQ(record.XonChar, 0x11);
    EXPECT_EQ(record.XoffChar, 0x13);
}

}  // namespace kro::test

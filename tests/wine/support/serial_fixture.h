// Fixture for tests that drive the built DLL against the reader simulator.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "debug_capture.h"
#include "kro_api.h"
#include "reader_sim.h"
#include "rig_ports.h"

namespace kro::test {

class SerialTest : public ::testing::Test {
protected:
    static ReaderSim& Sim() { return SharedReaderSim(); }

    void SetUp() override {
        Kro().CloseKROService();
        Sim().Reset();
        debug_.Clear();
    }

    void TearDown() override {
        Kro().CloseKROService();
        Sim().Reset();
    }

    // Opens a serial session on the host's side of the pair.
    void OpenSession(const char* baud = "115200", const char* parity = "None") {
        ASSERT_EQ(Kro().OpenKROService(50, HostPort(), baud, parity), 0);
        debug_.Clear();
    }

    const KroApi& kro() { return Kro(); }
    DebugCapture debug_;
};

}  // namespace kro::test

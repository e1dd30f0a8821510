// A fresh NAND layer image loaded into a fresh simulated SoC for every test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "kshim/session.h"

// The layer's DMA work buffer record, as the tests hand it to the image.
struct WorkBuf {
    void* vir_addr;
    std::uint32_t bus_addr;
    std::uint32_t size;
    std::uint8_t dma_dir;
    std::uint8_t in_sram;
    std::uint8_t flags;
};

class VellardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(s.insmod(VELLARD_PATH, params()), 0);
        s.clear_log();  // the tests look at what their own calls print, not the load line
    }
    void TearDown() override {
        if (auto uninit = s.fn<void()>("nand_platform_uninit_sram_zone")) uninit();
        EXPECT_THAT(s.rmmod(), ::testing::IsEmpty());
        EXPECT_THAT(s.soc().faults.list(), ::testing::IsEmpty());
    }
    virtual std::string params() const { return ""; }
    // The board switched off and on: the old SoC and image are dropped as
    // they stand, a new SoC (no chips: attach them again, on the cells the old
    // ones left) gets a fresh image. The derived fixture sets the layer up again.
    void reboot() {
        session_.reset();
        session_.emplace();
        ASSERT_EQ(s.insmod(VELLARD_PATH, params()), 0);
        s.clear_log();
    }

    template <typename F>
    F* fn(const char* name) {
        F* f = s.fn<F>(name);
        if (!f) ADD_FAILURE() << "the image has no " << name;
        return f;
    }
    bool logged(const std::string& text) const { return s.log().find(text) != std::string::npos; }

    std::optional<kshim::Session> session_{std::in_place};
    kshim::Session& s = *session_;  // the same storage after every reboot
};

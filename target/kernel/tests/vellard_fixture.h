// A fresh NAND layer image loaded into a fresh simulated SoC for every test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kshim/session.h"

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

  template <typename F>
  F* fn(const char* name) {
    F* f = s.fn<F>(name);
    if (!f) ADD_FAILURE() << "the image has no " << name;
    return f;
  }
  bool logged(const std::string& text) const { return s.log().find(text) != std::string::npos; }

  kshim::Session s;
};

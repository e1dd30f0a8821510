// The Lua module "nand" in a Lua state of the test's own, on a recording
// /dev/hal_nand with the board's fake /dev/gpio and /dev/mem, its messages
// captured. The module's state is the process's: each test leaves it as it
// found it (connection closed, worker stopped, modules unloaded).
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/fake_nodes.h"
#include "board_io/host.h"
#include "lua_nand.h"
#include "recording_node.h"
#include "simnand/soc.h"

extern "C" {
#include "lauxlib.h"
#include "lualib.h"
}

namespace tools_test {

class LuaNand : public ::testing::Test {
protected:
    void SetUp() override {
        board_io::reset_commands();
        board_io::add_node("/dev/hal_nand", node);
        board_io::add_node("/dev/gpio", gpio);
        board_io::add_node("/dev/mem", std::make_shared<board::MemNode>(soc, layer));
        L = luaL_newstate();
        luaL_openlibs(L);
        lua_pushcfunction(L, luaopen_nand);
        lua_call(L, 0, 1);
        lua_pop(L, 1);
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        run("nand.ispQuit() nand.ispUnloadZvNandModule()");
        nand_test_stop_worker();
        std::fflush(stdout);
        everything_ += ::testing::internal::GetCapturedStdout();
        // Failure reports went to the captured output too: show it all.
        if (HasFailure())
            std::fprintf(stderr, "---- standard output of the test ----\n%s", everything_.c_str());
        lua_close(L);
        node->answer(nullptr);
        for (const char* path : {"/dev/hal_nand", "/dev/gpio", "/dev/mem"}) board_io::remove_node(path);
        board_io::reset_commands();
    }

    // Runs a chunk and gives its results as text (nil, numbers, strings as
    // they are, booleans, tables as "table"), or the error as "error: ...".
    std::vector<std::string> run(const std::string& chunk) {
        int top = lua_gettop(L);
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=chunk") != 0 ||
            lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
            std::string error = std::string("error: ") + lua_tostring(L, -1);
            lua_settop(L, top);
            return {error};
        }
        std::vector<std::string> results;
        for (int i = top + 1; i <= lua_gettop(L); ++i) {
            if (lua_isnil(L, i))
                results.push_back("nil");
            else if (lua_istable(L, i))
                results.push_back("table");
            else if (lua_isboolean(L, i))
                results.push_back(lua_toboolean(L, i) ? "true" : "false");
            else {
                std::size_t n;
                const char* s = lua_tolstring(L, i, &n);
                results.emplace_back(s, n);
            }
        }
        lua_settop(L, top);
        return results;
    }
    // What the module printed since the last call.
    std::string output() {
        std::fflush(stdout);
        std::string text = ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        everything_ += text;
        return text;
    }
    // Polls ispTryWait until the worker reports a finished job.
    void wait_for_job() {
        for (long i = 0; i < 100000000L; ++i) {
            if (run("return nand.ispTryWait()") == std::vector<std::string>{"0"}) return;
            sched_yield();
        }
        FAIL() << "the worker never finished its job";
    }
    void connect() {
        ASSERT_EQ(run("return nand.ispInit()"), std::vector<std::string>{"0"});
        node->clear();
        output();
    }

    lua_State* L = nullptr;
    std::string everything_;
    std::shared_ptr<RecordingNode> node = std::make_shared<RecordingNode>();
    std::shared_ptr<board::GpioNode> gpio = std::make_shared<board::GpioNode>();
    simnand::Soc soc;
    std::mutex layer;
};

}  // namespace tools_test

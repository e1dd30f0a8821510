// Runs a Lua script with the lua5.1 interpreter and the built nand.so on a
// simulated board named by a board setting file, as a board's updater would
// run, and gives back what it printed.
#pragma once

#include <fcntl.h>
#include <mqueue.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tools_test {

struct LuaRun {
    int status = -1;  // the interpreter's exit status, -1 when it did not exit
    std::string out, err;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `folder` takes the outputs; `board` is the board setting file; `args` are
// the script's arguments.
inline LuaRun run_lua(const std::string& script, const std::string& board, const std::string& folder,
                      std::vector<std::string> args = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("LD_PRELOAD=", 0) && v.rfind("FABRINO_BOARD=", 0) && v.rfind("LUA_", 0) &&
            v.rfind("ASAN_OPTIONS=", 0))
            env.push_back(v);
    }
    env.push_back("FABRINO_BOARD=" + board);
    env.push_back(std::string("LUA_CPATH=") + NAND_MODULE_DIR + "/?.so");
    env.push_back("LUA_PATH=" + folder + "/?.lua");
    // The interpreter is not instrumented: the module's sanitizer runtimes go
    // first. (The worker that never ends is no leak: its stack still holds
    // what it uses when the process ends.)
    if (*LUA_SANITIZER_RUNTIMES) {
        env.push_back(std::string("LD_PRELOAD=") + LUA_SANITIZER_RUNTIMES);
        env.push_back("ASAN_OPTIONS=detect_leaks=1:abort_on_error=0");
    }
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);

    std::string out = folder + "/stdout.txt", err = folder + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string interpreter = LUA_INTERPRETER;
    std::vector<char*> argv{interpreter.data(), const_cast<char*>(script.c_str())};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    LuaRun run;
    if (posix_spawn(&pid, interpreter.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // The queue is named after the process and outlives it, as on the board.
        mq_unlink(("/nand_thread_msgQ." + std::to_string(pid)).c_str());
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
}

}  // namespace tools_test

/*
 * Runs a program to its end while Qt goes on handling events, and throws its output away.
 * RunProcessAndWait sends both output streams into one pipe, and DrainAndWait empties the pipe and
 * polls for the child's end. The result is 1 when the child was awaited, whatever its exit code,
 * and 0 when it could not be started or awaited.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>

#include "os/program_folder.h"

extern char** environ;

namespace {

constexpr int kPieceSize = 511;
constexpr int kStepMs = 100;

void RunEvents() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

// Reads and drops what the child writes until its end. Output that keeps
// coming is read piece after piece without a pause, so a child writing a lot
// never waits long on a full pipe.
bool DrainAndWait(int output, pid_t child) {
    char scratch[kPieceSize];
    bool reading = true;
    for (;;) {
        if (reading) {
            pollfd ready{output, POLLIN, 0};
            // Waits at most 100 ms, so events and the check for the child's end get their turn
            // while the child is silent.
            const int events = ::poll(&ready, 1, kStepMs);
            if (events > 0) {
                const ssize_t got = ::read(output, scratch, sizeof scratch);
                // Zero means that no write end is open any more. The child may still be running,
                // so the loop goes on with waitpid alone.
                if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) reading = false;
                RunEvents();
                if (got > 0) continue;
            } else if (events < 0 && errno != EINTR) {
                reading = false;
            }
        }
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) return true;
        if (ended < 0 && errno != EINTR) return false;
        // Without poll nothing else slows the loop down.
        if (!reading) ::usleep(kStepMs * 1000);
        RunEvents();
    }
}

}  // namespace

int RunProcessAndWait(const std::vector<std::string>& arguments, const std::string& workingFolder) {
    // posix_spawn does not search PATH, and a relative path would depend on the working folder.
    if (arguments.empty() || arguments[0].empty() || arguments[0][0] != '/') return 0;
    int pipe[2];
    // Both ends close in the child when the program starts; the copies made by adddup2 lack the
    // flag and stay open.
    if (::pipe2(pipe, O_CLOEXEC) != 0) return 0;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int failed = ::posix_spawn(&child, arguments[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (failed != 0) {
        ::close(pipe[0]);
        return 0;
    }
    const bool awaited = DrainAndWait(pipe[0], child);
    ::close(pipe[0]);
    return awaited ? 1 : 0;
}

int LaunchOnlineUpdater(const char* versionText, int mode) {
    const std::string program = os::ProgramFolder() + kOnlineUpdaterFile;
    // A null version becomes an empty argument, so the mode keeps its place.
    return RunProcessAndWait({program, "Fabrino", versionText ? versionText : "", std::to_string(mode)},
                             os::ProgramFolder());
}

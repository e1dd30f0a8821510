// The host's form of the board's system interface. Descriptors are small
// numbers from 3 up, lowest free first, as the kernel gives them; they name
// fake nodes only, so they never reach the C library.
#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "board_io/board_io.h"
#include "board_io/host.h"
#include "kshim/user_memory.h"

namespace board_io {

// The default for nodes that have nothing to map: a null result tells board_io_mmap to fail with
// the error set here.
void* Node::mmap(int, std::size_t, int, int, std::uint64_t, int* error) {
    *error = ENODEV;
    return nullptr;
}

namespace {

// Holds the node so that munmap can still reach it after the descriptor is closed or the path
// removed.
struct Mapping {
    std::shared_ptr<Node> node;
    std::size_t length;
};

// All that the host keeps, behind one lock. A path leads to a node, an open descriptor to the node
// it was opened on, and a mapped address to its mapping. Functions copy what they need under the
// lock and call nodes, the command status and the sleep observer after letting it go, since those
// may be slow or call back in here.
struct State {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<Node>> nodes;
    std::map<int, std::shared_ptr<Node>> open;
    std::map<void*, Mapping> mappings;
    CommandStatus status;
    std::string release = "6.1.0-fabrino";
    std::string log;
    std::vector<std::vector<std::string>> runs;
    unsigned syncs = 0;
    std::vector<unsigned> sleeps;
    std::function<void(unsigned)> sleep_observer;
};

// Built on first use, so callers in other files' static initialisers find it ready.
State& state() {
    static State s;
    return s;
}

// Returns a counted pointer, so the node outlives the caller's use of it even if another thread
// closes the descriptor meanwhile.
std::shared_ptr<Node> node_of(int fd) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.open.find(fd);
    return it == s.open.end() ? nullptr : it->second;
}

// Takes a positive errno value; callers negate the negative codes that nodes return.
int fail(int error) {
    errno = error;
    return -1;
}

}  // namespace

// A node already at the path is replaced for later opens only; open descriptors keep the one they
// have.
void add_node(const std::string& path, std::shared_ptr<Node> node) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.nodes[path] = std::move(node);
}

void remove_node(const std::string& path) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.nodes.erase(path);
}

// Includes descriptors whose node is still busy in its open.
std::size_t open_descriptors() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.open.size();
}

void set_command_status(CommandStatus status) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.status = std::move(status);
}

void set_kernel_release(const std::string& release) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.release = release;
}

// An empty path turns the log file off.
void set_command_log(const std::string& path) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.log = path;
}

std::vector<std::vector<std::string>> command_runs() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.runs;
}

unsigned syncs() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.syncs;
}

std::vector<unsigned> sleeps() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.sleeps;
}

void set_sleep_observer(std::function<void(unsigned seconds)> observer) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.sleep_observer = std::move(observer);
}

// Nodes, descriptors and mappings are left alone. The release string repeats the default in State,
// so the two must change together.
void reset_commands() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.status = nullptr;
    s.release = "6.1.0-fabrino";
    s.log.clear();
    s.runs.clear();
    s.syncs = 0;
    s.sleeps.clear();
    s.sleep_observer = nullptr;
}

}  // namespace board_io

using board_io::fail;
using board_io::node_of;
using board_io::state;

// Reserves the number, calls the node, and gives the number back if the node refuses. With 3 and 5
// in use the next open gets 4.
extern "C" int board_io_open(const char* path, int flags) {
    board_io::State& s = state();
    std::shared_ptr<board_io::Node> node;
    int fd = 3;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // A null path is looked up as an empty one, because a std::string cannot be built from
        // null.
        auto it = s.nodes.find(path ? path : "");
        if (it == s.nodes.end()) return fail(ENOENT);
        node = it->second;
        while (s.open.count(fd)) ++fd;
        s.open[fd] = node;  // taken now, so that a concurrent open picks another
    }
    // Outside the table's lock: a node's open may take long (a layer bring-up).
    int ret = node->open(fd, flags);
    // The node answers with a negative errno: -19 frees the number and sets errno to 19.
    if (ret < 0) {
        std::lock_guard<std::mutex> hold(s.lock);
        s.open.erase(fd);
        return fail(-ret);
    }
    return fd;
}

extern "C" int board_io_close(int fd) {
    board_io::State& s = state();
    std::shared_ptr<board_io::Node> node;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        auto it = s.open.find(fd);
        if (it == s.open.end()) return fail(EBADF);
        node = it->second;
        // Erased under the lock, so of two threads closing the same descriptor one reaches release
        // and the other gets EBADF.
        s.open.erase(it);
    }
    node->release(fd);
    return 0;
}

extern "C" int board_io_ioctl(int fd, unsigned long request, void* arg) {
    std::shared_ptr<board_io::Node> node = node_of(fd);
    if (!node) return fail(EBADF);
    int ret = node->ioctl(fd, request, arg);
    // Results of 0 and above pass through unchanged and leave errno alone.
    return ret < 0 ? fail(-ret) : ret;
}

extern "C" void* board_io_mmap(size_t length, int prot, int flags, int fd, uint64_t offset) {
    std::shared_ptr<board_io::Node> node = node_of(fd);
    if (!node) {
        errno = EBADF;
        return MAP_FAILED;
    }
    int error = 0;
    void* addr = node->mmap(fd, length, prot, flags, offset, &error);
    if (!addr) {
        // Covers a node that returns null without setting an error.
        errno = error ? error : ENODEV;
        return MAP_FAILED;
    }
    board_io::State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.mappings[addr] = {node, length};
    return addr;
}

// Takes back whole mappings only: after mapping 4096 bytes, unmapping 2048 at the same address
// gives EINVAL and the mapping stays.
extern "C" int board_io_munmap(void* addr, size_t length) {
    board_io::State& s = state();
    board_io::Mapping mapping;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        auto it = s.mappings.find(addr);
        if (it == s.mappings.end() || it->second.length != length) return fail(EINVAL);
        // Copied before the erase, which destroys the entry and could drop the last reference to
        // the node.
        mapping = it->second;
        s.mappings.erase(it);
    }
    mapping.node->munmap(addr, length);
    return 0;
}

// Null becomes address 0, which board_io_user_release ignores, so optional buffers need no special
// case. Any other address has to be released by the caller.
extern "C" uint32_t board_io_user_addr(const void* data, size_t size) {
    return data ? kshim::user_map(data, size) : 0;
}

extern "C" void board_io_user_release(uint32_t addr) {
    if (addr) kshim::user_unmap(addr);
}

extern "C" void board_io_sync(void) {
    board_io::State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    ++s.syncs;
}

// Does not wait: the time is recorded and handed to the observer. The observer runs without the
// lock, which is not recursive, so it may call sleeps() or change nodes.
extern "C" void board_io_sleep(unsigned seconds) {
    board_io::State& s = state();
    std::function<void(unsigned)> observer;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.sleeps.push_back(seconds);
        observer = s.sleep_observer;
    }
    if (observer) observer(seconds);
}

// Starts no process. The arguments up to the closing null are recorded, logged if a log is set,
// and passed to the status function, whose answer is returned; without one the answer is 0.
extern "C" int board_io_run(const char* const argv[]) {
    std::vector<std::string> args;
    for (const char* const* a = argv; a && *a; ++a) args.emplace_back(*a);
    board_io::State& s = state();
    board_io::CommandStatus status;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.runs.push_back(args);
        status = s.status;
        if (!s.log.empty()) {
            // Opened and closed for each run while the lock is held, so lines from concurrent runs
            // stay whole. If the file cannot be opened, the run goes on without a log line.
            if (std::FILE* f = std::fopen(s.log.c_str(), "a")) {
                for (std::size_t i = 0; i < args.size(); ++i)
                    std::fprintf(f, "%s%s", i ? " " : "", args[i].c_str());
                std::fputc('\n', f);
                std::fclose(f);
            }
        }
    }
    return status ? status(args) : 0;
}

extern "C" int board_io_kernel_release(char* buf, size_t size) {
    board_io::State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    // The NUL has to fit as well: the 13 characters of the default release need a size of at least
    // 14. On failure buf is untouched and errno is not set.
    if (size == 0 || s.release.size() >= size) return -1;
    std::memcpy(buf, s.release.c_str(), s.release.size() + 1);
    return 0;
}

// The host's form of the board's system interface: fake device nodes
// registered by path, and a recorder in place of running tools. A test (or a
// simulated board for a whole process) registers what the code under test
// may open; everything else is absent, as on a board without that driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace board_io {

// A device node. Calls arrive from any thread; a node that must take them
// one at a time locks itself. Results are 0 or more, or -errno.
class Node {
public:
    virtual ~Node() = default;
    virtual int open(int fd, int flags) { return 0; }
    virtual void release(int fd) {}
    virtual int ioctl(int fd, unsigned long request, void* arg) { return -25; }  // ENOTTY
    // A mapping the node owns until munmap, or nullptr with *error set.
    virtual void* mmap(int fd, std::size_t length, int prot, int flags, std::uint64_t offset, int* error);
    virtual void munmap(void* addr, std::size_t length) {}
};

// Makes `node` answer opens of `path` (replacing what was there) until it is
// removed; descriptors already open keep their node.
void add_node(const std::string& path, std::shared_ptr<Node> node);
void remove_node(const std::string& path);
// Descriptors open now (a test's leak check).
std::size_t open_descriptors();

// What board_io_run, board_io_kernel_release and board_io_sync do on the
// host: each run is recorded (and appended as one line to the command log
// when one is set) and answers the status chosen for it, 0 by default.
using CommandStatus = std::function<int(const std::vector<std::string>& argv)>;
void set_command_status(CommandStatus status);
void set_kernel_release(const std::string& release);
void set_command_log(const std::string& path);
std::vector<std::vector<std::string>> command_runs();
unsigned syncs();
// Every board_io_sleep, in order, in seconds; the observer (when set) sees
// each as it happens.
std::vector<unsigned> sleeps();
void set_sleep_observer(std::function<void(unsigned seconds)> observer);
void reset_commands();

}  // namespace board_io

// The driver that owns /dev/hal_nand on the host: an open brings the NAND
// layer up (hal_nand_init) and binds its page API to it (Nand_init_hal_link),
// then runs the self-test the board names, once; a close takes the layer down
// (hal_nand_uninit), requests
// 1 to 15 go to the layer's in-system-programming entry, 70, 71 and 78 to its
// debug entry, and 100 answers the driver's version text.
//
// The layer is kernel code and runs as one caller at a time: every entry into
// it holds the node's lock, whichever thread or descriptor the call comes
// from. A request's record is mapped as a caller address for that call only;
// addresses inside the record must be mapped by the caller.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "board_io/host.h"

namespace kshim {
class Session;
}

namespace board {

// A self-test of the layer, by its entry's name, with its two arguments as
// the entry takes them (each fits its type: read_setup checks).
struct SelfTest {
    std::string name;
    std::int64_t args[2] = {0, 0};
};
// The self-test entries a board may name; its arguments' signedness.
struct SelfTestEntry {
    const char* name;
    bool first_signed, second_signed;
};
extern const SelfTestEntry kSelfTests[4];

// The layer's exported entry points, as the driver calls them.
struct LayerEntries {
    int (*init)(void) = nullptr;
    int (*uninit)(void) = nullptr;
    int (*ioctl_isp)(std::uint32_t unused, std::uint32_t code, std::uint32_t arg) = nullptr;
    int (*ioctl_debug)(std::uint32_t unused, std::uint32_t code, std::uint32_t arg) = nullptr;
    void (*link)(void) = nullptr;
    int (*test)(std::uint32_t test, int option) = nullptr;
    int (*test_block)(int block, std::uint32_t count) = nullptr;
    int (*test_link)(int test, std::uint32_t option) = nullptr;
    int (*test_erase_all)(std::uint32_t ignored, std::uint32_t first_block) = nullptr;

    // Looked up by name in the module image the session has loaded; absent
    // ones stay null and the node refuses what needs them.
    static LayerEntries of(const kshim::Session& session);
};

class HalNandNode : public board_io::Node {
public:
    static constexpr const char* kPath = "/dev/hal_nand";
    static constexpr const char* kVersion = "hal_nand host node 1.0";

    explicit HalNandNode(const LayerEntries& layer, std::optional<SelfTest> selftest = std::nullopt);

    int open(int fd, int flags) override;
    void release(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;

    // From now on every call is refused with -ENODEV (the layer is going
    // away); waits for a call in progress.
    void detach();
    // Held by whoever must keep the layer still (saving the flash, a test
    // looking at the simulated chips while clients run).
    std::mutex& layer_lock() { return lock_; }
    // The named self-test's result once it ran (-ENOSYS: the layer has no
    // such entry); empty before.
    std::optional<int> selftest_result();

private:
    int request(int (*entry)(std::uint32_t, std::uint32_t, std::uint32_t), unsigned long code, void* arg);
    int run_selftest(const SelfTest& t) const;

    std::mutex lock_;
    LayerEntries layer_;
    bool detached_ = false;
    std::optional<SelfTest> selftest_;
    std::optional<int> selftest_result_;
};

}  // namespace board

/*
 * Turns opens, closes and ioctls on a device node into calls of the NAND layer, through a table of
 * entry points looked up by name in the loaded module. An open runs init, then link, then the
 * self-test if it has no result yet; a release runs uninit. These calls, the layer's requests and
 * detach() share one mutex, so the layer sees one caller at a time and is not entered again after
 * detach(). The version request is answered here without the layer.
 */
#include "board/hal_nand_node.h"

#include <cerrno>
#include <cstring>
#include <type_traits>

#include "kshim/session.h"
#include "kshim/user_memory.h"

extern "C" {
#include "hal_nand.h"
#include "hal_nand_basic.h"
#include "hal_nand_debug_ioctl.h"
#include "hal_nand_isp_ioctl.h"
#include "hal_nand_selftest.h"
}

namespace board {

// The entries as the layer declares them.
static_assert(std::is_same_v<decltype(LayerEntries::init), decltype(&hal_nand_init)>);
// LayerEntries::of() finds an entry by a name string, which says nothing about its signature;
// these checks stop the build when the table and a header's declaration differ.
static_assert(std::is_same_v<decltype(LayerEntries::uninit), decltype(&hal_nand_uninit)>);
static_assert(std::is_same_v<decltype(LayerEntries::ioctl_isp), decltype(&hal_nand_ioctl_isp)>);
static_assert(std::is_same_v<decltype(LayerEntries::ioctl_debug), decltype(&hal_nand_ioctl_debug)>);
static_assert(std::is_same_v<decltype(LayerEntries::link), decltype(&Nand_init_hal_link)>);
static_assert(std::is_same_v<decltype(LayerEntries::test), decltype(&hal_nand_test)>);
static_assert(std::is_same_v<decltype(LayerEntries::test_block), decltype(&hal_nand_test_block)>);
static_assert(std::is_same_v<decltype(LayerEntries::test_link), decltype(&hal_nand_test_link)>);
static_assert(std::is_same_v<decltype(LayerEntries::test_erase_all), decltype(&hal_nand_test_erase_all)>);

// The flags follow the parameter types: hal_nand_test takes (uint32, int), hence false, true.
// Change them together with LayerEntries and the casts in run_selftest().
const SelfTestEntry kSelfTests[4] = {
    {"hal_nand_test", false, true},
    {"hal_nand_test_block", true, false},
    {"hal_nand_test_link", true, false},
    {"hal_nand_test_erase_all", false, false},
};

LayerEntries LayerEntries::of(const kshim::Session& session) {
    LayerEntries e;
    e.init = session.fn<int()>("hal_nand_init");
    e.uninit = session.fn<int()>("hal_nand_uninit");
    e.ioctl_isp = session.fn<int(std::uint32_t, std::uint32_t, std::uint32_t)>("hal_nand_ioctl_isp");
    e.ioctl_debug = session.fn<int(std::uint32_t, std::uint32_t, std::uint32_t)>("hal_nand_ioctl_debug");
    e.link = session.fn<void()>("Nand_init_hal_link");
    e.test = session.fn<int(std::uint32_t, int)>("hal_nand_test");
    e.test_block = session.fn<int(int, std::uint32_t)>("hal_nand_test_block");
    e.test_link = session.fn<int(int, std::uint32_t)>("hal_nand_test_link");
    e.test_erase_all = session.fn<int(std::uint32_t, std::uint32_t)>("hal_nand_test_erase_all");
    return e;
}

HalNandNode::HalNandNode(const LayerEntries& layer, std::optional<SelfTest> selftest)
    : layer_(layer), selftest_(std::move(selftest)) {}

namespace {
// A layer result as a system call's error: the layer's own codes are not
// errno values, so a failed bring-up reads as an I/O error.
int as_error(int ret) {
    // Linux keeps error returns within -1 to -4095, so -5 passes unchanged, while -12008 or a
    // positive 3 becomes -EIO.
    return ret < 0 && ret >= -4095 ? ret : -EIO;
}
}  // namespace

int HalNandNode::open(int, int) {
    std::lock_guard<std::mutex> hold(lock_);
    if (detached_ || !layer_.init || !layer_.uninit) return -ENODEV;
    int ret = layer_.init();
    if (ret == 0) {
        if (layer_.link) layer_.link();
        // Runs under the lock and after link(), so no other request gets in between. A failing
        // result counts as run too, and the open succeeds whatever the result is.
        if (selftest_ && !selftest_result_) selftest_result_ = run_selftest(*selftest_);
        return 0;
    }
    // The layer counts a failed bring-up too: balance it at once.
    layer_.uninit();
    return as_error(ret);
}

void HalNandNode::release(int) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!detached_ && layer_.uninit) layer_.uninit();
}

int HalNandNode::ioctl(int, unsigned long request, void* arg) {
    if (request >= NAND_IOCTL_ISP_FIRST && request <= NAND_IOCTL_ISP_LAST)
        return this->request(layer_.ioctl_isp, request, arg);
    switch (request) {
        case NAND_IOCTL_HAL_NAND_DEBUG_OPEN:
        case NAND_IOCTL_HAL_NAND_DEBUG_CLOSE:
        case NAND_IOCTL_HAL_NAND_DEBUG_COMMAND:
            return this->request(layer_.ioctl_debug, request, arg);
        case NAND_IOCTL_HAL_NAND_VERSION: {
            if (!arg) return -EFAULT;
            char text[HAL_NAND_VERSION_TEXT_SIZE] = {};
            // The copy stops one byte short of the zeroed buffer, so the text ends in a NUL. The
            // caller's record must hold all HAL_NAND_VERSION_TEXT_SIZE bytes, since the padding is
            // copied as well.
            std::strncpy(text, kVersion, sizeof text - 1);
            std::memcpy(arg, text, sizeof text);
            return 0;
        }
        default:
            return -ENOTTY;
    }
}

int HalNandNode::request(int (*entry)(std::uint32_t, std::uint32_t, std::uint32_t), unsigned long code,
                         void* arg) {
    if (!entry) return -ENOTTY;
    std::uint32_t addr = arg ? kshim::user_map(arg, hal_nand_ioctl_record_size(code)) : 0;
    int ret;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Checked only once the lock is held, because detach() may have run while this call waited
        // for it.
        ret = detached_ ? -ENODEV : entry(0, static_cast<std::uint32_t>(code), addr);
    }
    // Also reached on the -ENODEV path, so the mapping does not outlast the call.
    if (addr) kshim::user_unmap(addr);
    return ret;
}

// Needs lock_ held, as in open(). The casts only restore the entry's own types: {-5, 0xFFFFFFFF}
// reaches test_block as -5 and 4294967295.
int HalNandNode::run_selftest(const SelfTest& t) const {
    const auto a = static_cast<std::uint32_t>(t.args[0]), b = static_cast<std::uint32_t>(t.args[1]);
    const auto sa = static_cast<int>(t.args[0]);
    if (t.name == "hal_nand_test" && layer_.test) return layer_.test(a, static_cast<int>(t.args[1]));
    if (t.name == "hal_nand_test_block" && layer_.test_block) return layer_.test_block(sa, b);
    if (t.name == "hal_nand_test_link" && layer_.test_link) return layer_.test_link(sa, b);
    if (t.name == "hal_nand_test_erase_all" && layer_.test_erase_all) return layer_.test_erase_all(a, b);
    return -ENOSYS;
}

std::optional<int> HalNandNode::selftest_result() {
    std::lock_guard<std::mutex> hold(lock_);
    return selftest_result_;
}

// A thread that holds layer_lock() must release it before calling this, since std::mutex is not
// recursive.
void HalNandNode::detach() {
    std::lock_guard<std::mutex> hold(lock_);
    detached_ = true;
}

}  // namespace board

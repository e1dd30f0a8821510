// Test-side handle on the kernel stand-in: one simulated SoC, the module image
// loaded into it ("insmod") and everything the tests look at: the kernel log,
// virtual time, memory failure injection, exports and parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kshim/kshim.h"
#include "simnand/soc.h"

namespace kshim {

class Session {
public:
    // One session at a time: it owns the SoC the kernel facilities run on.
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    simnand::Soc& soc() { return *soc_; }

    // Loads the module image as the kernel would: a fresh copy of its data,
    // "name=value" integer parameters written through its parameter table,
    // then its init. Returns 0, or -ENOENT/-EINVAL for a bad image or
    // parameter, or the init's nonzero result (the image is then unloaded).
    int insmod(const std::string& path, const std::string& params = "");
    // Runs the module's exit and unloads it. Returns what it left behind:
    // memory blocks, ioremap windows, DMA mappings, interrupt handlers,
    // registered devices.
    std::vector<std::string> rmmod();
    bool loaded() const { return module_ != nullptr; }

    // Any global symbol of the loaded image (nullptr when absent).
    void* symbol(const std::string& name) const;
    template <typename F>
    F* fn(const std::string& name) const {
        return reinterpret_cast<F*>(symbol(name));
    }
    template <typename T>
    T* var(const std::string& name) const {
        return static_cast<T*>(symbol(name));
    }
    // Names the image exports, in table order.
    std::vector<std::string> exports() const;
    // The image's parameters, in table order, with their sysfs modes.
    struct Param {
        std::string name;
        unsigned perm;
    };
    std::vector<Param> params() const;

    // The kernel log as printed, and split into lines.
    const std::string& log() const;
    std::vector<std::string> log_lines() const;
    void clear_log();
    // Echo every printk to stderr as well (also with KSHIM_ECHO=1 set).
    void echo_log(bool on);

    // The next `ok` allocations succeed, then `failures` fail.
    void fail_kmalloc_after(unsigned ok, unsigned failures = 1);
    unsigned long kmalloc_calls() const;

    std::uint64_t now_ns() const { return soc_->clock.now(); }

    // The points at which the hardware may act on the module: register
    // accesses, lock and interrupt-state changes. `hook` runs at the n-th
    // such call from now (n >= 1), as the call begins; tests raise an
    // interrupt there to place it exactly between two steps of the module.
    void at_kernel_call(unsigned long n, std::function<void()> hook);
    unsigned long kernel_calls() const;
    // The handler of `line` runs as a second processor would take the
    // interrupt: now, whatever this processor's interrupt state, or, while
    // the module holds a spinlock, as soon as it releases it.
    void interrupt_on_other_processor(unsigned line);

    // Registers a caller buffer and returns the 32-bit address the module sees
    // for it (never 0); copy_from_user and copy_to_user reach only such buffers.
    std::uint32_t user_buffer(void* data, std::size_t size);

private:
    std::unique_ptr<simnand::Soc> soc_;
    void* module_ = nullptr;
};

}  // namespace kshim

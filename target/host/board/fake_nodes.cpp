/*
 * Two simulated device nodes: one keeps the pin write records it is sent and can append them to a
 * text log, the other answers read-only mappings of the simulated SRAM with a copy of its bytes.
 * Each has its own lock, and the memory node also borrows the layer's lock while it copies.
 */
#include "board/fake_nodes.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "simnand/soc.h"

namespace board {

int GpioNode::ioctl(int, unsigned long request, void* arg) {
    if (request != GPIO_IOCTL_WRITE) return -ENOTTY;
    if (!arg) return -EFAULT;
    std::lock_guard<std::mutex> hold(lock_);
    // A set error comes first, so a refused write is neither logged nor kept.
    if (error_) return error_;
    gpio_content_t record;
    std::memcpy(&record, arg, sizeof record);
    if (!log_.empty()) {
        std::FILE* log = std::fopen(log_.c_str(), "a");
        // The record is not kept either when its log line cannot be written.
        if (!log) return -EIO;
        std::fprintf(log, "pin_index 0x%08X value %u debounce %u\n", record.pin_index, record.value,
                     record.debounce);
        std::fclose(log);
    }
    writes_.push_back(record);
    return 0;
}

std::vector<gpio_content_t> GpioNode::writes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return writes_;
}

void GpioNode::log_to(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    log_ = path;
}

// The value is returned from ioctl as it is, so it should be a negative errno; 0 lets writes
// through again.
void GpioNode::fail_writes(int error) {
    std::lock_guard<std::mutex> hold(lock_);
    error_ = error;
}

MemNode::MemNode(simnand::Soc& soc, std::mutex& layer) : soc_(soc), layer_(layer) {}

int MemNode::open(int, int flags) {
    return (flags & O_ACCMODE) == O_RDONLY ? 0 : -EACCES;
}

void* MemNode::mmap(int, std::size_t length, int prot, int flags, std::uint64_t offset, int* error) {
    using simnand::Sram;
    if ((prot & PROT_WRITE) || !(flags & MAP_SHARED)) {
        *error = EACCES;
        return nullptr;
    }
    if (length == 0 || offset % 4096 || offset < Sram::kBase || offset >= Sram::kBase + Sram::kSize) {
        *error = EINVAL;
        return nullptr;
    }
    // A snapshot: later SRAM changes do not show in it. Bytes past the end of the SRAM stay zero.
    auto bytes = std::make_unique<std::uint8_t[]>(length);
    std::memset(bytes.get(), 0, length);
    auto at = static_cast<std::uint32_t>(offset);
    std::uint32_t n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(length, Sram::kBase + Sram::kSize - at));
    {
        // Released before lock_ is taken, so the two are never held together.
        std::lock_guard<std::mutex> hold(layer_);
        std::memcpy(bytes.get(), soc_.sram.at(at, n), n);
    }
    void* addr = bytes.get();
    std::lock_guard<std::mutex> hold(lock_);
    mappings_[addr] = std::move(bytes);
    return addr;
}

void MemNode::munmap(void* addr, std::size_t) {
    std::lock_guard<std::mutex> hold(lock_);
    mappings_.erase(addr);
}

}  // namespace board

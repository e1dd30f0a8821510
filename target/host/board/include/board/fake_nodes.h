// The board's other device nodes as the tools meet them: /dev/gpio keeps
// every pin write it is sent, /dev/mem maps the simulated SoC's on-chip SRAM
// by its physical address.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board_io/host.h"
#include "gpio_content.h"

namespace simnand {
class Soc;
}

namespace board {

class GpioNode : public board_io::Node {
public:
    static constexpr const char* kPath = "/dev/gpio";

    int ioctl(int fd, unsigned long request, void* arg) override;
    // Every record written, in order.
    std::vector<gpio_content_t> writes() const;
    // The next writes answer this error (a negative errno) instead.
    void fail_writes(int error);
    // Each write taken from now on is also appended to this file (none when
    // empty) as "pin_index 0x%08X value %u debounce %u".
    void log_to(const std::string& path);

private:
    mutable std::mutex lock_;
    std::vector<gpio_content_t> writes_;
    std::string log_;
    int error_ = 0;
};

// Physical memory where the SoC has it: a mapping of a range that starts in
// the on-chip SRAM sees the SRAM's bytes as they were when it was made (the
// tools map, read and unmap), and zeros past the SRAM. Read-only.
class MemNode : public board_io::Node {
public:
    static constexpr const char* kPath = "/dev/mem";

    // `layer` is held while the SRAM is copied, so that the layer is never
    // caught halfway through a write.
    MemNode(simnand::Soc& soc, std::mutex& layer);
    int open(int fd, int flags) override;
    void* mmap(int fd, std::size_t length, int prot, int flags, std::uint64_t offset, int* error) override;
    void munmap(void* addr, std::size_t length) override;

private:
    simnand::Soc& soc_;
    std::mutex& layer_;
    std::mutex lock_;
    std::map<void*, std::unique_ptr<std::uint8_t[]>> mappings_;
};

}  // namespace board

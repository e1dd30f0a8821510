// The display's device nodes as the display test meets them: /dev/chunkmem
// hands out blocks of contiguous memory at 32-bit addresses of its own and
// maps them; /dev/disp0 takes the layer set-ups and, when asked to show them,
// composes the primary layer and the enabled OSD layers into a frame. Both
// keep every request they are sent.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "board_io/host.h"
#include "osdcheck_records.h"

namespace board {

// One call a stand-in received. `seq` orders the calls of all stand-ins.
struct DeviceEvent {
    enum Kind { kOpen, kRequest, kClose };
    std::uint64_t seq = 0;
    Kind kind = kRequest;
    int fd = -1;
    unsigned long request = 0;
    std::uintptr_t number = 0;         // the argument, when it is a number
    std::vector<std::uint8_t> record;  // the record as sent, when it is one
    int result = 0;                    // 0 or a negative errno
};

class ChunkMemNode : public board_io::Node {
public:
    static constexpr const char* kPath = CHUNKMEM_PATH;
    static constexpr std::uint32_t kBase = 0x90000000;  // the first block's address
    static constexpr std::uint32_t kAlign = 4096;

    int open(int fd, int flags) override;
    void release(int fd) override;  // frees what the descriptor still holds
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(int fd, std::size_t length, int prot, int flags, std::uint64_t offset, int* error) override;
    void munmap(void* addr, std::size_t length) override;

    // Knobs: the allocations after the next `count` are refused; the blocks
    // held at once total at most `bytes`. Both answer -ENOMEM.
    void refuse_after(unsigned count);
    void limit(std::uint64_t bytes);

    // The bytes at [addr, addr + size) when one live block holds them all.
    bool read(std::uint32_t addr, std::size_t size, std::uint8_t* out) const;
    std::vector<DeviceEvent> events() const;
    std::size_t live_blocks() const;
    std::size_t live_mappings() const;

private:
    struct Block {
        int fd;
        std::uint32_t size;
        std::shared_ptr<std::vector<std::uint8_t>> bytes;  // a mapping keeps them
    };
    int allocate(int fd, chunkmem_block& record);
    int free(chunkmem_block& record);
    const Block* block_holding(std::uint32_t addr, std::size_t size, std::uint32_t* start) const;

    mutable std::mutex lock_;
    std::map<std::uint32_t, Block> blocks_;  // by address
    std::map<void*, std::shared_ptr<std::vector<std::uint8_t>>> mappings_;
    std::vector<DeviceEvent> events_;
    std::uint64_t next_ = kBase;  // addresses are never given twice
    unsigned refuse_after_ = ~0u;
    std::uint64_t limit_ = ~std::uint64_t{0};
};

// A picture of the panel: 8-bit R, G, B a pixel, rows top down.
struct Frame {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> rgb;
    std::array<std::uint8_t, 3> at(unsigned x, unsigned y) const;
};

class DispNode : public board_io::Node {
public:
    static constexpr const char* kPath = DISP_PATH;

    // Layers read their pixels from `memory`'s blocks. Every composed frame
    // is saved to `png_path` when it is set.
    DispNode(std::shared_ptr<ChunkMemNode> memory, std::uint16_t width, std::uint16_t height,
             std::string png_path);
    int open(int fd, int flags) override;
    void release(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;

    std::vector<DeviceEvent> events() const;
    // The last frame composed, and how many were.
    Frame frame() const;
    unsigned frames() const;

private:
    struct Layer {
        disp_layer_setup setup{};
        disp_rect rect{};
        disp_blend blend{};
        bool enabled = false;
        bool placed = false;  // an OSD layer's rectangle was set
    };
    int answer(unsigned long request, void* arg);
    void compose();
    void draw(const Layer& layer, unsigned x, unsigned y, unsigned level);

    std::shared_ptr<ChunkMemNode> memory_;
    std::uint16_t width_;
    std::uint16_t height_;
    std::string png_path_;
    mutable std::mutex lock_;
    std::vector<DeviceEvent> events_;
    Layer primary_;
    std::array<Layer, 2> osd_;
    Frame frame_;
    unsigned frames_ = 0;
};

// Writes `frame` as an 8-bit RGB PNG file: true, or false with *error set
// (also in builds without libpng).
bool save_png(const Frame& frame, const std::string& path, std::string* error);

// The display's stand-ins of a board setting, registered for as long as the
// object lives; a path in `absent` stays without its node.
struct DisplaySetup {
    std::uint16_t panel_width = 800;
    std::uint16_t panel_height = 480;
    std::string png;  // where composed frames are saved; none when empty
};

class DisplayBoard {
public:
    DisplayBoard(const DisplaySetup& setup, const std::set<std::string>& absent);
    ~DisplayBoard();
    DisplayBoard(const DisplayBoard&) = delete;
    DisplayBoard& operator=(const DisplayBoard&) = delete;

    DispNode& disp() { return *disp_; }
    ChunkMemNode& chunkmem() { return *chunkmem_; }

private:
    std::shared_ptr<ChunkMemNode> chunkmem_;
    std::shared_ptr<DispNode> disp_;
    std::set<std::string> registered_;
};

}  // namespace board

/*
 * Two in-memory device nodes model a display path: one hands out blocks of memory under 32-bit
 * addresses, the other stores layer settings and, on an update request, composes them into an RGB
 * frame by reading the pixels back from the first by address. Both log what they are asked as
 * events numbered from one shared counter, so the two logs can be merged in order. Each node has
 * its own lock, and the display node takes the memory node's while holding its own, so the reverse
 * order would risk a deadlock. A board object registers the nodes by path and removes them when
 * destroyed.
 */
#include "board/display_nodes.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef FABRINO_HAVE_PNG
#include <png.h>
#endif

namespace board {
namespace {

// Atomic because the two nodes draw numbers under different locks.
std::atomic<std::uint64_t> next_seq{1};

// Callers hold their node's lock from here until the event is stored, which keeps each log in
// ascending sequence order.
DeviceEvent event(DeviceEvent::Kind kind, int fd, unsigned long request = 0) {
    DeviceEvent e;
    e.seq = next_seq++;
    e.kind = kind;
    e.fd = fd;
    e.request = request;
    return e;
}

// The record a request carries, by its size; 0 for a number argument.
std::size_t record_size(unsigned long request) {
    switch (request) {
        case CHUNKMEM_REQ_ALLOC:
        case CHUNKMEM_REQ_FREE:
            return sizeof(chunkmem_block);
        case DISP_REQ_PANEL_SIZE:
            return sizeof(disp_panel_size);
        case DISP_REQ_PRI_SETUP:
        case DISP_REQ_OSD0_SETUP:
        case DISP_REQ_OSD1_SETUP:
            return sizeof(disp_layer_setup);
        case DISP_REQ_OSD0_RECT:
        case DISP_REQ_OSD1_RECT:
            return sizeof(disp_rect);
        case DISP_REQ_OSD0_BLEND:
        case DISP_REQ_OSD1_BLEND:
            return sizeof(disp_blend);
        case DISP_REQ_COLOR_KEY:
            return sizeof(disp_color_key);
        default:
            return 0;
    }
}

// Fills in the argument as it arrived; false when a record is missing.
bool take_argument(DeviceEvent& e, void* arg) {
    std::size_t size = record_size(e.request);
    if (size == 0) {
        e.number = reinterpret_cast<std::uintptr_t>(arg);
        return true;
    }
    if (!arg) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(arg);
    // Copied before the request is answered, so for an allocation the log keeps the record as
    // sent, not the address given back.
    e.record.assign(bytes, bytes + size);
    return true;
}

}  // namespace

int ChunkMemNode::open(int fd, int) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(event(DeviceEvent::kOpen, fd));
    return 0;
}

// Blocks belong to the descriptor that allocated them and go with it. A mapping shares ownership
// of the bytes, so mapped memory stays usable until munmap.
void ChunkMemNode::release(int fd) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(event(DeviceEvent::kClose, fd));
    for (auto it = blocks_.begin(); it != blocks_.end();)
        it = it->second.fd == fd ? blocks_.erase(it) : std::next(it);
}

int ChunkMemNode::ioctl(int fd, unsigned long request, void* arg) {
    std::lock_guard<std::mutex> hold(lock_);
    DeviceEvent e = event(DeviceEvent::kRequest, fd, request);
    if (!take_argument(e, arg)) {
        e.result = -EFAULT;
    } else if (request == CHUNKMEM_REQ_ALLOC || request == CHUNKMEM_REQ_FREE) {
        chunkmem_block record;
        std::memcpy(&record, arg, sizeof record);
        e.result = request == CHUNKMEM_REQ_ALLOC ? allocate(fd, record) : free(record);
        // Copied back on failure too, which changes nothing then: allocate sets the address only
        // on success.
        std::memcpy(arg, &record, sizeof record);
    } else {
        e.result = -ENOTTY;
    }
    events_.push_back(e);
    return e.result;
}

// Addresses only move upwards and are not reused after a free, so a stale address cannot land in a
// newer block. Each block takes its size rounded up to kAlign: were that 4096, a size of 5000
// would move next_ on by 8192.
int ChunkMemNode::allocate(int fd, chunkmem_block& record) {
    if (record.size == 0) return -EINVAL;
    std::uint64_t held = 0;
    for (const auto& [addr, block] : blocks_) held += block.size;
    std::uint64_t span = (std::uint64_t{record.size} + kAlign - 1) / kAlign * kAlign;
    // The limit counts the sizes asked for, not the rounded spans. The last test lets a block end
    // exactly at 4 GiB, so its start still fits the 32-bit address field.
    if (refuse_after_ == 0 || held + record.size > limit_ || next_ + span > (std::uint64_t{1} << 32))
        return -ENOMEM;
    // Only granted allocations count down, and ~0u means no countdown.
    if (refuse_after_ != ~0u) --refuse_after_;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(record.size, 0);
    record.addr = static_cast<std::uint32_t>(next_);
    blocks_[record.addr] = Block{fd, record.size, std::move(bytes)};
    next_ += span;
    return 0;
}

// Needs the exact start address of a block; the size is ignored, and any descriptor may free it.
int ChunkMemNode::free(chunkmem_block& record) {
    auto it = blocks_.find(record.addr);
    if (it == blocks_.end()) return -EINVAL;
    blocks_.erase(it);
    return 0;
}

// Finds the block with the highest start not above addr and checks that the whole range ends
// inside it. For a block at 0x1000 of size 0x800, addr 0x1400 with size 0x400 fits and 0x401 does
// not. A range never spans two blocks. The caller holds the lock, as the pointer is into the map.
const ChunkMemNode::Block* ChunkMemNode::block_holding(std::uint32_t addr, std::size_t size,
                                                       std::uint32_t* start) const {
    auto it = blocks_.upper_bound(addr);
    if (it == blocks_.begin()) return nullptr;
    --it;
    std::uint64_t offset = addr - it->first;
    if (offset + size > it->second.size) return nullptr;
    *start = it->first;
    return &it->second;
}

// The offset is a block address as given by allocate, or a place inside the block. The result
// points straight into the block's bytes, so what is written through it is what read() later
// returns.
void* ChunkMemNode::mmap(int, std::size_t length, int prot, int flags, std::uint64_t offset, int* error) {
    std::lock_guard<std::mutex> hold(lock_);
    std::uint32_t start = 0;
    const Block* block = offset <= UINT32_MAX && length
                             ? block_holding(static_cast<std::uint32_t>(offset), length, &start)
                             : nullptr;
    if (!block || !(flags & MAP_SHARED) || !(prot & (PROT_READ | PROT_WRITE))) {
        *error = EINVAL;
        return nullptr;
    }
    void* addr = block->bytes->data() + (offset - start);
    if (mappings_.count(addr)) {  // one mapping of a place at a time: each needs its own address
        *error = EBUSY;
        return nullptr;
    }
    // Shares ownership, so freeing the block does not pull the memory from under the mapping.
    mappings_[addr] = block->bytes;
    return addr;
}

// The length is ignored: a mapping ends as a whole. This releases the bytes if their block is
// already gone.
void ChunkMemNode::munmap(void* addr, std::size_t) {
    std::lock_guard<std::mutex> hold(lock_);
    mappings_.erase(addr);
}

// After refuse_after(2), two allocations can succeed and the third gets -ENOMEM, until a new count
// is set.
void ChunkMemNode::refuse_after(unsigned count) {
    std::lock_guard<std::mutex> hold(lock_);
    refuse_after_ = count;
}

// Applies to later allocations; blocks already held stay, even above the new limit.
void ChunkMemNode::limit(std::uint64_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    limit_ = bytes;
}

// Leaves out untouched when the range is not inside one live block.
bool ChunkMemNode::read(std::uint32_t addr, std::size_t size, std::uint8_t* out) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::uint32_t start = 0;
    const Block* block = block_holding(addr, size, &start);
    if (!block) return false;
    std::memcpy(out, block->bytes->data() + (addr - start), size);
    return true;
}

std::vector<DeviceEvent> ChunkMemNode::events() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
}

std::size_t ChunkMemNode::live_blocks() const {
    std::lock_guard<std::mutex> hold(lock_);
    return blocks_.size();
}

std::size_t ChunkMemNode::live_mappings() const {
    std::lock_guard<std::mutex> hold(lock_);
    return mappings_.size();
}

// Three bytes per pixel, row by row: at width 4, x 1 and y 2 start at byte 27. x must be below the
// width, since the bounds check covers the buffer as a whole and not the row. An empty frame
// throws.
std::array<std::uint8_t, 3> Frame::at(unsigned x, unsigned y) const {
    const std::uint8_t* p = &rgb.at((std::size_t{y} * width + x) * 3);
    return {p[0], p[1], p[2]};
}

DispNode::DispNode(std::shared_ptr<ChunkMemNode> memory, std::uint16_t width, std::uint16_t height,
                   std::string png_path)
    : memory_(std::move(memory)), width_(width), height_(height), png_path_(std::move(png_path)) {}

int DispNode::open(int fd, int) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(event(DeviceEvent::kOpen, fd));
    return 0;
}

// Only logs: layer settings and the last frame outlive the descriptor.
void DispNode::release(int fd) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(event(DeviceEvent::kClose, fd));
}

int DispNode::ioctl(int fd, unsigned long request, void* arg) {
    std::lock_guard<std::mutex> hold(lock_);
    DeviceEvent e = event(DeviceEvent::kRequest, fd, request);
    // answer() copies through arg unchecked, so it must run only after take_argument has found the
    // record present.
    e.result = take_argument(e, arg) ? answer(request, arg) : -EFAULT;
    events_.push_back(e);
    return e.result;
}

int DispNode::answer(unsigned long request, void* arg) {
    // For the enable requests the argument is itself a number, not a pointer; any nonzero value
    // switches the layer on.
    bool on = reinterpret_cast<std::uintptr_t>(arg) != 0;
    switch (request) {
        case DISP_REQ_PANEL_SIZE: {
            disp_panel_size size{width_, height_};
            std::memcpy(arg, &size, sizeof size);
            return 0;
        }
        case DISP_REQ_PRI_SETUP:
            std::memcpy(&primary_.setup, arg, sizeof primary_.setup);
            return 0;
        case DISP_REQ_OSD0_SETUP:
        case DISP_REQ_OSD1_SETUP:
            // The comparison gives the index: false is 0 for OSD0, true is 1 for OSD1. The cases
            // below do the same.
            std::memcpy(&osd_[request == DISP_REQ_OSD1_SETUP].setup, arg, sizeof(disp_layer_setup));
            return 0;
        case DISP_REQ_OSD0_RECT:
        case DISP_REQ_OSD1_RECT: {
            Layer& layer = osd_[request == DISP_REQ_OSD1_RECT];
            std::memcpy(&layer.rect, arg, sizeof layer.rect);
            // Without a rectangle an OSD layer is skipped by compose(), even when enabled.
            layer.placed = true;
            return 0;
        }
        case DISP_REQ_OSD0_BLEND:
        case DISP_REQ_OSD1_BLEND:
            std::memcpy(&osd_[request == DISP_REQ_OSD1_BLEND].blend, arg, sizeof(disp_blend));
            return 0;
        case DISP_REQ_PRI_ENABLE:
            primary_.enabled = on;
            return 0;
        case DISP_REQ_OSD0_ENABLE:
        case DISP_REQ_OSD1_ENABLE:
            osd_[request == DISP_REQ_OSD1_ENABLE].enabled = on;
            return 0;
        // The requests above only store settings; they reach the frame here.
        case DISP_REQ_UPDATE:
            compose();
            return 0;
        // Accepted without effect on the frame; a colour key is seen only in the event log.
        case DISP_REQ_START:
        case DISP_REQ_FINISH:
        case DISP_REQ_COLOR_KEY:
        case DISP_REQ_COLOR_KEY_ON:
            return 0;
        default:
            return -ENOTTY;
    }
}

// The stand-in's reading of the layers: the primary layer fills the panel
// from its top left corner, each enabled OSD layer lies over it at its
// rectangle, mixed in at its blend level (a percentage; 100 without a blend).
void DispNode::compose() {
    // Starts from black each time, so nothing of the previous frame shows through.
    frame_ = Frame{width_, height_, std::vector<std::uint8_t>(std::size_t{width_} * height_ * 3, 0)};
    if (primary_.enabled) draw(primary_, 0, 0, 100);
    for (const Layer& osd : osd_) {
        if (!osd.enabled || !osd.placed) continue;
        // Capped at 100 because draw() computes 100 - level unsigned, which would wrap above that.
        draw(osd, osd.rect.x, osd.rect.y, osd.blend.enable ? std::min<unsigned>(osd.blend.level, 100) : 100);
    }
    // Counted before saving: a PNG that cannot be written is reported on stderr, and the update
    // still succeeds.
    ++frames_;
    std::string error;
    if (!png_path_.empty() && !save_png(frame_, png_path_, &error))
        std::fprintf(stderr, "%s: the frame was not saved: %s\n", kPath, error.c_str());
}

// Draws what of the layer lies on the panel; a layer whose pixels are not all
// in one block, or in a format the stand-in does not read, is not drawn.
void DispNode::draw(const Layer& layer, unsigned x, unsigned y, unsigned level) {
    const disp_layer_setup& s = layer.setup;
    unsigned bpp = s.format == DISP_FORMAT_RGB888 ? 3 : s.format == DISP_FORMAT_RGB565 ? 2 : 0;
    // A row must fit its line, so 100 pixels of RGB888 need a line_length of at least 300. This
    // keeps the pixel index below inside the buffer.
    if (!bpp || std::size_t{s.width} * bpp > s.line_length || s.height == 0) return;
    // Whole lines are read, so padding after the last row must lie in the block too.
    std::vector<std::uint8_t> pixels(std::size_t{s.line_length} * s.height);
    if (!memory_->read(s.addr, pixels.size(), pixels.data())) return;
    unsigned width = s.width, height = s.height;
    // An OSD layer is cut to its rectangle, not scaled; the primary layer has no rectangle.
    if (&layer != &primary_) {
        width = std::min<unsigned>(width, layer.rect.width);
        height = std::min<unsigned>(height, layer.rect.height);
    }
    for (unsigned row = 0; row < height && y + row < frame_.height; ++row) {
        for (unsigned col = 0; col < width && x + col < frame_.width; ++col) {
            const std::uint8_t* p = &pixels[std::size_t{row} * s.line_length + std::size_t{col} * bpp];
            std::uint8_t rgb[3];
            if (bpp == 3) {
                std::memcpy(rgb, p, 3);
            } else {
                // Low byte first. Each field is stretched to 0..255: bytes 00 F8 give 0xF800, so
                // red is 31 * 255 / 31 = 255, and a green of 32 becomes 129.
                unsigned v = p[0] | p[1] << 8;
                rgb[0] = static_cast<std::uint8_t>((v >> 11 & 31) * 255 / 31);
                rgb[1] = static_cast<std::uint8_t>((v >> 5 & 63) * 255 / 63);
                rgb[2] = static_cast<std::uint8_t>((v & 31) * 255 / 31);
            }
            std::uint8_t* out = &frame_.rgb[(std::size_t{y + row} * frame_.width + x + col) * 3];
            // At level 25, a value of 200 over 100 gives (200 * 25 + 100 * 75) / 100 = 125.
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<std::uint8_t>((rgb[c] * level + out[c] * (100 - level)) / 100);
        }
    }
}

std::vector<DeviceEvent> DispNode::events() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
}

Frame DispNode::frame() const {
    std::lock_guard<std::mutex> hold(lock_);
    return frame_;
}

unsigned DispNode::frames() const {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
}

// error must not be null; it is set only when the result is false.
bool save_png(const Frame& frame, const std::string& path, std::string* error) {
#ifdef FABRINO_HAVE_PNG
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = frame.width;
    image.height = frame.height;
    image.format = PNG_FORMAT_RGB;
    if (frame.width == 0 || frame.height == 0) {
        *error = "the panel has no pixels";
        return false;
    }
    // A row stride of 0 tells libpng that rows are packed without padding, as they are in the
    // frame.
    if (!png_image_write_to_file(&image, path.c_str(), 0, frame.rgb.data(), 0, nullptr)) {
        *error = image.message;
        return false;
    }
    return true;
#else
    (void)frame;
    (void)path;
    *error = "this build has no PNG writer";
    return false;
#endif
}

// chunkmem_ has to be initialised before disp_, which is given a share in it. Both nodes exist
// even when listed as absent; only their registration is left out.
DisplayBoard::DisplayBoard(const DisplaySetup& setup, const std::set<std::string>& absent)
    : chunkmem_(std::make_shared<ChunkMemNode>()),
      disp_(std::make_shared<DispNode>(chunkmem_, setup.panel_width, setup.panel_height, setup.png)) {
    if (!absent.count(ChunkMemNode::kPath)) {
        board_io::add_node(ChunkMemNode::kPath, chunkmem_);
        registered_.insert(ChunkMemNode::kPath);
    }
    if (!absent.count(DispNode::kPath)) {
        board_io::add_node(DispNode::kPath, disp_);
        registered_.insert(DispNode::kPath);
    }
}

// Removes only the paths this board added.
DisplayBoard::~DisplayBoard() {
    for (const std::string& path : registered_) board_io::remove_node(path);
}

}  // namespace board

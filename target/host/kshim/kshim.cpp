// The kernel stand-in: kernel facilities served by the simulated SoC in
// virtual time. Single-threaded: interrupt handlers run from the simulator's
// events at safe points (after an event, after a register access, when
// interrupts are enabled again), never while interrupts are off.
#include "kshim/kshim.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hal_os.h"
#include "kshim/session.h"
#include "kshim/user_memory.h"
#include "simnand/host_time.h"

namespace {

using Split = simnand::HostTimeSplit;

// With HZ at 100 a tick is 10 ms of virtual time. Tick counts round down, so at 25 ms jiffies
// reads 2.
constexpr simnand::Ns kTickNs = 10 * simnand::kMs;  // HZ = 100
constexpr std::size_t kLogLimit = 8u << 20;
// A line may have its handler called 1000 times in one pass. The next round records a fault and
// moves on to the following line, so a handler that never clears its source cannot hang the run.
constexpr unsigned kIrqStormLimit = 1000;

struct Handler {
    irq_handler_t fn;
    void* dev;
    std::string name;
};

struct Mapping {
    std::size_t size;
    int dir;
};

// An ioremap window: SRAM handed out as memory, or a register range that only
// readl and writel reach (through a placeholder block of host memory).
struct Window {
    // The bus address at which the window begins. register_address adds a pointer's offset to it.
    u32 phys;
    std::size_t size;
    bool registers;
    // The block's contents are never used. Its host addresses serve as the window's key and as
    // something to measure offsets from, and it is null for SRAM, where the pointer handed out is
    // the memory itself.
    std::unique_ptr<char[]> placeholder;
};

struct Device {
    // Held through a pointer so that the address of its dev member, which is the key in
    // State::devices, stays the same when the Device is moved into the map.
    std::unique_ptr<platform_device> pdev;
    std::string name;
};

// The state behind the C functions, which have no object to hang it on. Session replaces it whole
// when it begins and when it ends, so counters, handlers and mappings do not pass from one test to
// the next. The register, time, lock and interrupt calls meet here: they change the depths below,
// then let deliver_irqs decide from those depths whether a raised line may run its handler.
struct State {
    kshim::Session* session = nullptr;
    simnand::Soc* soc = nullptr;
    std::string log;
    bool echo = false;
    std::map<unsigned, Handler> handlers;
    // Nonzero means interrupts are off. The irqsave form raises it by one and hands out the
    // earlier value for the restore to put back, whereas local_irq_disable and local_irq_enable
    // set it to 1 and 0 outright.
    int irq_off = 0;  // local_irq_disable depth
    int preempt_off = 0;
    int in_irq = 0;
    int spin_held = 0;
    // Set for a whole pass of deliver_irqs, including the moments between two handlers when in_irq
    // is back at zero, so that one pass cannot start inside another.
    bool delivering = false;
    unsigned long kmalloc_calls = 0;
    unsigned kmalloc_ok_left = 0;
    unsigned kmalloc_failures = 0;
    // Ordered by host address, which lets register_address find the window around a pointer that
    // is not a window's start.
    std::map<const void*, Window> ioremaps;
    // Keyed by bus address. The order is what lets dma_map_single find the neighbours of a new
    // range.
    std::map<u32, Mapping> dma_maps;
    std::map<const device*, Device> devices;
    // Addresses that init_waitqueue_head has seen. The head's own contents could not tell, because
    // an initialised head and zeroed memory look the same.
    std::set<const wait_queue_head_t*> wait_queues;
    // Kept here because __zv_board_get_config hands out a pointer to it, which must outlive that
    // call.
    hal_os_board_record nand_record{};
    unsigned long calls = 0;  // kernel calls at which an interrupt may be taken
    unsigned long hook_at = 0;
    std::function<void()> hook;
    std::vector<unsigned> elsewhere;  // handlers of another processor, waiting for a lock
};

State g;

simnand::Soc& soc() {
    if (!g.soc) {
        std::fputs("kshim: kernel facility used with no session\n", stderr);
        std::abort();
    }
    return *g.soc;
}

// Ends the process, for misuse after which the run cannot go on, such as a deadlock. Misuse that
// the run can survive goes to fault() instead.
[[noreturn]] void bug(const char* what) {
    std::fprintf(stderr, "kshim BUG: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

bool atomic_context() {
    return g.in_irq || g.irq_off || g.preempt_off || g.spin_held;
}

// Called on entry by functions that are allowed to sleep, whether or not this particular call
// would have to wait. A wrong call from atomic context therefore stops the run each time and not
// just when resources are short.
void might_sleep(const char* who) {
    if (atomic_context()) {
        std::string what = std::string(who) + " would sleep in atomic context";
        bug(what.c_str());
    }
}

// Records the misuse with the simulated SoC and returns, so callers must still choose a result or
// go on after it.
void fault(const std::string& what) {
    soc().faults.flag("kernel: " + what);
}

// Runs the handlers of raised lines unless interrupts are off or a handler is
// already running. Lines are level-triggered: a handler that does not clear
// its source is called again, up to a storm limit.
void deliver_irqs() {
    // A pass that is refused here loses nothing: the line stays raised and is looked at again at
    // the next safe point, for example when interrupts are restored.
    if (!g.soc || g.irq_off || g.in_irq || g.delivering) return;
    // The raised lines are collected first because handlers may request or free interrupts, which
    // would change the map during the walk. They run in ascending line number.
    std::vector<unsigned> lines;
    for (const auto& entry : g.handlers)
        if (g.soc->irq.level(static_cast<int>(entry.first))) lines.push_back(entry.first);
    if (lines.empty()) return;  // the common case after a register access
    g.delivering = true;
    for (unsigned line : lines) {
        unsigned rounds = 0;
        // Looked up each round: a handler may free its own line.
        for (auto it = g.handlers.find(line);
             it != g.handlers.end() && g.soc->irq.level(static_cast<int>(line)) && !g.irq_off;
             it = g.handlers.find(line)) {
            if (++rounds > kIrqStormLimit) {
                fault("interrupt " + std::to_string(line) + " stays raised after its handler");
                break;
            }
            // A copy, since the handler may call free_irq on its own line and erase the entry
            // while it is still running.
            Handler handler = it->second;
            ++g.in_irq;
            {
                Split::In layer(Split::kLayer);
                handler.fn(static_cast<int>(line), handler.dev);
            }
            --g.in_irq;
        }
    }
    g.delivering = false;
}

// Moves virtual time on. The hook that Session sets delivers interrupts after simulator events;
// the call at the end covers a line that is up when the step is over. With interrupts off time
// still passes, and the handlers wait.
void advance(simnand::Ns ns) {
    {
        Split::In sim(Split::kSimulator);
        soc().clock.advance(ns);
    }
    deliver_irqs();
}

// Runs the handler of `line` as another processor takes it: at once, whatever
// this processor's interrupt state.
void run_handler(unsigned line) {
    // Neither the line's level nor irq_off is looked at, and the handler runs once. A line without
    // a handler is ignored. Raising in_irq makes the handler count as atomic context and keeps its
    // register accesses from starting a delivery pass.
    auto it = g.handlers.find(line);
    if (it == g.handlers.end()) return;
    Handler handler = it->second;
    ++g.in_irq;
    handler.fn(static_cast<int>(line), handler.dev);
    --g.in_irq;
}

// Counts the calls at which the hardware may act (register accesses, lock
// and interrupt-state changes) and runs a test's hook at the chosen one.
void kernel_call() {
    ++g.calls;
    if (g.hook && g.calls == g.hook_at) {
        // The hook is taken out before it runs. It can then make kernel calls without being
        // entered again, and it can set the next hook through at_kernel_call without having that
        // one cleared on return.
        auto hook = std::move(g.hook);
        g.hook = nullptr;
        hook();
    }
}

// Checks that the device is registered and has a mask of at least 32 bits. dma_map_single refuses
// the mapping on false; the unmap and sync calls record the fault and carry on.
bool dma_device_ok(const device* dev, const char* who) {
    if (dev && g.devices.count(dev) && dev->dma_mask && *dev->dma_mask >= 0xFFFFFFFFull) return true;
    fault(std::string(who) + " without a registered device with a 32-bit DMA mask");
    return false;
}

}  // namespace

// ---------------------------------------------------------------- log

extern "C" int vprintk(const char* fmt, va_list args) {
    char text[1024];
    int n = std::vsnprintf(text, sizeof text, fmt, args);
    if (n < 0) return n;
    // vsnprintf returns the length the full text would have had. A message of 1500 characters
    // gives n = 1500, but 1023 are stored and reported as printed.
    std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1);
    // Makes room by dropping the older half, so the newest messages survive. The cut can fall in
    // the middle of a line.
    if (g.log.size() + len > kLogLimit) g.log.erase(0, g.log.size() / 2);
    g.log.append(text, len);
    if (g.echo) std::fwrite(text, 1, len, stderr);
    return static_cast<int>(len);
}

extern "C" int printk(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = vprintk(fmt, args);
    va_end(args);
    return n;
}

// ---------------------------------------------------------------- memory

extern "C" void* kmalloc(size_t size, gfp_t flags) {
    if (flags & GFP_KERNEL) might_sleep("kmalloc with GFP_KERNEL");
    // Calls that are made to fail are counted too, so a test can read the count of a good run and
    // then fail the allocations one after another.
    ++g.kmalloc_calls;
    if (g.kmalloc_failures > 0) {
        if (g.kmalloc_ok_left > 0) {
            --g.kmalloc_ok_left;
        } else {
            --g.kmalloc_failures;
            return nullptr;
        }
    }
    // All kernel memory is DMA-able on this platform: every block gets a bus address.
    return soc().arena.alloc(size);
}

extern "C" void* kzalloc(size_t size, gfp_t flags) {
    void* p = kmalloc(size, flags);
    if (p) {
        std::memset(p, 0, size);
        // The zeros are also written back from the cache model, so that a device reading the block
        // by DMA finds zeros as well.
        soc().arena.clean(p, size);
    }
    return p;
}

extern "C" void kfree(const void* p) {
    // Null is accepted and ignored. A block that is still mapped for DMA is reported and then
    // freed all the same.
    if (!p) return;
    u32 bus = soc().arena.bus_of(p);
    for (const auto& [addr, m] : g.dma_maps)
        if (bus && bus < addr + m.size && addr < bus + 1) fault("kfree of memory still mapped for DMA");
    if (!soc().arena.free(p)) fault("kfree of a pointer kmalloc did not return");
}

// Pages come from the same arena, so that a module's unload check sees them.
extern "C" unsigned long __get_free_pages(gfp_t flags, unsigned int order) {
    // Order 0 asks for 4096 bytes and order 3 for 32768. A failed allocation comes out as address
    // 0.
    return reinterpret_cast<unsigned long>(kmalloc(PAGE_SIZE << order, flags));
}

extern "C" void free_pages(unsigned long addr, unsigned int) {
    kfree(reinterpret_cast<const void*>(addr));
}

// ---------------------------------------------------------------- time

extern "C" unsigned long kshim_jiffies(void) {
    return static_cast<unsigned long>(soc().clock.now() / kTickNs);
}
extern "C" unsigned long msecs_to_jiffies(unsigned int ms) {
    // Rounds up, so that a nonzero wait never shrinks to no ticks: 1 ms and 10 ms give 1 tick, 11
    // ms gives (1100 + 999) / 1000 = 2.
    return (ms * static_cast<unsigned long>(HZ) + 999) / 1000;
}
extern "C" unsigned int jiffies_to_msecs(unsigned long j) {
    return static_cast<unsigned int>(j * 1000 / HZ);
}
extern "C" void ndelay(unsigned long ns) {
    // The delay functions are busy waits and allowed in atomic context, so unlike msleep they make
    // no might_sleep check.
    advance(ns);
}
extern "C" void udelay(unsigned long us) {
    advance(us * simnand::kUs);
}
extern "C" void mdelay(unsigned long ms) {
    advance(ms * simnand::kMs);
}
extern "C" void msleep(unsigned int ms) {
    might_sleep("msleep");
    advance(ms * simnand::kMs);
}
extern "C" void cpu_relax(void) {
    // A polling loop must cost some time. Without these 10 ns virtual time would stand still and a
    // loop waiting for a deadline in jiffies would never end.
    advance(10);
}

// ---------------------------------------------------------------- atomic context

extern "C" void kshim_local_irq_save(unsigned long* flags) {
    // Comes before the depth is raised, so that an interrupt a test places at this call is still
    // taken ahead of the protected section.
    kernel_call();
    *flags = static_cast<unsigned long>(g.irq_off);
    ++g.irq_off;
}
extern "C" void kshim_local_irq_restore(unsigned long flags) {
    // The flags are the depth from before the matching save. In a nested section the value is
    // still nonzero, so delivery does nothing until the outermost restore puts back 0.
    g.irq_off = static_cast<int>(flags);
    deliver_irqs();
    kernel_call();
}
extern "C" void local_irq_disable(void) {
    g.irq_off = 1;
}
extern "C" void local_irq_enable(void) {
    g.irq_off = 0;
    deliver_irqs();
}
extern "C" int irqs_disabled(void) {
    // Handlers run with interrupts off although irq_off is not raised for them, hence the second
    // test.
    return g.irq_off != 0 || g.in_irq != 0;
}
extern "C" void preempt_disable(void) {
    ++g.preempt_off;
}
extern "C" void preempt_enable(void) {
    if (g.preempt_off == 0) bug("preempt_enable without preempt_disable");
    --g.preempt_off;
}
extern "C" int in_interrupt(void) {
    return g.in_irq != 0;
}
extern "C" int in_irq(void) {
    return g.in_irq != 0;
}

extern "C" void spin_lock_init(spinlock_t* lock) {
    *lock = spinlock_t{0, 0};
}
extern "C" void spin_lock(spinlock_t* lock) {
    // At this point the lock is still free, so a handler that a test's hook runs here can take it
    // and release it again.
    kernel_call();
    // One CPU: a lock found held can never be released, as on a real uniprocessor.
    if (lock->locked) bug("spin_lock on a lock already held (deadlock)");
    lock->locked = 1;
    ++g.spin_held;
    ++g.preempt_off;
}
extern "C" void spin_unlock(spinlock_t* lock) {
    // Runs while the lock is still held. An interrupt for another processor that is placed here is
    // therefore queued, and the loop below runs it once the lock is free.
    kernel_call();
    if (!lock->locked) bug("spin_unlock of a lock not held");
    lock->locked = 0;
    --g.spin_held;
    --g.preempt_off;
    // A handler on another processor that spun on the lock goes on now.
    while (g.spin_held == 0 && !g.elsewhere.empty()) {
        unsigned line = g.elsewhere.front();
        // Removed before it runs: the handler may take and release a spinlock itself and so reach
        // this loop again, where an entry left in place would run a second time.
        g.elsewhere.erase(g.elsewhere.begin());
        run_handler(line);
    }
}
extern "C" void kshim_spin_lock_irqsave(spinlock_t* lock, unsigned long* flags) {
    // Interrupts go off before the lock is taken, and spin_unlock_irqrestore undoes the two in
    // reverse. Otherwise a handler could run on this processor while the lock is held and hit the
    // deadlock check.
    kshim_local_irq_save(flags);
    spin_lock(lock);
}
extern "C" void spin_unlock_irqrestore(spinlock_t* lock, unsigned long flags) {
    spin_unlock(lock);
    kshim_local_irq_restore(flags);
}

// ---------------------------------------------------------------- wait queues

extern "C" void init_waitqueue_head(wait_queue_head_t* wq) {
    wq->woken = 0;
    g.wait_queues.insert(wq);
}
extern "C" void wake_up(wait_queue_head_t* wq) {
    if (!g.wait_queues.count(wq)) fault("wake_up of a wait queue never initialised");
    wq->woken = 1;
}

extern "C" unsigned long kshim_wait_begin(wait_queue_head_t* wq, long timeout) {
    // Checked even when the condition already holds and there would be nothing to wait for.
    might_sleep("wait_event_timeout");
    if (!g.wait_queues.count(wq)) fault("wait on a wait queue never initialised");
    wq->woken = 0;
    // A negative timeout counts as 0. The deadline is then the current tick, so wait_event_timeout
    // tests its condition once and gives up at the first step.
    return kshim_jiffies() + static_cast<unsigned long>(timeout < 0 ? 0 : timeout);
}

extern "C" int kshim_wait_step(wait_queue_head_t* wq, unsigned long deadline) {
    (void)wq;
    // The deadline is the start of a tick, so a wait can be shorter than its nominal length. At 25
    // ms with a timeout of 3 ticks it is tick 2 + 3 = 5, or 50 ms, which leaves 25 ms.
    simnand::Ns until = static_cast<simnand::Ns>(deadline) * kTickNs;
    if (soc().clock.now() >= until) return 0;
    Split::In sim(Split::kSimulator);
    // One event per step, so the caller's condition is tested again between events. Handlers are
    // delivered before returning 1, and what they change is visible to that test.
    if (soc().clock.run_next_until(until)) {
        Split::In layer(Split::kLayer);
        deliver_irqs();
        return 1;
    }
    soc().clock.advance_to(until);  // nothing will happen before the deadline
    return 0;
}

extern "C" long kshim_wait_left(unsigned long deadline) {
    unsigned long now = kshim_jiffies();
    // The result is at least 1 because 0 means that the time ran out. With deadline 5, a condition
    // met at tick 3 gives 2, and one found true at tick 5 gives 1.
    return now < deadline ? static_cast<long>(deadline - now) : 1;
}

// ---------------------------------------------------------------- interrupts

extern "C" int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char* name,
                           void* dev) {
    (void)flags;
    might_sleep("request_irq");
    if (!handler) return -EINVAL;
    // A line has one handler; sharing is not supported, and a second request is refused.
    if (g.handlers.count(irq)) return -EBUSY;
    g.handlers[irq] = Handler{handler, dev, name ? name : ""};
    // The line may already be raised, in which case the handler runs before request_irq returns.
    // Whatever it uses through dev must be ready before the request.
    deliver_irqs();
    return 0;
}

extern "C" void free_irq(unsigned int irq, void* dev) {
    auto it = g.handlers.find(irq);
    // The cookie must be the one given to request_irq. On a mismatch the handler stays registered.
    if (it == g.handlers.end() || it->second.dev != dev) {
        fault("free_irq of interrupt " + std::to_string(irq) + " not requested with this cookie");
        return;
    }
    g.handlers.erase(it);
}

extern "C" void tasklet_hi_schedule(struct tasklet_struct*) {
    bug("a tasklet was scheduled");
}

// ---------------------------------------------------------------- devices

extern "C" struct platform_device* platform_device_register_simple(const char* name, int id,
                                                                   const struct resource*, unsigned int) {
    might_sleep("platform_device_register_simple");
    for (const auto& [dev, d] : g.devices)
        if (d.name == name && d.pdev->id == id) return static_cast<platform_device*>(ERR_PTR(-EBUSY));
    // The structure starts zeroed, so dma_mask is null and dma_device_ok turns the device down
    // until dma_coerce_mask_and_coherent has been called.
    Device d{std::make_unique<platform_device>(), name};
    d.pdev->id = id;
    d.pdev->name = d.name.c_str();
    platform_device* pdev = d.pdev.get();
    g.devices.emplace(&pdev->dev, std::move(d));
    return pdev;
}

extern "C" void platform_device_unregister(struct platform_device* pdev) {
    // Null and error pointers are let through, so a cleanup path may pass on the result of a
    // failed registration.
    if (!pdev || IS_ERR(pdev)) return;
    // Erasing the entry also destroys the platform_device, so pointers to it or to its dev are
    // invalid afterwards.
    if (g.devices.erase(&pdev->dev) == 0) fault("platform_device_unregister of a device not registered");
}

extern "C" int dma_coerce_mask_and_coherent(struct device* dev, u64 mask) {
    if (!dev || !g.devices.count(dev)) {
        fault("dma_coerce_mask_and_coherent of a device not registered");
        return -EINVAL;
    }
    dev->coherent_dma_mask = mask;
    // Both masks share one storage place inside the device, so no separate mask variable has to be
    // kept alive.
    dev->dma_mask = &dev->coherent_dma_mask;
    return 0;
}

// ---------------------------------------------------------------- DMA

namespace {
// What the ARMv7 streaming-DMA calls do to the cache for each direction.
void to_device(void* cpu, std::size_t size, int dir) {
    Split::In sim(Split::kSimulator);
    // For DMA_BIDIRECTIONAL both steps run, and the clean has to be first: invalidating first
    // would throw away what the processor wrote but had not yet sent to memory.
    if (dir != DMA_FROM_DEVICE) soc().arena.clean(cpu, size);
    if (dir != DMA_TO_DEVICE) soc().arena.invalidate(cpu, size);
}
void to_cpu(u32 addr, std::size_t size, int dir) {
    // The device has only read the buffer, so the processor's cached copy is still right.
    if (dir == DMA_TO_DEVICE) return;
    Split::In sim(Split::kSimulator);
    if (std::uint8_t* cpu = soc().arena.cpu_view(addr, static_cast<u32>(size)))
        soc().arena.invalidate(cpu, size);
}
}  // namespace

extern "C" dma_addr_t dma_map_single(struct device* dev, void* cpu, size_t size,
                                     enum dma_data_direction dir) {
    if (!dma_device_ok(dev, "dma_map_single")) return 0;
    u32 bus = soc().arena.bus_of(cpu);
    // The whole range must lie in arena memory. Zero is the failure value that dma_mapping_error
    // tests for.
    if (!bus || size == 0 || !soc().arena.device_view(bus, static_cast<u32>(size))) return 0;
    if (g.dma_maps.count(bus)) {
        fault("dma_map_single of a buffer already mapped");
    } else {
        // Part of a buffer mapped as a whole (or a buffer around a mapped part).
        auto next = g.dma_maps.lower_bound(bus);
        bool overlaps = next != g.dma_maps.end() && next->first < bus + size;
        if (next != g.dma_maps.begin()) {
            auto before = std::prev(next);
            // Two ranges that merely touch do not overlap. With 0x1000 bytes mapped at 0x8000, a
            // new buffer at 0x8800 is reported because 0x9000 is above it, while one at 0x9000 is
            // not.
            overlaps = overlaps || before->first + before->second.size > bus;
        }
        if (overlaps) fault("dma_map_single of memory inside a buffer already mapped");
    }
    to_device(cpu, size, dir);
    g.dma_maps[bus] = Mapping{size, dir};
    return bus;
}

extern "C" int dma_mapping_error(struct device*, dma_addr_t addr) {
    return addr == 0;
}

extern "C" void dma_unmap_single(struct device* dev, dma_addr_t addr, size_t size,
                                 enum dma_data_direction dir) {
    dma_device_ok(dev, "dma_unmap_single");
    auto it = g.dma_maps.find(addr);
    if (it == g.dma_maps.end()) {
        fault("dma_unmap_single of an address not mapped");
        return;
    }
    g.dma_maps.erase(it);
    // Comes after the transfer, so that the processor's next reads fetch what the device wrote and
    // not older cached data.
    to_cpu(addr, size, dir);
}

extern "C" void dma_sync_single_for_cpu(struct device* dev, dma_addr_t addr, size_t size,
                                        enum dma_data_direction dir) {
    dma_device_ok(dev, "dma_sync_single_for_cpu");
    if (!g.dma_maps.count(addr)) fault("dma_sync_single_for_cpu of an address not mapped");
    to_cpu(addr, size, dir);
}

extern "C" void dma_sync_single_for_device(struct device* dev, dma_addr_t addr, size_t size,
                                           enum dma_data_direction dir) {
    dma_device_ok(dev, "dma_sync_single_for_device");
    if (!g.dma_maps.count(addr)) fault("dma_sync_single_for_device of an address not mapped");
    if (std::uint8_t* cpu = soc().arena.cpu_view(addr, static_cast<u32>(size))) to_device(cpu, size, dir);
}

// ---------------------------------------------------------------- SRAM and registers

extern "C" void* ioremap(u32 phys, size_t size) {
    might_sleep("ioremap");
    if (soc().sram.contains(phys, static_cast<u32>(size))) {
        fault("ioremap of SRAM: memory the processor copies to and from is mapped with ioremap_wc");
        return nullptr;
    }
    if (size == 0 || !soc().bus.maps(phys, static_cast<u32>(size))) return nullptr;
    auto placeholder = std::make_unique<char[]>(size);
    void* p = placeholder.get();
    // Moving the placeholder hands over its ownership without moving the block, so p remains both
    // the key and the address returned.
    g.ioremaps[p] = Window{phys, size, true, std::move(placeholder)};
    return p;
}

extern "C" void* ioremap_wc(u32 phys, size_t size) {
    might_sleep("ioremap_wc");
    std::uint8_t* p = soc().sram.at(phys, static_cast<u32>(size));
    if (!p) return nullptr;
    g.ioremaps[p] = Window{phys, size, false, nullptr};
    return p;
}

extern "C" void iounmap(volatile void* addr) {
    // The pointer must be the exact start of the window, not an address inside it.
    if (g.ioremaps.erase(const_cast<const void*>(addr)) == 0)
        fault("iounmap of an address ioremap did not return");
}

namespace {
// The bus address behind a register window's pointer, 0 (and a fault) when
// the pointer lies in no register window.
u32 register_address(const volatile void* addr, const char* who) {
    const void* p = const_cast<const void*>(addr);
    // Finds the first window that starts after the pointer; the one before it is the only
    // candidate. All four bytes must fit: in a 0x100-byte window offset 0xFC passes (0x100 <=
    // 0x100) and 0xFD does not.
    auto it = g.ioremaps.upper_bound(p);
    if (it != g.ioremaps.begin()) {
        --it;
        std::uintptr_t off =
            reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(it->first);
        if (it->second.registers && off + 4 <= it->second.size)
            return it->second.phys + static_cast<u32>(off);
    }
    fault(std::string(who) + " outside every register window ioremap gave");
    return 0;
}
}  // namespace

extern "C" u32 readl(const volatile void* addr) {
    // Comes before the bus read, so the value returned already shows what a hook changed in the
    // hardware.
    kernel_call();
    u32 bus = register_address(addr, "readl");
    u32 v = 0;
    if (bus) {
        Split::In sim(Split::kSimulator);
        v = soc().bus.read32(bus);
    }
    // The value was taken before the handlers run, so it is the register as it was at the access.
    // A read outside the register windows gives 0.
    deliver_irqs();
    return v;
}

extern "C" void writel(u32 value, volatile void* addr) {
    kernel_call();
    if (u32 bus = register_address(addr, "writel")) {
        Split::In sim(Split::kSimulator);
        soc().bus.write32(bus, value);
    }
    // A write may raise a line, so a handler can run before writel returns to the module. A write
    // outside the register windows is dropped.
    deliver_irqs();
}

// ---------------------------------------------------------------- caller memory

namespace {
// A caller address as the layer hands it over: a pointer-sized value whose
// low 32 bits are the address; anything wider is no caller address.
bool user_addr(const void* addr, std::uint32_t* out) {
    auto value = reinterpret_cast<std::uintptr_t>(addr);
    *out = static_cast<std::uint32_t>(value);
    // Without this test a 64-bit value such as 0x100000010 would be cut to 0x10 and could reach a
    // buffer it does not name.
    return value <= UINT32_MAX;
}
}  // namespace

extern "C" int access_ok(const void* addr, unsigned long size) {
    std::uint32_t a;
    return user_addr(addr, &a) && kshim::user_range_ok(a, size);
}

extern "C" unsigned long copy_from_user(void* to, const void* from, unsigned long n) {
    might_sleep("copy_from_user");
    std::uint32_t a;
    // The result is the number of bytes not copied. A copy is done whole or not at all, so it is
    // either 0 or n.
    return user_addr(from, &a) && kshim::user_copy_in(to, a, n) ? 0 : n;
}

extern "C" unsigned long copy_to_user(void* to, const void* from, unsigned long n) {
    might_sleep("copy_to_user");
    std::uint32_t a;
    return user_addr(to, &a) && kshim::user_copy_out(a, from, n) ? 0 : n;
}

// ---------------------------------------------------------------- board support

namespace {
int board_set_wp(u32 level, u32, void*, u32*) {
    soc().wp_level = level ? 1 : 0;
    return 0;
}
}  // namespace

extern "C" void* __zv_board_get_config(const char* name, int, int) {
    // Null tells the caller that the board has no such record, either because another name was
    // asked for or because the simulated board was set up without one.
    if (!name || std::strcmp(name, "nand") != 0 || !soc().board_has_wp_record) return nullptr;
    g.nand_record = hal_os_board_record{nullptr, board_set_wp};
    return &g.nand_record;
}

extern "C" int zvHalPinGrpSwitch(int group, int function) {
    soc().pins.set(group, function);
    return 0;
}

extern "C" void zvHalPinGrpDumpAll(void) {
    for (const auto& [group, function] : soc().pins.all())
        printk("pin group[%d] function[%d]\n", group, function);
}

// ---------------------------------------------------------------- SDMA module

namespace {
// Bus address of one end of a request: physical when marked in SRAM, else
// kernel memory that is made coherent around the copy.
u32 sdma_end(uintptr_t address, u8 in_sram, u32 count) {
    // For an SRAM end the address is used as it stands once the whole range is found to lie in
    // SRAM. A result of 0 means a bad end, which sdma_copy turns into -EFAULT.
    if (in_sram) return soc().sram.contains(static_cast<u32>(address), count) ? static_cast<u32>(address) : 0;
    const void* cpu = reinterpret_cast<const void*>(address);
    u32 bus = soc().arena.bus_of(cpu);
    if (!bus || !soc().arena.device_view(bus, count)) return 0;
    // Done for both ends. The source needs it so that the copy engine reads what the processor
    // last wrote.
    soc().arena.clean(cpu, count);
    return bus;
}

int sdma_copy(const nand_sdma_req_s* req) {
    if (!req) return -EINVAL;
    Split::In sim(Split::kSimulator);
    u32 src = sdma_end(req->src, req->src_in_sram, req->count);
    u32 dst = sdma_end(req->dst, req->dst_in_sram, req->count);
    if (!src || !dst) return -EFAULT;
    int ret = soc().sdma.copy(dst, src, req->count);
    // Drops the processor's cached copy so that it reads the new data. This happens whatever the
    // copy returned.
    if (!req->dst_in_sram) soc().arena.invalidate(reinterpret_cast<const void*>(req->dst), req->count);
    return ret;
}
}  // namespace

extern "C" int zv_sdma_memcpy_kmal_sram(struct nand_sdma_req_s* req) {
    // The wrong kind of request is recorded as a fault but still carried out. A null request
    // passes this test and gets -EINVAL from sdma_copy.
    if (req && !req->src_in_sram && !req->dst_in_sram)
        fault("zv_sdma_memcpy_kmal_sram with neither end in SRAM");
    return sdma_copy(req);
}

extern "C" int zv_sdma_memcpy_kmalloc(struct nand_sdma_req_s* req) {
    if (req && (req->src_in_sram || req->dst_in_sram)) fault("zv_sdma_memcpy_kmalloc with an end in SRAM");
    return sdma_copy(req);
}

// ---------------------------------------------------------------- the session

namespace kshim {

namespace {
using TablesFn = const kshim_module_tables* (*)();

const kshim_module_tables* tables_of(void* module) {
    auto fn = reinterpret_cast<TablesFn>(dlsym(module, "kshim_module_tables"));
    return fn ? fn() : nullptr;
}

// A symbol of the image itself: dlsym also searches the libraries the image
// depends on (the C library has an init_module of its own).
void* own_symbol(void* module, const char* name) {
    // The table function serves as a landmark known to belong to the image: a symbol counts as the
    // image's own when dladdr gives the same load base for both.
    void* anchor = dlsym(module, "kshim_module_tables");
    void* sym = dlsym(module, name);
    Dl_info at_anchor{}, at_sym{};
    if (!anchor || !sym || !dladdr(anchor, &at_anchor) || !dladdr(sym, &at_sym)) return nullptr;
    return at_anchor.dli_fbase == at_sym.dli_fbase ? sym : nullptr;
}

int set_params(void* module, const std::string& params) {
    const kshim_module_tables* tables = tables_of(module);
    std::istringstream words(params);
    std::string word;
    while (words >> word) {
        auto eq = word.find('=');
        // Without an equals sign the whole word is the name. An unknown name then gives -ENOENT,
        // and a known one without a value gives -EINVAL further down.
        std::string name = word.substr(0, eq);
        int* target = nullptr;
        for (const kshim_param* p = tables ? tables->params_begin : nullptr; p && p < tables->params_end; ++p)
            if (name == p->name) target = p->value;
        if (!target) {
            printk("vellard: Unknown parameter `%s'\n", name.c_str());
            return -ENOENT;
        }
        if (eq == std::string::npos) return -EINVAL;
        const char* text = word.c_str() + eq + 1;
        char* end = nullptr;
        // 64 bits wide and checked for overflow: a 32-bit long would clamp
        // 99999999999 to 2147483647 and take it.
        errno = 0;
        // Base 0 takes the C notations: 16, 0x10 and 020 all give sixteen. An empty value or
        // trailing text such as 12x is refused below.
        long long value = std::strtoll(text, &end, 0);
        if (*text == '\0' || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
            printk("vellard: `%s' invalid for parameter `%s'\n", text, name.c_str());
            return -EINVAL;
        }
        *target = static_cast<int>(value);
    }
    return 0;
}
}  // namespace

Session::Session() : soc_(std::make_unique<simnand::Soc>()) {
    // Thrown before the shared state is touched. The destructor does not run for a constructor
    // that throws, so the session already open keeps working.
    if (g.session) throw std::logic_error("only one kshim::Session at a time");
    g = State{};
    kshim::user_clear();
    g.session = this;
    g.soc = soc_.get();
    const char* echo = std::getenv("KSHIM_ECHO");
    g.echo = echo && *echo == '1';
    soc_->clock.set_after_event([] { deliver_irqs(); });
}

Session::~Session() {
    // The module's exit still calls kernel facilities, so it must run while the state and its SoC
    // pointer are in place.
    if (module_) rmmod();
    g = State{};
    kshim::user_clear();
}

int Session::insmod(const std::string& path, const std::string& params) {
    if (module_) throw std::logic_error("a module is already loaded");
    // RTLD_NOW makes an unresolved function fail here as a load error and not later at its first
    // call. RTLD_LOCAL keeps the image's symbols from being used to resolve other libraries.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        printk("insmod: cannot load %s: %s\n", path.c_str(), dlerror());
        return -ENOENT;
    }
    // Parameters are written before the init runs, since the init may read them. If one is bad the
    // init is not called and the image is closed.
    int ret = set_params(module, params);
    if (ret == 0) {
        auto init = reinterpret_cast<int (*)()>(own_symbol(module, "init_module"));
        ret = init ? init() : 0;
    }
    if (ret != 0) {
        dlclose(module);
        return ret;
    }
    module_ = module;
    return 0;
}

std::vector<std::string> Session::rmmod() {
    std::vector<std::string> leaks;
    if (!module_) return leaks;
    // The exit runs before anything is counted, so the list holds what it failed to give back.
    if (auto exit = reinterpret_cast<void (*)()>(own_symbol(module_, "cleanup_module"))) exit();
    if (auto n = soc_->arena.live_blocks()) leaks.push_back(std::to_string(n) + " memory block(s) not freed");
    if (!g.ioremaps.empty())
        leaks.push_back(std::to_string(g.ioremaps.size()) + " ioremap window(s) not unmapped");
    if (!g.dma_maps.empty())
        leaks.push_back(std::to_string(g.dma_maps.size()) + " DMA mapping(s) not unmapped");
    for (const auto& [line, handler] : g.handlers)
        leaks.push_back("interrupt " + std::to_string(line) + " still requested");
    for (const auto& [dev, d] : g.devices) leaks.push_back("device " + d.name + " still registered");
    // The handlers point into the image that is about to go away.
    g.handlers.clear();
    dlclose(module_);
    module_ = nullptr;
    return leaks;
}

void* Session::symbol(const std::string& name) const {
    return module_ ? own_symbol(module_, name.c_str()) : nullptr;
}

std::vector<std::string> Session::exports() const {
    std::vector<std::string> names;
    const kshim_module_tables* tables = module_ ? tables_of(module_) : nullptr;
    for (const kshim_symbol* s = tables ? tables->exports_begin : nullptr; s && s < tables->exports_end; ++s)
        names.emplace_back(s->name);
    return names;
}

std::vector<Session::Param> Session::params() const {
    std::vector<Param> params;
    const kshim_module_tables* tables = module_ ? tables_of(module_) : nullptr;
    for (const kshim_param* p = tables ? tables->params_begin : nullptr; p && p < tables->params_end; ++p)
        params.push_back({p->name, p->perm});
    return params;
}

const std::string& Session::log() const {
    // A reference to the live log: later messages and clear_log change what it shows, so a caller
    // that needs a snapshot must copy it.
    return g.log;
}

std::vector<std::string> Session::log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(g.log);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void Session::clear_log() {
    g.log.clear();
}
void Session::echo_log(bool on) {
    g.echo = on;
}

void Session::fail_kmalloc_after(unsigned ok, unsigned failures) {
    // With ok = 2 and failures = 1 the next two allocations succeed, the third fails and the
    // fourth succeeds again. A new call replaces the earlier setting.
    g.kmalloc_ok_left = ok;
    g.kmalloc_failures = failures;
}

unsigned long Session::kmalloc_calls() const {
    return g.kmalloc_calls;
}

void Session::at_kernel_call(unsigned long n, std::function<void()> hook) {
    // Counted from now: after 40 calls, n = 3 runs the hook as call 43 begins. A hook that is
    // still waiting is replaced.
    g.hook_at = g.calls + n;
    g.hook = std::move(hook);
}

unsigned long Session::kernel_calls() const {
    return g.calls;
}

void Session::interrupt_on_other_processor(unsigned line) {
    // The handler takes the module's locks: while this processor holds one,
    // the other spins until it is released.
    if (g.spin_held > 0)
        g.elsewhere.push_back(line);
    else
        run_handler(line);
}

std::uint32_t Session::user_buffer(void* data, std::size_t size) {
    // The mapping is not undone here; user_clear drops it when the session ends.
    return kshim::user_map(data, size);
}

}  // namespace kshim

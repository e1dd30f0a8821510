/* The kernel stand-in as the NAND layer sees it: the kernel facilities the
 * layer uses, with the names and signatures of the Linux 6.1 kernel the module
 * is built against, served by the simulated SoC in virtual time. C, so that
 * the layer's sources build unchanged against it. */
#ifndef KSHIM_KSHIM_H
#define KSHIM_KSHIM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef u32 dma_addr_t;
typedef unsigned gfp_t;

#define __iomem
#define __force
#ifndef __cplusplus /* these names are the C++ library's own */
#define __init
#define __exit
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
#endif

/* One load or store the compiler may neither tear nor merge: the words an
 * interrupt handler shares with the thread it interrupts. */
#define READ_ONCE(x) (*(const volatile __typeof__(x)*)&(x))
#define WRITE_ONCE(x, value) (*(volatile __typeof__(x)*)&(x) = (value))

/* Errors */
#define EFAULT 14
#define ENOMEM 12
#define EINVAL 22
#define EBUSY 16
#define EIO 5
#define ENOENT 2
#define ENODEV 19
#define ENOTTY 25
#define ENOSYS 38
#define EOVERFLOW 75

#define MAX_ERRNO 4095
static inline void* ERR_PTR(long error) {
    return (void*)error;
}
static inline long PTR_ERR(const void* ptr) {
    return (long)ptr;
}
static inline int IS_ERR(const void* ptr) {
    return (unsigned long)ptr >= (unsigned long)-MAX_ERRNO;
}
static inline int IS_ERR_OR_NULL(const void* ptr) {
    return !ptr || IS_ERR(ptr);
}

/* Log. The level prefixes are the board kernel's; the log keeps them as text. */
#define KERN_EMERG "<0>"
#define KERN_ALERT "<1>"
#define KERN_CRIT "<2>"
#define KERN_ERR "<3>"
#define KERN_WARNING "<4>"
#define KERN_NOTICE "<5>"
#define KERN_INFO "<6>"
#define KERN_DEBUG "<7>"
int printk(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintk(const char* fmt, va_list args);

/* Memory. GFP_KERNEL may sleep; GFP_ATOMIC and a bare GFP_DMA do not. */
#define GFP_KERNEL 0x10u
#define GFP_ATOMIC 0x20u
#define GFP_DMA 0x01u
void* kmalloc(size_t size, gfp_t flags);
void* kzalloc(size_t size, gfp_t flags);
void kfree(const void* p);
/* Whole pages: 2^order of them, by their address (0 when none are left). */
#define PAGE_SHIFT 12
#define PAGE_SIZE (1ul << PAGE_SHIFT)
unsigned long __get_free_pages(gfp_t flags, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);

/* Time: 100 ticks a second. */
#define HZ 100
unsigned long kshim_jiffies(void);
#define jiffies (kshim_jiffies())
void udelay(unsigned long us);
void ndelay(unsigned long ns);
void mdelay(unsigned long ms);
void msleep(unsigned int ms);
void cpu_relax(void);
unsigned long msecs_to_jiffies(unsigned int ms);
unsigned int jiffies_to_msecs(unsigned long j);

/* Atomic context */
void kshim_local_irq_save(unsigned long* flags);
void kshim_local_irq_restore(unsigned long flags);
#define local_irq_save(flags) kshim_local_irq_save(&(flags))
#define local_irq_restore(flags) kshim_local_irq_restore(flags)
void local_irq_disable(void);
void local_irq_enable(void);
int irqs_disabled(void);
void preempt_disable(void);
void preempt_enable(void);
int in_interrupt(void);
int in_irq(void);

typedef struct {
    int locked;
    unsigned long saved;
} spinlock_t;
#define DEFINE_SPINLOCK(name) spinlock_t name = {0, 0}
void spin_lock_init(spinlock_t* lock);
void kshim_spin_lock_irqsave(spinlock_t* lock, unsigned long* flags);
void spin_unlock_irqrestore(spinlock_t* lock, unsigned long flags);
#define spin_lock_irqsave(lock, flags) kshim_spin_lock_irqsave((lock), &(flags))
void spin_lock(spinlock_t* lock);
void spin_unlock(spinlock_t* lock);

/* Wait queues. wake_up only marks the queue: waiters re-test their condition
 * after every simulator event. A queue must be initialised before use. */
typedef struct {
    int woken;
} wait_queue_head_t;
void init_waitqueue_head(wait_queue_head_t* wq);
void wake_up(wait_queue_head_t* wq);
#define wake_up_all(wq) wake_up(wq)
/* Deadline in ticks; waiting steps run the next simulator event before it. */
unsigned long kshim_wait_begin(wait_queue_head_t* wq, long timeout);
int kshim_wait_step(wait_queue_head_t* wq, unsigned long deadline);
long kshim_wait_left(unsigned long deadline);
/* Returns 0 when the time ran out, else the ticks left (at least 1). */
#define wait_event_timeout(wq, condition, timeout)                           \
    ({                                                                       \
        unsigned long __kshim_deadline = kshim_wait_begin(&(wq), (timeout)); \
        long __kshim_ret = 0;                                                \
        for (;;) {                                                           \
            if (condition) {                                                 \
                __kshim_ret = kshim_wait_left(__kshim_deadline);             \
                break;                                                       \
            }                                                                \
            if (!kshim_wait_step(&(wq), __kshim_deadline)) break;            \
        }                                                                    \
        __kshim_ret;                                                         \
    })

/* Interrupts. Handlers always run with interrupts off (no flag asks for it). */
typedef enum { IRQ_NONE = 0, IRQ_HANDLED = 1 } irqreturn_t;
typedef irqreturn_t (*irq_handler_t)(int irq, void* dev);
int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char* name, void* dev);
void free_irq(unsigned int irq, void* dev);

/* Tasklets: the layer names one but never schedules it. */
struct tasklet_struct {
    void (*func)(unsigned long);
    unsigned long data;
};
void tasklet_hi_schedule(struct tasklet_struct* t);

/* Devices. A module that does DMA registers a device of its own and gives it
 * a DMA mask; every mapping names that device. */
struct device {
    u64* dma_mask;
    u64 coherent_dma_mask;
};
struct platform_device {
    const char* name;
    int id;
    struct device dev;
};
struct resource;
#define PLATFORM_DEVID_NONE (-1)
struct platform_device* platform_device_register_simple(const char* name, int id, const struct resource* res,
                                                        unsigned int num);
void platform_device_unregister(struct platform_device* pdev);
#define DMA_BIT_MASK(n) (((n) == 64) ? ~0ULL : ((1ULL << (n)) - 1))
int dma_coerce_mask_and_coherent(struct device* dev, u64 mask);

/* Streaming DMA over the non-coherent model. */
enum dma_data_direction { DMA_BIDIRECTIONAL = 0, DMA_TO_DEVICE = 1, DMA_FROM_DEVICE = 2, DMA_NONE = 3 };
dma_addr_t dma_map_single(struct device* dev, void* cpu, size_t size, enum dma_data_direction dir);
int dma_mapping_error(struct device* dev, dma_addr_t addr);
void dma_unmap_single(struct device* dev, dma_addr_t addr, size_t size, enum dma_data_direction dir);
void dma_sync_single_for_cpu(struct device* dev, dma_addr_t addr, size_t size, enum dma_data_direction dir);
void dma_sync_single_for_device(struct device* dev, dma_addr_t addr, size_t size,
                                enum dma_data_direction dir);

/* Register windows and on-chip SRAM. ioremap of a register range gives a
 * window that only readl and writel reach; SRAM mapped with ioremap_wc is
 * memory the processor reads and writes directly. */
void __iomem* ioremap(u32 phys, size_t size);
void __iomem* ioremap_wc(u32 phys, size_t size);
void iounmap(volatile void __iomem* addr);
u32 readl(const volatile void __iomem* addr);
void writel(u32 value, volatile void __iomem* addr);

/* Caller memory. The records of the device node carry 32-bit caller
 * addresses: on the host these are tokens of buffers a test registered, and
 * a range outside every registered buffer fails as a bad user address. */
#define __user
int access_ok(const void __user* addr, unsigned long size);
unsigned long copy_from_user(void* to, const void __user* from, unsigned long n);
unsigned long copy_to_user(void __user* to, const void* from, unsigned long n);

/* Module image: parameters, exports, entry points. */
struct kshim_param {
    const char* name;
    int* value;
    unsigned perm; /* the sysfs mode the kernel would give it */
};
struct kshim_symbol {
    const char* name;
    const void* address;
};
#define KSHIM_USED __attribute__((used))
/* A parameter's record is aligned as its own fields need: left to the
 * compiler, a record of three fields may be placed on a wider boundary than
 * its size, and the section would no longer be an array of them. */
#define module_param(name, type, perm)                                                     \
    _Static_assert(__builtin_types_compatible_p(__typeof__(name), int), "int parameters"); \
    static const struct kshim_param __kshim_param_##name KSHIM_USED                        \
        __attribute__((section("kshim_params"), aligned(sizeof(void*)))) = {#name, &name, perm}
#define MODULE_PARM_DESC(name, text)
#define EXPORT_SYMBOL(sym)                                           \
    static const struct kshim_symbol __kshim_export_##sym KSHIM_USED \
        __attribute__((section("kshim_exports"))) = {#sym, (const void*)&sym}
#define module_init(fn) int init_module(void) __attribute__((alias(#fn)))
#define module_exit(fn) void cleanup_module(void) __attribute__((alias(#fn)))
#define MODULE_LICENSE(text)
#define MODULE_AUTHOR(text)
#define MODULE_DESCRIPTION(text)

/* Filled by kshim_module.c inside each module image. */
struct kshim_module_tables {
    const struct kshim_param *params_begin, *params_end;
    const struct kshim_symbol *exports_begin, *exports_end;
};

#ifdef __cplusplus
}
#endif

#endif

/* A small module image that exercises the kernel stand-in the way the NAND
 * layer does: parameters, exports, init and exit, an interrupt handler with a
 * wait queue, memory and DMA. */
#include "kshim/kshim.h"

#define NFC_BASE 0xFD0A0000u
#define NFC_INTR_STS 0x44u

static int probe_value = 7;
module_param(probe_value, int, 0444);
static int probe_init_result;
module_param(probe_init_result, int, 0444);

static int counter;
static void* kept;
static wait_queue_head_t wq;
static volatile u32 seen;
static int isr_calls;
static int isr_saw_interrupt_context;
static void __iomem* nfc;

int probe_param(void) {
    return probe_value;
}
int probe_bump(void) {
    return ++counter;
}
EXPORT_SYMBOL(probe_bump);
EXPORT_SYMBOL(probe_param);

static irqreturn_t probe_isr(int irq, void* dev) {
    u32 status = readl((u8 __iomem*)nfc + NFC_INTR_STS);
    writel(status, (u8 __iomem*)nfc + NFC_INTR_STS);
    seen |= status;
    isr_calls++;
    isr_saw_interrupt_context = in_interrupt() && irqs_disabled();
    wake_up(&wq);
    return IRQ_HANDLED;
}

int probe_irq_setup(void) {
    init_waitqueue_head(&wq);
    nfc = ioremap(NFC_BASE, 0x100);
    return request_irq(47, probe_isr, 0, "nf0", &wq);
}
void probe_irq_teardown(void) {
    free_irq(47, &wq);
    iounmap(nfc);
}
long probe_wait(u32 bits, long ticks) {
    return wait_event_timeout(wq, (seen & bits) == bits, ticks);
}
int probe_isr_calls(void) {
    return isr_calls;
}
int probe_isr_context_ok(void) {
    return isr_saw_interrupt_context;
}

/* Holds interrupts off across a delay: the handler must wait for the restore. */
int probe_delay_with_irqs_off(unsigned long us) {
    unsigned long flags;
    int before;
    local_irq_save(flags);
    udelay(us);
    before = isr_calls;
    local_irq_restore(flags);
    return before;
}

void probe_keep_memory(size_t n) {
    kept = kmalloc(n, GFP_KERNEL);
}
void probe_sleep_in_atomic(void) {
    unsigned long flags;
    local_irq_save(flags);
    msleep(1);
    local_irq_restore(flags);
}

static int probe_init(void) {
    printk(KERN_INFO "probe in value[%d]\n", probe_value);
    return probe_init_result;
}
static void probe_exit(void) {
    printk(KERN_INFO "probe out\n");
}
module_init(probe_init);
module_exit(probe_exit);

/*
 * Prints the NAND layer's log lines and hex dumps through the kernel log; a tagged line appears
 * when its level is at or below its kind's threshold, while dumps skip that filter.
 */
#include "hal_nand_diag.h"

s32 nand_log_level_threshold[NAND_LOG_KIND_COUNT] = {3, 3, 3, 3, 3, 3, 3, 3};
EXPORT_SYMBOL(nand_log_level_threshold);

int nand_diag_printk(int kind, int level, const char* fmt, ...) {
    va_list args;

    if (kind < 0 || kind >= NAND_LOG_KIND_COUNT) {
        printk(KERN_WARNING "%s, line[%d], illegal log kind[%d]\n", "nand_diag_printk", __LINE__, kind);
        return 0;
    }
    /* Filtered lines cost no formatting: the read path logs per page. */
    if (nand_log_level_threshold[kind] < level) return 0;
    va_start(args, fmt);
    vprintk(fmt, args);
    va_end(args);
    return 0;
}
EXPORT_SYMBOL(nand_diag_printk);

void dump_buffer(const void* address, u32 length) {
    const u8* bytes = address;
    /* Room for the longest line: 12 characters of prefix with an eight-digit offset, 16 bytes at 3
       characters each and the terminator make 61 of 64. */
    char line[16 * 3 + 16];
    u32 offset, i;
    int n;

    /* One printk per line of 16 bytes keeps large dumps cheap. */
    for (offset = 0; offset < length; offset += 16) {
        n = snprintf(line, sizeof line, "\n[%08lx] ", (unsigned long)offset);
        for (i = offset; i < length && i < offset + 16; i++)
            n += snprintf(line + n, sizeof line - n, "%02x ", bytes[i]);
        printk("%s", line);
    }
    printk("\n\n");
}
EXPORT_SYMBOL(dump_buffer);

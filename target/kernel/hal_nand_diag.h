/* Diagnostic print of the NAND layer: every tagged line goes through
 * nand_diag_printk, filtered by kind against a per-kind threshold. */
#ifndef HAL_NAND_DIAG_H
#define HAL_NAND_DIAG_H

#include "hal_os.h"

#define NAND_LOG_KIND_COUNT 8
#define NAND_LOG_KIND_CRIT 2
#define NAND_LOG_KIND_WARN 4
#define NAND_LOG_KIND_NOTE 5
#define NAND_LOG_KIND_DEBUG 7

extern s32 nand_log_level_threshold[NAND_LOG_KIND_COUNT];

int nand_diag_printk(int kind, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void dump_buffer(const void* address, u32 length);

/* The kinds in use, each with its prefix and usual level. The kernel level
 * starts the line, as the kernel log wants it. */
#define HAL_NAND_CRIT(fmt, ...) \
    nand_diag_printk(NAND_LOG_KIND_CRIT, 0, KERN_CRIT "QRNAND CRIT:" fmt, ##__VA_ARGS__)
#define HAL_NAND_WARN(fmt, ...) \
    nand_diag_printk(NAND_LOG_KIND_WARN, 3, KERN_WARNING "QRNAND WARN:" fmt, ##__VA_ARGS__)
#define HAL_NAND_NOTE(fmt, ...) \
    nand_diag_printk(NAND_LOG_KIND_NOTE, 3, KERN_NOTICE "QRNAND NOTE:" fmt, ##__VA_ARGS__)
#define HAL_NAND_DEBUG(level, fmt, ...) \
    nand_diag_printk(NAND_LOG_KIND_DEBUG, (level), KERN_INFO "QRNAND DEBUG:" fmt, ##__VA_ARGS__)

#endif

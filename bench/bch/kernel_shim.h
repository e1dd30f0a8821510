/* The few kernel definitions the comparator's lib/bch.c and linux/bch.h use,
 * for building them as an ordinary user-space C file in the BCH benchmark.
 * Every kernel header they include is generated as a one-line file that
 * includes this one, so this one must not include a C library header that
 * itself reaches for a linux/ header (errno.h does). */
#ifndef BENCH_BCH_KERNEL_SHIM_H
#define BENCH_BCH_KERNEL_SHIM_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint8_t u8;
typedef uint32_t u32;

#define EINVAL 22
#define EBADMSG 74

#define GFP_KERNEL 0
#define kmalloc(size, flags) malloc(size)
#define kzalloc(size, flags) calloc(1, size)
#define kfree(p) free(p)

#define KERN_ERR ""
#define printk(...) fprintf(stderr, __VA_ARGS__)
#define WARN_ON(cond) (cond)

#define DIV_ROUND_UP(n, d) (((n) + (d)-1) / (d))
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define cpu_to_be32(x) __builtin_bswap32(x)

#define EXPORT_SYMBOL_GPL(sym)
#define MODULE_LICENSE(text)
#define MODULE_AUTHOR(text)
#define MODULE_DESCRIPTION(text)

static inline int fls(unsigned int x) {
    return x ? 32 - __builtin_clz(x) : 0;
}

#endif

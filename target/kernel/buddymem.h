/* A general buddy-system heap with per-process accounting, a fixed table of
 * allocation records, an optional garbage-collector hook and reports. Nothing
 * in the module calls it and it exports nothing. Addresses are unsigned long
 * (32 bits on the board). */
#ifndef BUDDYMEM_H
#define BUDDYMEM_H

#include "hal_os.h"

/* The kernel names an attribute __malloc and a cleanup helper __free; here
 * they are the allocator's entries. */
#ifdef __malloc
#undef __malloc
#endif
#ifdef __free
#undef __free
#endif

#define BUDDY_SYSTEMS 10
#define BUDDY_ORDERS 32
#define BUDDY_CHUNKS 64
#define BUDDY_NONE 65535u
#define BUDDY_HEADER_SIZE 4096u
#define BUDDY_SIGNATURE 0x8372628Fu
#define BUDDY_STATE_FREE 0
#define BUDDY_STATE_ALLOCATED 255
#define BUDDY_MAX_LOG_PID 100

typedef struct buddy_system_s {
    unsigned long start; /* 0: the slot is free */
    unsigned long end;   /* inclusive */
    unsigned long free_list[BUDDY_ORDERS];
} BUDDY_SYSTEM;

/* At the start of every block; the user's data begin BUDDY_HEADER_SIZE
 * bytes after it. */
typedef struct buddy_header_s {
    u8 state;
    u8 order;
    u16 chunk; /* allocation record, BUDDY_NONE for none */
    union {
        struct {
            unsigned long next, prev;
        } free;
        struct {
            u32 size; /* requested, rounded */
            const char* file;
            u32 signature;
        } used;
    };
} buddy_header_t;

typedef struct buddy_chunk_s {
    u16 next, prev;
    u16 pid;
    u16 in_use;
    unsigned long ptr;
    u32 size;       /* requested plus header */
    u32 block_size; /* 2^order */
    u32 reserved;   /* kept 0 */
    const char* file;
    u32 line;
} buddy_chunk_t;

#if __SIZEOF_POINTER__ == 4
HAL_OS_STATIC_ASSERT(sizeof(buddy_chunk_t) == 32, "an allocation record is 32 bytes");
HAL_OS_STATIC_ASSERT(sizeof(buddy_header_t) == 16, "a block header is 16 bytes");
#endif

typedef struct buddy_chunk_table_s {
    buddy_chunk_t chunk[BUDDY_CHUNKS];
    u16 used_head;
    u16 free_head;
    u16 resident;
    u32 total_requested;
    u32 total_allocated;
    u32 max_requested;
    u32 max_allocated;
} buddy_chunk_table_t;

extern unsigned long heapPtr;
extern BUDDY_SYSTEM buddySystem[BUDDY_SYSTEMS];
extern buddy_chunk_table_t gChunk;

void __memInit(unsigned long heap_base);
void newBuddySystem(unsigned n);
void* __malloc(u16 pid, unsigned long size, const char* file, u32 line);
int __free(void* ptr, const char* file, u32 line);
void* __realloc(u16 pid, void* ptr, unsigned long size, const char* file, u32 line);
char* __strdup(const char* text, const char* file, u32 line);
char* __strndup(const char* text, unsigned long n, const char* file, u32 line);
u32 __msize(void* ptr);
void __freePidMem(u16 pid, const char* file, u32 line);
void registerGarbageCollector(void (*collector)(void));

void* buddyMalloc(BUDDY_SYSTEM* sys, u16 pid, u32 size, const char* file, u32 line);
void splitChunk(BUDDY_SYSTEM* sys, unsigned order);
u16 chunkAllocIdx(u16 pid);
int chunkFreeIdx(u16 idx);

void buddyMemDump(void);
void showGlobal(void);
void showProcess(void);

/* At unload: gives the further systems' pages back. */
void buddymem_release(void);

#endif

/*
 * A heap that hands out power-of-two blocks from a small set of systems, splitting larger free
 * blocks on allocation and joining free neighbours again on release. __memInit must run first;
 * after that __malloc tries the systems in slot order, then adds a system, and last asks the
 * collector. The header in front of each block is what __free, __msize and the dump rely on, while
 * gChunk holds separate records for the per-pid functions. Lists, counters and records are shared
 * globals changed without a lock, so callers have to serialise their calls.
 */
#include "buddymem.h"

/* Zero means not set up or already released, and newBuddySystem then refuses to add anything. */
unsigned long heapPtr;
BUDDY_SYSTEM buddySystem[BUDDY_SYSTEMS];
/* All zeroes is not an empty table, because 0 is a valid record index and BUDDY_NONE is the end
   mark. __memInit has to link the records before the first allocation. */
buddy_chunk_table_t gChunk;

static void (*garbage_collector)(void);
/* Systems whose memory came from the page allocator, with its page order. */
static int from_pages[BUDDY_SYSTEMS];
static unsigned page_order[BUDDY_SYSTEMS];
/* The heap base serves the first system only. */
static int heap_taken;

/* Systems span 16 KiB (order 14) to 1 MiB (order 20). The upper bound also sets
   BUDDY_LARGEST_REQUEST. */
#define BUDDY_MIN_SYSTEM_ORDER 14
#define BUDDY_MAX_SYSTEM_ORDER 20
#define BUDDY_MIN_ORDER 3

static buddy_header_t* header_at(unsigned long block) {
    return (buddy_header_t*)block;
}

static const char* text_or_empty(const char* text) {
    return text ? text : "";
}

/* ------------------------------------------------------------ free lists */

static void list_push(BUDDY_SYSTEM* sys, unsigned order, unsigned long block) {
    buddy_header_t* h = header_at(block);
    unsigned long head = sys->free_list[order];

    /* The free links share a union with the size and file of an allocated block, so whoever frees
       a block must read those before it is pushed. */
    h->state = BUDDY_STATE_FREE;
    h->order = (u8)order;
    h->chunk = BUDDY_NONE;
    h->free.prev = 0;
    h->free.next = head;
    if (head) header_at(head)->free.prev = block;
    sys->free_list[order] = block;
}

/* The block must be on exactly this list, since a zero prev is taken to mean that it is the head.
   Its state stays FREE, so a caller that hands the block out has to overwrite the header. */
static void list_remove(BUDDY_SYSTEM* sys, unsigned order, unsigned long block) {
    buddy_header_t* h = header_at(block);

    if (h->free.prev)
        header_at(h->free.prev)->free.next = h->free.next;
    else
        sys->free_list[order] = h->free.next;
    if (h->free.next) header_at(h->free.next)->free.prev = h->free.prev;
}

/* ------------------------------------------------------------ systems */

static void release_system(int i) {
    /* The pages go back before the memset, which wipes the start address needed here. The heap
       base belongs to the caller and is merely forgotten. */
    if (from_pages[i]) free_pages(buddySystem[i].start, page_order[i]);
    from_pages[i] = 0;
    memset(&buddySystem[i], 0, sizeof buddySystem[i]);
}

static int free_slot(void) {
    int i;

    for (i = 0; i < BUDDY_SYSTEMS; i++)
        if (!buddySystem[i].start) return i;
    return -1;
}

static void make_system(int slot, unsigned long start, unsigned n) {
    BUDDY_SYSTEM* sys = &buddySystem[slot];

    memset(sys, 0, sizeof *sys);
    sys->start = start;
    /* The end is inclusive, so a system reaching the top of the address space does not wrap to 0.
       Order 14 at 0x10000 ends at 0x13FFF. */
    sys->end = start + (1ul << n) - 1;
    list_push(sys, n, start);
}

/* The first system takes the heap base; a further one never does again
 * (it would overlap the first) but gets pages of its own. */
void newBuddySystem(unsigned n) {
    int slot;

    printk("=========>new buddy system<============\n");
    if (n == 0) n = BUDDY_MAX_SYSTEM_ORDER;
    if (n < BUDDY_MIN_SYSTEM_ORDER || n > BUDDY_MAX_SYSTEM_ORDER || !heapPtr) return;
    slot = free_slot();
    /* Each failed page allocation halves the size and tries again, down to 16 KiB, so the new
       system may be smaller than asked for. With no free slot, start stays 0 on every pass and
       nothing is added. */
    for (; n >= BUDDY_MIN_SYSTEM_ORDER; n--) {
        unsigned long start = 0;

        if (slot >= 0 && !heap_taken)
            start = heapPtr;
        else if (slot >= 0)
            start = __get_free_pages(GFP_KERNEL, n - PAGE_SHIFT);
        printk("new buddy system start_addr=0x%lx, size=0x%lx\n", start, 1ul << n);
        if (!start) continue;
        if (start == heapPtr) {
            heap_taken = 1;
        } else {
            from_pages[slot] = 1;
            page_order[slot] = n - PAGE_SHIFT;
        }
        make_system(slot, start, n);
        return;
    }
}

/* Starts over from nothing: pointers handed out earlier become invalid. The first system takes a
   full 1 MiB at heap_base without any check of its size, so the caller must provide that much. A
   registered collector is kept. */
void __memInit(unsigned long heap_base) {
    int i;

    for (i = 0; i < BUDDY_SYSTEMS; i++) release_system(i);
    heapPtr = heap_base;
    heap_taken = 0;
    memset(&gChunk, 0, sizeof gChunk);
    for (i = 0; i < BUDDY_CHUNKS; i++) {
        /* The records form one chain, 0 to 1 and on to 63, whose next is BUDDY_NONE. */
        gChunk.chunk[i].next = (u16)(i + 1 < BUDDY_CHUNKS ? (unsigned)i + 1 : BUDDY_NONE);
        gChunk.chunk[i].prev = (u16)(i > 0 ? (unsigned)i - 1 : BUDDY_NONE);
    }
    gChunk.used_head = BUDDY_NONE;
    gChunk.free_head = 0;
    newBuddySystem(BUDDY_MAX_SYSTEM_ORDER);
}

/* Blocks still in use go with their systems. The records in gChunk are left as they are until
   __memInit rebuilds them. */
void buddymem_release(void) {
    int i;

    for (i = 0; i < BUDDY_SYSTEMS; i++) release_system(i);
    heapPtr = 0;
    heap_taken = 0;
}

/* There is one hook: a later call replaces it and NULL switches it off. It runs in the middle of
   __malloc, which searches the systems once more when it returns. */
void registerGarbageCollector(void (*collector)(void)) {
    garbage_collector = collector;
}

/* ------------------------------------------------------------ records */

u16 chunkAllocIdx(u16 pid) {
    u16 idx = gChunk.free_head;
    buddy_chunk_t* c;

    if (idx == BUDDY_NONE) {
        printk("FATAL_ERROR: Cannot allocate chunk index !\n");
        return BUDDY_NONE;
    }
    c = &gChunk.chunk[idx];
    if (c->in_use) {
        printk("ERROR ! the chunk %d is occupied !\n", idx);
        return BUDDY_NONE;
    }
    /* The record moves from the head of the free chain to the head of the used chain. Both chains
       use the same next and prev, so a record can be on one of them at a time. */
    gChunk.free_head = c->next;
    if (c->next != BUDDY_NONE) gChunk.chunk[c->next].prev = BUDDY_NONE;
    c->next = gChunk.used_head;
    c->prev = BUDDY_NONE;
    if (gChunk.used_head != BUDDY_NONE) gChunk.chunk[gChunk.used_head].prev = idx;
    gChunk.used_head = idx;
    c->in_use = 1;
    c->pid = pid;
    return idx;
}

int chunkFreeIdx(u16 idx) {
    buddy_chunk_t* c;

    if (idx >= BUDDY_CHUNKS) return 1;
    c = &gChunk.chunk[idx];
    if (!c->in_use) {
        printk("ERROR ! Chunk is not occupied !\n");
        return 1;
    }
    if (c->prev != BUDDY_NONE)
        gChunk.chunk[c->prev].next = c->next;
    else
        gChunk.used_head = c->next;
    if (c->next != BUDDY_NONE) gChunk.chunk[c->next].prev = c->prev;
    /* The unlinking above needs next and prev, so the record is wiped only now; this also clears
       in_use, which lets a second release be noticed. */
    memset(c, 0, sizeof *c);
    c->next = gChunk.free_head;
    c->prev = BUDDY_NONE;
    if (gChunk.free_head != BUDDY_NONE) gChunk.chunk[gChunk.free_head].prev = idx;
    gChunk.free_head = idx;
    return 0;
}

/* ------------------------------------------------------------ allocation */

void splitChunk(BUDDY_SYSTEM* sys, unsigned order) {
    unsigned long block;

    if (order >= BUDDY_ORDERS || order <= BUDDY_MIN_ORDER - 1) return;
    /* Recurses upwards until some order has a free block, then halves it on the way back. In a
       fresh 1 MiB system, a call for order 14 climbs to order 20 and leaves one free block in each
       of orders 14 to 19 and two in order 13. */
    if (!sys->free_list[order]) splitChunk(sys, order + 1);
    block = sys->free_list[order];
    if (!block) return;
    list_remove(sys, order, block);
    /* The upper half is pushed first so that the lower one ends up at the head and is handed out
       next, filling a system from its start. */
    list_push(sys, order - 1, block + (1ul << (order - 1)));
    list_push(sys, order - 1, block);
}

/* Gives the smallest order whose block holds need bytes, or BUDDY_ORDERS when none does. A need of
   8192 gives order 13, and 8193 gives 14. The order is tested before the shift, which would be
   undefined at the full width of the type. */
static unsigned order_for(unsigned long need) {
    unsigned order = BUDDY_MIN_ORDER;

    while (order < BUDDY_ORDERS && (1ul << order) < need) order++;
    return order;
}

void* buddyMalloc(BUDDY_SYSTEM* sys, u16 pid, u32 size, const char* file, u32 line) {
    unsigned long need = (unsigned long)size + BUDDY_HEADER_SIZE;
    unsigned order = order_for(need);
    unsigned long block;
    buddy_header_t* h;
    u16 idx;

    if (order >= BUDDY_ORDERS) return NULL;
    if (!sys->free_list[order]) splitChunk(sys, order + 1);
    block = sys->free_list[order];
    if (!block) return NULL;
    list_remove(sys, order, block);

    idx = chunkAllocIdx(pid);
    /* Running out of the 64 records does not fail the allocation. The block is then marked
       BUDDY_NONE, and __freePidMem and showProcess do not see it. */
    if (idx != BUDDY_NONE) {
        buddy_chunk_t* c = &gChunk.chunk[idx];

        c->ptr = block + BUDDY_HEADER_SIZE;
        c->size = (u32)need;
        c->block_size = 1u << order;
        c->reserved = 0;
        c->file = file;
        c->line = line;
        gChunk.resident++;
    }
    h = header_at(block);
    h->state = BUDDY_STATE_ALLOCATED;
    h->order = (u8)order;
    h->chunk = idx;
    h->used.size = size;
    h->used.file = file;
    h->used.signature = BUDDY_SIGNATURE;

    /* The totals cover blocks without a record too, and __free subtracts the same two amounts,
       taken from the header. The requested total counts the rounded size without the header. */
    gChunk.total_requested += size;
    gChunk.total_allocated += 1u << order;
    if (gChunk.total_requested > gChunk.max_requested) gChunk.max_requested = gChunk.total_requested;
    if (gChunk.total_allocated > gChunk.max_allocated) gChunk.max_allocated = gChunk.total_allocated;
    return (void*)(block + BUDDY_HEADER_SIZE);
}

/* Slot order decides: a later system is used only when the earlier ones have no block large
   enough. */
static void* try_systems(u16 pid, u32 size, const char* file, u32 line) {
    int i;

    for (i = 0; i < BUDDY_SYSTEMS; i++) {
        void* p;

        if (!buddySystem[i].start) continue;
        p = buddyMalloc(&buddySystem[i], pid, size, file, line);
        if (p) return p;
    }
    return NULL;
}

/* No block is larger than a system, and a block holds its header before
 * the caller's bytes: larger requests fail at once, before any system is
 * added for them. */
#define BUDDY_LARGEST_REQUEST ((1ul << BUDDY_MAX_SYSTEM_ORDER) - BUDDY_HEADER_SIZE)

void* __malloc(u16 pid, unsigned long size, const char* file, u32 line) {
    u32 rounded;
    void* p;

    if (size > BUDDY_LARGEST_REQUEST) {
        printk("Buddy allocaion fail !! request %lu (%s,%u)\n", size, text_or_empty(file), line);
        return NULL;
    }
    /* Rounds up to whole 4096-byte units, and a request of 0 becomes 16. So 100 bytes become 4096,
       which with the header fill an order 13 block of 8192. The limit above is itself a multiple
       of 4096, so rounding cannot pass it. */
    rounded = (u32)((size + BUDDY_HEADER_SIZE - 1) & ~(unsigned long)(BUDDY_HEADER_SIZE - 1));
    if (rounded < 16) rounded = 16;

    p = try_systems(pid, rounded, file, line);
    if (p) return p;
    printk("MEM not enough REBUDDY AGAIN !!\n");
    /* Zero asks for the largest system. Its result is not reported, so the search is simply
       repeated; a smaller system may have been added, or none. */
    newBuddySystem(0);
    p = try_systems(pid, rounded, file, line);
    if (p) return p;
    if (garbage_collector) {
        printk("call garbage collector.\n");
        garbage_collector();
        p = try_systems(pid, rounded, file, line);
        if (p) return p;
    }
    printk("Buddy allocaion fail !! request %u (%s,%u)\n", rounded, text_or_empty(file), line);
    return NULL;
}

/* ------------------------------------------------------------ free */

static BUDDY_SYSTEM* system_of(unsigned long addr) {
    int i;

    for (i = 0; i < BUDDY_SYSTEMS; i++)
        if (buddySystem[i].start && addr >= buddySystem[i].start && addr <= buddySystem[i].end)
            return &buddySystem[i];
    return NULL;
}

/* The header of an allocated block that starts at `block`, or NULL: only an
 * aligned block start inside the system, whose header is whole and signed,
 * is trusted. */
static buddy_header_t* allocated_block(const BUDDY_SYSTEM* sys, unsigned long block) {
    unsigned long offset;
    buddy_header_t* h;

    /* A pointer into the first 4096 bytes of a system gives a block address below its start, which
       must not be read as a header. */
    if (block < sys->start || block > sys->end) return NULL;
    offset = block - sys->start;
    if (offset % BUDDY_HEADER_SIZE) return NULL;
    h = header_at(block);
    if (h->state != BUDDY_STATE_ALLOCATED || h->used.signature != BUDDY_SIGNATURE) return NULL;
    /* A block always starts at a multiple of its own size, counted from the system's start, so an
       order 14 header at offset 8192 is rejected. The last test makes sure the block ends inside
       the system. */
    if (h->order < BUDDY_MIN_ORDER || h->order >= BUDDY_ORDERS || offset & ((1ul << h->order) - 1) ||
        sys->end - block < (1ul << h->order) - 1)
        return NULL;
    return h;
}

/* Pushes the block first, so that every round of the loop can take it off its list and put the
   joined block on the next one. */
static void merge(BUDDY_SYSTEM* sys, unsigned long block, unsigned order) {
    list_push(sys, order, block);
    while (order < BUDDY_ORDERS - 1) {
        unsigned long size = 1ul << order;
        unsigned long offset = block - sys->start;
        /* The offset bit worth the block's size tells which half this is. For order 13, offset
           8192 has its buddy at 0, and offset 16384 has it at 24576. Offsets count from the
           system's start, so the base needs no alignment. */
        unsigned long buddy = offset & size ? block - size : block + size;
        buddy_header_t* b;

        /* This ends the joining at the size of the system: a block that fills it has its buddy
           just past the end. */
        if (buddy < sys->start || buddy > sys->end || sys->end - buddy < size - 1) break;
        b = header_at(buddy);
        /* A free header of a lower order means the buddy is itself split and part of it may be in
           use, so joining has to stop. */
        if (b->state != BUDDY_STATE_FREE || b->order != order) break;
        list_remove(sys, order, block);
        list_remove(sys, order, buddy);
        if (buddy < block) block = buddy;
        order++;
        list_push(sys, order, block);
    }
}

int __free(void* ptr, const char* file, u32 line) {
    unsigned long addr = (unsigned long)ptr;
    unsigned long block = addr - BUDDY_HEADER_SIZE;
    BUDDY_SYSTEM* sys = system_of(addr);
    buddy_header_t* h;

    (void)file;
    (void)line;
    /* NULL and addresses outside every system give 1. A pointer inside a system without a valid
       header is logged and gives 0. */
    if (!sys) return 1;
    h = addr >= BUDDY_HEADER_SIZE ? allocated_block(sys, block) : NULL;
    if (!h) {
        printk("APP SIGNATURE ERROR !!!!!!! (0x%lx)\n", block);
        return 0;
    }
    /* The free links do not cover the signature, so it has to be cleared by hand. The size, record
       index and order are read before merge rewrites the header. */
    h->used.signature = 0;
    gChunk.total_allocated -= 1u << h->order;
    gChunk.total_requested -= h->used.size;
    if (h->chunk != BUDDY_NONE && chunkFreeIdx(h->chunk) == 0) gChunk.resident--;
    merge(sys, block, h->order);
    return 0;
}

/* ------------------------------------------------------------ the rest */

/* 0 for a pointer that is no allocated block's. */
u32 __msize(void* ptr) {
    unsigned long addr = (unsigned long)ptr;
    BUDDY_SYSTEM* sys = system_of(addr);
    buddy_header_t* h =
        sys && addr >= BUDDY_HEADER_SIZE ? allocated_block(sys, addr - BUDDY_HEADER_SIZE) : NULL;

    return h ? h->used.size : 0;
}

void* __realloc(u16 pid, void* ptr, unsigned long size, const char* file, u32 line) {
    void* p;
    u32 old_size;

    if (!ptr) return __malloc(pid, size, file, line);
    if (size == 0) {
        __free(ptr, file, line);
        return NULL;
    }
    /* The new block is taken while the old one is still held, so both must fit at once. The copy
       stops at the smaller size: growing from 100 to 10000 bytes copies the 4096 that __msize
       reports. */
    p = __malloc(pid, size, file, line);
    if (!p) return ptr;
    old_size = __msize(ptr);
    memcpy(p, ptr, old_size < size ? old_size : size);
    __free(ptr, file, line);
    return p;
}

static char* copy_text(const char* text, unsigned long length, const char* file, u32 line) {
    /* Text copies are charged to pid 0, so __freePidMem(0) releases them as well. The extra byte
       holds the terminator. */
    char* p = __malloc(0, length + 1, file, line);

    if (!p) return NULL;
    memcpy(p, text, length);
    p[length] = 0;
    return p;
}

char* __strdup(const char* text, const char* file, u32 line) {
    return copy_text(text, strlen(text), file, line);
}

char* __strndup(const char* text, unsigned long n, const char* file, u32 line) {
    /* strnlen reads at most n bytes, so the text needs no terminator within them. */
    return copy_text(text, strnlen(text, n), file, line);
}

void __freePidMem(u16 pid, const char* file, u32 line) {
    u16 idx = gChunk.used_head;

    while (idx != BUDDY_NONE) {
        /* Has to be read before __free, which wipes the record and links it into the free chain;
           following it afterwards would walk the wrong list. */
        u16 next = gChunk.chunk[idx].next;

        if (gChunk.chunk[idx].pid == pid) __free((void*)gChunk.chunk[idx].ptr, file, line);
        idx = next;
    }
}

/* ------------------------------------------------------------ reports */

/* Walks one system block by block; a damaged header ends the walk, since the
 * next block's place is read from it. */
static void dump_system(const BUDDY_SYSTEM* sys) {
    unsigned long block = sys->start;

    while (block <= sys->end) {
        buddy_header_t* h = header_at(block);
        unsigned long size;

        if ((h->state != BUDDY_STATE_FREE && h->state != BUDDY_STATE_ALLOCATED) ||
            h->order < BUDDY_MIN_ORDER || h->order >= BUDDY_ORDERS) {
            printk("E %08lx: Buddy memblock header error!\n", block);
            return;
        }
        size = 1ul << h->order;
        if (sys->end - block < size - 1) {
            printk("E %08lx: Buddy memblock header error!\n", block);
            return;
        }
        if (h->state == BUDDY_STATE_ALLOCATED)
            printk("A %08lx: ptr=%08lx size=%-8u [%s:%u]\n", block, block + BUDDY_HEADER_SIZE, h->used.size,
                   text_or_empty(h->used.file), h->chunk < BUDDY_CHUNKS ? gChunk.chunk[h->chunk].line : 0);
        /* The last block ends the walk here, before the addition, which could wrap to 0 for a
           system at the top of the address space. */
        if (sys->end - block < size) return;
        block += size;
    }
}

void buddyMemDump(void) {
    int i;

    for (i = 0; i < BUDDY_SYSTEMS; i++)
        if (buddySystem[i].start) dump_system(&buddySystem[i]);
}

static u32 percent(u32 part, u32 whole) {
    /* The product is formed in 64 bits because 100 times a part above 42949672 no longer fits in
       32. A whole of 0 gives 0 instead of a division by zero. */
    return whole ? (u32)(100ull * part / whole) : 0;
}

void showGlobal(void) {
    unsigned long size = 0;
    u32 overhead = gChunk.resident * BUDDY_HEADER_SIZE;
    u32 allocated = gChunk.total_allocated;
    /* What rounding up to a power of two costs. A request for 5000 bytes counts as 8192, plus 4096
       of header, in a block of 16384: 4096 are left over, or 25%. */
    u32 waste = allocated - gChunk.total_requested - overhead;
    int i;

    for (i = 0; i < BUDDY_SYSTEMS; i++)
        if (buddySystem[i].start) size += buddySystem[i].end - buddySystem[i].start;
    printk("Memory Profile\n");
    printk("-----\n");
    printk("Buddy memory size: %lu\n", size);
    printk("Number of resident pointer: %u\n", gChunk.resident);
    printk("Total requested size: %u bytes\n", gChunk.total_requested);
    printk("Total allocated size: %u bytes\n", allocated);
    printk("Total header overhead: %u bytes\n", overhead);
    printk("Fragment: %u%%\n", percent(waste, allocated));
    printk("Max requested size: %u bytes\n", gChunk.max_requested);
    printk("Max allocated size: %u bytes\n", gChunk.max_allocated);
    printk("-----\n");
    printk("Warning !!! Buddy System SYSTEM_FREE() \n");
    printk("osMem: start_addr=0x%lx, size=0x%x\n", heapPtr, 32);
}

void showProcess(void) {
    u32 requested[BUDDY_MAX_LOG_PID] = {0};
    u32 allocated[BUDDY_MAX_LOG_PID] = {0};
    int i;

    printk("Max log PID: %d\n", BUDDY_MAX_LOG_PID);
    for (i = 0; i < BUDDY_CHUNKS; i++) {
        const buddy_chunk_t* c = &gChunk.chunk[i];

        if (!c->in_use) continue;
        /* The two arrays have one entry per pid below BUDDY_MAX_LOG_PID, so a larger pid must be
           skipped before it is used as an index. */
        if (c->pid >= BUDDY_MAX_LOG_PID) {
            printk("PID: %d is not logged\n", c->pid);
            continue;
        }
        requested[c->pid] += c->size;
        allocated[c->pid] += c->block_size;
    }
    for (i = 0; i < BUDDY_MAX_LOG_PID; i++) {
        if (!allocated[i]) continue;
        printk("-- pid=%d\n", i);
        printk("  Total requested size: %u bytes\n", requested[i]);
        printk("  Total allocated size: %u bytes\n", allocated[i]);
        /* A record's size already includes the header, so unlike in showGlobal no overhead is
           subtracted. */
        printk("  Fragment: %u%%\n", percent(allocated[i] - requested[i], allocated[i]));
    }
}

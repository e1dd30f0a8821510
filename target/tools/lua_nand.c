/* The Lua 5.1 module "nand": in-system programming of the board's NAND flash
 * for updater scripts, an erase and module-loading worker fed by a message
 * queue, and the programming kit's NAND power and select lines.
 *
 * Messages go to standard output. Most begin "[function:number], " with the
 * native function's name and a number of their own (the source line). */
#include "lua_nand.h"

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "board_io/board_io.h"
#include "gpio_content.h"
#include "hal_nand_isp_api.h"
#include "lauxlib.h"
#include "lua.h"

/* Gives Lua scripts a table of functions that pass their arguments to the hal_nand calls and turn
   the results into Lua values, commonly 0 or -1, while step callbacks print what happened. Erasing
   and module loading instead go through a queue to one worker thread, which posts a semaphore when
   a job is done. A script therefore starts the thread first, sends a message number, and then
   polls the semaphore. The GPIO functions share one descriptor and one set of line records, which
   the set-up call must fill before an action can drive a line. */
#define NAND_EXPORT __attribute__((visibility("default")))

/* The format must be a string literal, because it is joined to the prefix at compile time. The ##
   drops the comma before it when a message has no further arguments. */
#define SAY(fmt, ...) printf("[%s:%d], " fmt, __func__, __LINE__, ##__VA_ARGS__)
/* For a message printed on behalf of a function by a helper. */
#define SAY_FOR(function, fmt, ...) printf("[%s:%d], " fmt, function, __LINE__, ##__VA_ARGS__)

/* The message numbers are exported to Lua by luaopen_nand. The first three also go unchanged to
   hal_nand_isp_erase_all as its option, so renumbering them would change which erase is asked for. */
enum { NAND_MSG_ERASE = 0, NAND_MSG_ERASE_SMART = 1, NAND_MSG_ERASE_COMPLETE = 2, NAND_MSG_LOAD_MODULE = 3 };

/* One queue message. The queue is created with exactly this size, and the worker rejects a receive
   of any other length. */
typedef struct nandThreadMsg_s {
    int32_t type;
} nandThreadMsg_t;

/* One GPIO action: GPIO_Option is a row of nand_gpio_table, and GPIO_Action is the value written
   to that line. */
typedef struct gpioMsg_s {
    int32_t GPIO_Option;
    int32_t GPIO_Action;
} gpioMsg_t;

/* ------------------------------------------------------------------ the worker */

static mqd_t nand_thread_msgQ = (mqd_t)-1;
/* Posted by the worker once when it starts and once after each erase or load job. ispThreadInit
   takes the first post, so those that ispTryWait takes stand for finished jobs. */
static sem_t nand_thread_sem;
/* Set once the worker runs; it keeps a second ispThreadInit from replacing the queue and semaphore
   that the worker is using. */
static int nand_thread_init;
static pthread_t nand_thread;
/* Kept after the queue is opened, because the test hook needs the same name to unlink it. */
static char nand_queue_name[64];
/* What the script did before a send (opening the connection, say) is done
 * before the worker takes the job: the kernel's queue orders it, and this
 * count says so in the language's own terms, for compilers and race checkers. */
static atomic_uint nand_jobs_sent;
#ifdef NAND_HOST_BUILD
static _Atomic int nand_thread_stopping; /* set by the test hook only */
#endif

/* The queue's name. Host runs name it after their process, so that test
 * processes running side by side never share one. */
static void nand_name_queue(void) {
#ifdef NAND_HOST_BUILD
    /* Process 4321, for example, gets "/nand_thread_msgQ.4321". */
    snprintf(nand_queue_name, sizeof nand_queue_name, "/nand_thread_msgQ.%d", (int)getpid());
#else
    /* The name is the same in every run, which is why ispThreadInit unlinks a leftover queue
       before it creates its own. */
    snprintf(nand_queue_name, sizeof nand_queue_name, "/nand_thread_msgQ");
#endif
}

/* ----------------------------------------------------------- driver modules */

#define NAND_MODULES 2
/* In load order; nand_unload_modules walks the list backwards. */
static const char* const nand_module_names[NAND_MODULES] = {"zv_nand_module_core", "zv_nand_module"};
/* Says that a load was attempted, not that it worked; nand_module_loaded holds the result for each
   module. */
static int zv_nand_module_installed;
/* Which of the modules this process loaded: only those are ever removed. */
static int nand_module_loaded[NAND_MODULES];

/* Runs on the worker thread for NAND_MSG_LOAD_MODULE. It builds each module's path from the
   running kernel's release and hands it to insmod; a second request returns at once until
   nand_unload_modules clears the flag. */
static void nand_load_modules(void) {
    if (zv_nand_module_installed) return;
    char release[128];
    /* Without a release name there is no path to build, so neither module is tried. */
    if (board_io_kernel_release(release, sizeof release) == 0) {
        for (int i = 0; i < NAND_MODULES; ++i) {
            char path[256];
            int n = snprintf(path, sizeof path, "/lib/modules/%s/kernel/arch/arm/mach-torvik/zv_nand/%s.ko",
                             release, nand_module_names[i]);
            if (n < 0 || (size_t)n >= sizeof path) continue; /* a cut path names another file */
            const char* argv[] = {"/sbin/insmod", path, NULL};
            /* A module that insmod refuses, for instance because it was already in the kernel,
               stays marked 0 and is left alone at unload. */
            nand_module_loaded[i] = board_io_run(argv) == 0;
        }
    }
    /* Set even if a module failed, so the next load message does not run insmod again. */
    zv_nand_module_installed = 1;
}

/* Called from the script's thread by ispUnloadZvNandModule. It removes what nand_load_modules
   marked as loaded and clears the marks, so that a later load message starts afresh. */
static void nand_unload_modules(void) {
    if (!zv_nand_module_installed) return;
    /* Last loaded goes first: the kernel refuses to remove a module that another loaded module
       still uses. */
    for (int i = NAND_MODULES - 1; i >= 0; --i) {
        if (!nand_module_loaded[i]) continue;
        const char* argv[] = {"/sbin/rmmod", nand_module_names[i], NULL};
        board_io_run(argv);
        nand_module_loaded[i] = 0;
    }
    zv_nand_module_installed = 0;
}

/* Handed to hal_nand_isp_erase_all as its progress callback; each call prints one line of counts.
   The context is unused, as nand_erase passes NULL. */
static void nand_erase_progress(void* context, const hal_nand_isp_erase_progress_t* p) {
    (void)context;
    printf("now[%d], total[%d], bad[%d], later_bad[%d], ret[%d]\n", (int)p->erased, (int)p->total,
           (int)p->bad, (int)p->later_bad, p->ret);
}

/* Does one erase on the worker thread. The message type serves as the option, and the outcome
   reaches the user as printed text: nothing is returned, so the semaphore post that follows tells
   a script that the erase ended, not that it succeeded. */
static void nand_erase(int32_t option) {
    printf("-------------------[%s:%d], Erase Option------------------- (%d)\n", "nandOperationTask",
           __LINE__, (int)option);
    hal_nand_isp_erase_progress_t summary;
    hal_nand_isp_erase_all((uint32_t)option, nand_erase_progress, NULL, &summary);
    printf("summary:erased[%d], total[%d], bad[%d], later_bad[%d], ret[%d]\n", (int)summary.erased,
           (int)summary.total, (int)summary.bad, (int)summary.later_bad, summary.ret);
}

/* After a failed receive, wait before the next one: a queue that keeps
 * failing must not keep a processor busy. */
static void nand_back_off(void) {
    /* 100 * 1000 * 1000 nanoseconds is a tenth of a second. The nanosecond field must stay below
       one second's worth, so a longer pause has to use the first field. */
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, NULL);
}

/* The worker's loop: receive one message, do the job, post the semaphore. Jobs run one at a time
   in the order in which the queue hands them over. */
static void* nandOperationTask(void* arg) {
    (void)arg;
    SAY("enter\n");
    /* Output to a pipe or file is held in a buffer, so without a flush the worker's lines could
       appear long after the event. */
    fflush(stdout);
    /* Answers the wait at the end of luaNAND_ispThreadInit, which does not return to the script
       before this post. */
    sem_post(&nand_thread_sem);
    for (;;) {
        nandThreadMsg_t msg;
        /* Blocks until a message arrives. The buffer must be at least as long as the queue's
           message size, or the receive fails. */
        ssize_t n = mq_receive(nand_thread_msgQ, (char*)&msg, sizeof msg, NULL);
        /* Pairs with the release in luaNAND_ispSendMsg. The value is not needed; the load is there
           for the ordering. */
        atomic_load_explicit(&nand_jobs_sent, memory_order_acquire);
#ifdef NAND_HOST_BUILD
        /* Tested before the length and the type, so the hook's wake-up message ends the loop
           without being reported as unknown. */
        if (nand_thread_stopping) break;
#endif
        /* Covers a failed receive (-1) and a message of the wrong length; in both cases msg cannot
           be relied on. */
        if (n != (ssize_t)sizeof msg) {
            SAY("nand receive msg fail.\n");
            fflush(stdout);
            nand_back_off();
            continue;
        }
        switch (msg.type) {
            case NAND_MSG_ERASE:
            case NAND_MSG_ERASE_SMART:
            case NAND_MSG_ERASE_COMPLETE:
                /* Flush first, post second: once a script sees the job as finished, its summary
                   has already been written out. */
                nand_erase(msg.type);
                fflush(stdout);
                sem_post(&nand_thread_sem);
                break;
            case NAND_MSG_LOAD_MODULE:
                nand_load_modules();
                sem_post(&nand_thread_sem);
                break;
            /* No post here, as no job was done; a script polling for this message would go on
               getting -1. */
            default:
                SAY("Check. Unknown msg type (%d)\n", (int)msg.type);
                fflush(stdout);
        }
    }
    return NULL;
}

/* Returns 0 when the worker is running, or nil when a worker exists already or a step fails. The
   semaphore and the queue must both exist before the thread starts, because the worker uses them
   at once. */
static int luaNAND_ispThreadInit(lua_State* L) {
    if (nand_thread_init) {
        SAY("Oops!!! Nand thread had been created.\n");
        lua_pushnil(L);
        return 1;
    }
    if (sem_init(&nand_thread_sem, 0, 0) != 0) {
        printf("Nand sem init faied.\n%s\n", strerror(errno));
        lua_pushnil(L);
        return 1;
    }
    /* A queue left by an earlier process may still hold a message nobody
     * sent to this one: start from a queue of our own. */
    nand_name_queue();
    mq_unlink(nand_queue_name);
    /* With room for one message, a send can block the script. If 0, 3 and 1 are sent in a row, the
       worker takes 0, 3 waits in the queue, and the third send waits until the erase is over and 3
       has been taken. */
    struct mq_attr attr = {.mq_maxmsg = 1, .mq_msgsize = sizeof(nandThreadMsg_t)};
    /* O_EXCL makes the open fail if the name exists again, so an open that succeeds has created a
       new queue with the attributes given here. Mode 0600 keeps other users out. */
    nand_thread_msgQ = mq_open(nand_queue_name, O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
    if (nand_thread_msgQ == (mqd_t)-1) {
        printf("Nand msg queue open fail.\n%s\n", strerror(errno));
        sem_destroy(&nand_thread_sem);
        lua_pushnil(L);
        return 1;
    }
    if (pthread_create(&nand_thread, NULL, nandOperationTask, NULL) != 0) {
        SAY("nand create thread fail.\n");
        mq_close(nand_thread_msgQ);
        /* The descriptor goes back to -1 and nand_thread_init is still 0, so the script may call
           ispThreadInit again. */
        nand_thread_msgQ = (mqd_t)-1;
        sem_destroy(&nand_thread_sem);
        lua_pushnil(L);
        return 1;
    }
    nand_thread_init = 1;
    /* A signal can interrupt the wait; it is repeated so that the worker's start-up post is not
       left over and taken for a finished job. */
    while (sem_wait(&nand_thread_sem) != 0 && errno == EINTR) {
    }
    SAY("success.\n");
    lua_pushinteger(L, 0);
    return 1;
}

static int luaNAND_ispThreadQuit(lua_State* L) {
    (void)L;
    return 0;
}

/* Takes the message number and returns mq_send's result: 0 when queued, -1 when not, as before
   ispThreadInit, when the descriptor is still -1. The number is not checked here; the worker
   reports one it does not know. */
static int luaNAND_ispSendMsg(lua_State* L) {
    nandThreadMsg_t msg = {.type = (int32_t)luaL_checkinteger(L, 1)};
    /* Must come before the send: the worker may receive the message immediately, and its acquire
       load has to find this count. */
    atomic_fetch_add_explicit(&nand_jobs_sent, 1, memory_order_release);
    lua_pushinteger(L, mq_send(nand_thread_msgQ, (const char*)&msg, sizeof msg, 0));
    return 1;
}

/* Never blocks: 0 means that one finished job was taken from the count, -1 that none is waiting.
   Two finished jobs therefore give 0 twice. */
static int luaNAND_ispTryWait(lua_State* L) {
    lua_pushinteger(L, sem_trywait(&nand_thread_sem));
    return 1;
}

/* ---------------------------------------------------------- the connection */

static int luaNAND_ispInit(lua_State* L) {
    int fd;
    /* Two results with separate uses: fd decides which message is printed, and ret decides what
       the script gets. */
    int ret = hal_nand_isp_connect(&fd);
    if (fd < 0)
        SAY("fail to open device hal_nand\n");
    else
        printf("\nfd_hal_nand[%d]\n", fd);
    lua_pushinteger(L, ret == 0 ? 0 : -1);
    return 1;
}

static int luaNAND_ispQuit(lua_State* L) {
    (void)L;
    hal_nand_isp_disconnect();
    return 0;
}

static int luaNAND_ispGetVersion(lua_State* L) {
    char text[HAL_NAND_VERSION_TEXT_SIZE];
    hal_nand_isp_version(text);
    lua_pushstring(L, text);
    return 1;
}

/* ------------------------------------------------------------ boot headers */

/* A header argument: at least a whole boot header, of which that much is used. */
static const char* nand_header_arg(lua_State* L, int arg) {
    /* Lua raises an error for an argument that is not a string or number. A string that is too
       short gives NULL instead, which the callers turn into -1. */
    size_t length;
    const char* header = luaL_checklstring(L, arg, &length);
    return length < HAL_NAND_BOOT_HEADER_SIZE ? NULL : header;
}

/* Returns two values either way, 0 and the header or -1 and nil, so a script can always assign
   both. */
static int luaNAND_ispReadBootHeader(lua_State* L) {
    uint8_t header[HAL_NAND_BOOT_HEADER_SIZE];
    int ret = hal_nand_isp_read_boot_header(header);
    SAY("ret=%d\n", ret);
    if (ret != 0) {
        lua_pushinteger(L, -1);
        lua_pushnil(L);
    } else {
        lua_pushinteger(L, 0);
        /* Pushed with its length because the header is binary: a zero byte inside it would end an
           ordinary C string. */
        lua_pushlstring(L, (const char*)header, sizeof header);
    }
    return 2;
}

static int luaNAND_ispStoreBootHeader(lua_State* L) {
    int ret = hal_nand_isp_store_boot_header();
    if (ret != 0) SAY("nand_isp_store_driver_header err. ret=%d\n", ret);
    lua_pushinteger(L, ret == 0 ? 0 : -1);
    return 1;
}

/* Step callback of luaNAND_ispUpdateBootHeader. It speaks up for failed requests alone, and the
   request's name tells a failed read from a failed write. */
static void nand_update_step(void* context, const char* request, int ret) {
    (void)context;
    if (ret == 0) return;
    if (strcmp(request, "nand_isp_ecc_read_header") == 0)
        SAY_FOR("luaNAND_ispUpdateBootHeader", "read nand flash header fail, ret=%d\n", ret);
    else
        SAY_FOR("luaNAND_ispUpdateBootHeader", "write nand flash header fail, ret=%d\n", ret);
}

/* Takes an offset and the bytes to put there. The length comes from Lua, so zero bytes within the
   string count as data. */
static int luaNAND_ispUpdateBootHeader(lua_State* L) {
    lua_Integer offset = luaL_checkinteger(L, 1);
    size_t length;
    const char* bytes = luaL_checklstring(L, 2, &length);
    int ret = hal_nand_isp_update_boot_header((int64_t)offset, bytes, length, nand_update_step, NULL);
    lua_pushinteger(L, ret == 0 ? 0 : -1);
    return 1;
}

/* Step callback of luaNAND_ispPrepareBootHeader, told of each request's name and result. It only
   prints; the result for the script comes from the hal call itself. */
static void nand_prepare_step(void* context, const char* request, int ret) {
    (void)context;
    if (ret == 0) return;
    if (strcmp(request, "nand_isp_nand_profile_to_header") == 0)
        SAY_FOR("luaNAND_ispPrepareBootHeader", "nand_isp_nand_profile_to_header err. ret=%d\n", ret);
    else
        SAY_FOR("luaNAND_ispPrepareBootHeader", "nand_isp_put_driver_header err. ret=%d\n", ret);
}

/* A header that is too short gives -1 without any hal call, and so without a message. */
static int luaNAND_ispPrepareBootHeader(lua_State* L) {
    const char* header = nand_header_arg(L, 1);
    int ret = header ? hal_nand_isp_prepare_boot_header(header, nand_prepare_step, NULL) : -1;
    lua_pushinteger(L, ret == 0 ? 0 : -1);
    return 1;
}

/* Returns a single value whose type carries the outcome: the merged header as a string, or the
   number -1. A script has to check the type before using it. */
static int luaNAND_isp_nand_profile_to_header(lua_State* L) {
    const char* header = nand_header_arg(L, 1);
    if (!header) {
        lua_pushinteger(L, -1);
        return 1;
    }
    uint8_t merged[HAL_NAND_BOOT_HEADER_SIZE];
    int ret = hal_nand_isp_merge_profile(header, merged);
    if (ret != 0) {
        SAY("nand_isp_nand_profile_to_header err. ret=%d\n", ret);
        lua_pushinteger(L, -1);
    } else {
        lua_pushlstring(L, (const char*)merged, sizeof merged);
    }
    return 1;
}

static int luaNAND_isp_put_driver_header(lua_State* L) {
    const char* header = nand_header_arg(L, 1);
    int ret = header ? hal_nand_isp_put_header(header) : -1;
    /* A header that was too short never reached the driver, so there is no driver error to print. */
    if (header && ret != 0) SAY("nand_isp_put_driver_header err. ret=%d\n", ret);
    lua_pushinteger(L, ret == 0 ? 0 : -1);
    return 1;
}

/* ---------------------------------------------------------- boot partitions */

static int luaNAND_ispConfigBootPartition(lua_State* L) {
    int ret = hal_nand_isp_config_boot_partitions(
        (uint32_t)luaL_checkinteger(L, 1), (uint32_t)luaL_checkinteger(L, 2),
        (uint32_t)luaL_checkinteger(L, 3), (uint32_t)luaL_checkinteger(L, 4));
    if (ret != 0) SAY("isp_test_config_boot_partition_size err. ret=%d\n", ret);
    lua_pushinteger(L, ret == 0 ? 0 : -1);
    return 1;
}

static int luaNAND_ispStoreGbt(lua_State* L) {
    int ret = hal_nand_isp_store_gbt();
    if (ret != 0) SAY("nand_isp_store_gbt err. ret=%d\n", ret);
    lua_pushinteger(L, ret == 0 ? 0 : -1);
    return 1;
}

/* After every request of a write: its name and result. */
static void nand_write_step(void* context, const char* request, int ret) {
    /* Written out because __func__ would name this callback instead of the function the script
       called. */
    static const char function[] = "luaNAND_ispWriteBootPart";
    (void)context;
    if (strcmp(request, "nand_isp_ecc_write_scanram") == 0)
        SAY_FOR(function, "nand_isp_ecc_write_scanram ret=%d\n", ret);
    else if (strcmp(request, "nand_isp_ecc_write_smallbl") == 0)
        SAY_FOR(function, "nand_isp_ecc_write_smallbl ret=%d\n", ret);
    else if (strcmp(request, "nand_isp_ecc_start_write_hwpreinit") == 0)
        SAY_FOR(function, "nand_isp_ecc_start_write_hwpreinit ret=%d\n", ret);
    else if (strcmp(request, "nand_isp_ecc_continue_write_hwpreinit") == 0)
        SAY_FOR(function, "nand_isp_ecc_continue_write_hwpreinit ret=%d\n", ret);
    else if (strcmp(request, "nand_isp_ecc_end_write_hwpreinit") == 0)
        SAY_FOR(function, "nand_isp_ecc_end_write_hwpreinit ret=%d\n", ret);
    else if (strcmp(request, "nand_isp_ecc_start_write_bl") == 0)
        SAY_FOR(function, "nand_isp_ecc_start_write_bl ret=%d\n", ret);
    else if (strcmp(request, "nand_isp_ecc_continue_write_bl") == 0)
        SAY_FOR(function, "nand_isp_ecc_continue_write_bl ret=%d\n", ret);
    else if (strcmp(request, "nand_isp_ecc_end_write_bl") == 0)
        SAY_FOR(function, "nand_isp_ecc_end_write_bl ret=%d\n", ret);
    else
        SAY_FOR(function, "nand_isp_store_driver_header=%d\n", ret);
}

/* Returns 0 or -1; nand_write_step prints each request as it completes, successful ones included. */
static int luaNAND_ispWriteBootPart(lua_State* L) {
    int type = (int)luaL_checkinteger(L, 1);
    size_t size;
    const char* data = luaL_checklstring(L, 2, &size);
    /* The hal call takes a 32-bit size. A longer string is refused here, since the cast would cut
       its length and only part of the data would be written. */
    int ret = size > UINT32_MAX
                  ? -1
                  : hal_nand_isp_write_boot_partition(type, data, (uint32_t)size, nand_write_step, NULL);
    lua_pushinteger(L, ret == 0 ? 0 : -1);
    return 1;
}

/* Returns 0, the partition number, the block copies and the data copies, or a single -1 on
   failure. The name may be shortened: "S" gives ScanRam because that word is tried first, while
   "Sm" gives SmallBL. */
static int luaNAND_ispGetBootPartInfo(lua_State* L) {
    /* The order must match the HAL_NAND_BOOT_PART_ numbers, because a word's position is added to
       the ScanRam number to get the partition. */
    static const char* const words[] = {"ScanRam", "SmallBL", "HwPreInit", "BootLoader"};
    size_t length;
    const char* name = luaL_checklstring(L, 1, &length);
    int which = -1;
    /* A name chooses the first word it begins. */
    for (int i = 0; i < 4 && which < 0; ++i)
        if (length <= strlen(words[i]) && memcmp(words[i], name, length) == 0)
            which = HAL_NAND_BOOT_PART_SCANRAM + i;
    if (which < 0) {
        SAY("unknown boot partition=%s\n", name);
        lua_pushinteger(L, -1);
        return 1;
    }
    hal_nand_boot_each_partition_info_t info = {0};
    int ret = nand_isp_get_each_boot_partition_info((uint8_t)which, &info);
    if (ret != 0) {
        SAY("nand_isp_get_each_boot_partition_info ret=%d\n", ret);
        lua_pushinteger(L, -1);
        return 1;
    }
    /* Either count being zero means there is nothing to read back, which the script sees as the
       same -1 as a failed query. */
    if (info.nr_data_copies == 0 || info.content_size_in_byte == 0) {
        SAY("Boot partition[%d], data is empty\n", which);
        lua_pushinteger(L, -1);
        return 1;
    }
    lua_pushinteger(L, 0);
    lua_pushinteger(L, which);
    lua_pushinteger(L, info.nr_block_copies);
    lua_pushinteger(L, info.nr_data_copies);
    return 4;
}

/* The read buffer belongs to a Lua value while the function runs, so that it
 * is freed on every way out, a Lua error in between too. */
typedef struct nand_read_buffer_s {
    void* bytes;
} nand_read_buffer_t;

/* Clearing the pointer lets this run twice on one box, first by hand and later from the collector,
   because free(NULL) does nothing. */
static void nand_read_buffer_free(nand_read_buffer_t* box) {
    free(box->bytes);
    box->bytes = NULL;
}

/* The __gc handler: Lua calls it with the box when it collects the userdata. */
static int nand_read_buffer_gc(lua_State* L) {
    nand_read_buffer_free((nand_read_buffer_t*)lua_touserdata(L, 1));
    return 0;
}

/* Reads sectors of 512 bytes from one copy of a boot partition. Returns 0, the data and the number
   of sectors, or a single -1 on failure. */
static int luaNAND_ispGetBootPartData(lua_State* L) {
    uint16_t partition = (uint16_t)luaL_checkinteger(L, 1);
    uint8_t block_copy = (uint8_t)luaL_checkinteger(L, 2);
    uint16_t data_copy = (uint16_t)luaL_checkinteger(L, 3);
    uint32_t start = (uint32_t)luaL_checkinteger(L, 4);
    lua_Integer count = luaL_checkinteger(L, 5);
    nand_read_buffer_t* box = (nand_read_buffer_t*)lua_newuserdata(L, sizeof *box);
    /* The box is given its NULL and its __gc before any memory is requested. The Lua calls in
       between can raise an error, and at that point there is no buffer to lose. */
    box->bytes = NULL;
    lua_newtable(L);
    lua_pushcfunction(L, nand_read_buffer_gc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    /* Sizes are 64-bit wide before they meet the cap, so that no count wraps. */
    uint64_t bytes = (uint64_t)count * 512u;
    /* The limit of 64 MiB is 131,072 sectors; 131,073 would need 67,109,376 bytes and is refused.
       A count of zero or less, one over the limit and a failed malloc all leave the pointer NULL
       and share the exit below. */
    if (count > 0 && bytes <= NAND_READ_LIMIT) box->bytes = malloc((size_t)bytes);
    if (!box->bytes) {
        SAY("malloc fail.\n");
        lua_pushinteger(L, -1);
        return 1;
    }
    /* Passed by address: it goes in as the number of sectors asked for, and its value after the
       call sets the length of the returned string. */
    uint32_t sectors = (uint32_t)count;
    int ret = nand_isp_read_boot_partition(partition, block_copy, data_copy, start, box->bytes, &sectors);
    if (ret != 0) {
        SAY("nand_isp_read_boot_partition return error[%d]blk_copy[%d]data_copy[%d]\n", ret, block_copy,
            data_copy);
        nand_read_buffer_free(box);
        lua_pushinteger(L, -1);
        return 1;
    }
    if (sectors > (uint32_t)count) sectors = (uint32_t)count; /* never more than the buffer holds */
    lua_pushinteger(L, 0);
    /* Lua makes its own copy, which can fail with a Lua error; the box's __gc then frees the
       buffer. */
    lua_pushlstring(L, (const char*)box->bytes, (size_t)sectors * 512u);
    lua_pushinteger(L, sectors);
    /* Freed here rather than left to the collector, which counts the box's few bytes and not the
       buffer of up to 64 MiB behind it. */
    nand_read_buffer_free(box);
    return 3;
}

/* ---------------------------------------------------------- user partitions */

static int nand_set_partition(lua_State* L, int kind) {
    lua_Integer index = luaL_checkinteger(L, 1);
    lua_Integer data = luaL_checkinteger(L, 2);
    lua_Integer partition = luaL_checkinteger(L, 3);
    lua_Integer user_byte = luaL_checkinteger(L, 4);
    /* These checks raise a Lua error and do not return, unlike the -1 used for hal failures. The
       message spells out the range, so it has to change along with HAL_NAND_ISP_LIST_ENTRIES. */
    luaL_argcheck(L, index >= 0 && index < HAL_NAND_ISP_LIST_ENTRIES, 1, "index must be 0 to 11");
    luaL_argcheck(L, data >= 0, 2, "size must not be negative");
    luaL_argcheck(L, partition >= 0, 3, "size must not be negative");
    if (hal_nand_isp_set_user_partition(kind, index, data, partition, user_byte) != 0)
        luaL_error(L, "partition sizes beyond 2 TiB");
    return 0;
}

/* Shared by the App and Data store functions; the context carries the name of the one that was
   called, to be printed in front of the message. */
static void nand_store_step(void* context, const char* request, int ret) {
    const char* function = (const char*)context;
    if (ret == 0) return;
    if (strcmp(request, "nand_isp_config_user_partition_size") == 0)
        SAY_FOR(function, "nand_isp_config_user_partition_size err. ret=%d\n", ret);
    else
        SAY_FOR(function, "nand_isp_store_user_partition_info err. ret=%d\n", ret);
}

/* The name loses its const because the context is a plain void pointer; nand_store_step only reads
   it. */
static int nand_store_partitions(lua_State* L, int kind, const char* function) {
    int ret =
        hal_nand_isp_store_user_partitions(kind, luaL_checkinteger(L, 1), nand_store_step, (void*)function);
    lua_pushinteger(L, ret == 0 ? 0 : -1);
    return 1;
}

static int luaNAND_ispSetAppPartition(lua_State* L) {
    return nand_set_partition(L, HAL_NAND_USER_PARTITION_APP);
}

static int luaNAND_ispStoreAppPartition(lua_State* L) {
    /* __func__ has to be taken here: inside the helper it would give the helper's name. */
    return nand_store_partitions(L, HAL_NAND_USER_PARTITION_APP, __func__);
}

static int luaNAND_ispSetDataPartition(lua_State* L) {
    return nand_set_partition(L, HAL_NAND_USER_PARTITION_DATA);
}

static int luaNAND_ispStoreDataPartition(lua_State* L) {
    return nand_store_partitions(L, HAL_NAND_USER_PARTITION_DATA, __func__);
}

/* Returns the index found, or a negative number both when the search failed and when nothing
   matched. The failure value tells the two apart, but only in the printed message. */
static int luaNAND_ispGetAppPartByAttrib(lua_State* L) {
    lua_Integer user_byte = luaL_checkinteger(L, 1);
    int failure;
    int index = hal_nand_isp_find_app_partition(user_byte, &failure);
    if (index < 0 && failure != 0)
        SAY("Error. ret=%d\n", failure);
    else if (index < 0)
        SAY("Can not find attrib=%d\n", (int)user_byte);
    lua_pushinteger(L, index);
    return 1;
}

/* ------------------------------------------------------------ the rest */

static int luaNAND_ispUnloadZvNandModule(lua_State* L) {
    (void)L;
    nand_unload_modules();
    return 0;
}

/* Returns nothing to the script, so a path that cannot be opened shows up only in the output. */
static int luaNAND_ispFlush(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    SAY("flush %s\n", path);
    int fd = board_io_open(path, O_RDWR);
    if (fd < 0) {
        SAY("open %s fail, ret = %d\n", path, fd);
        return 0;
    }
    /* Pending writes go out before the request is made on the opened descriptor. The sync takes no
       descriptor, so it is not limited to this path. */
    board_io_sync();
    board_io_ioctl(fd, 1, NULL);
    board_io_close(fd);
    return 0;
}

/* On failure no value is returned, which a script that assigns the result sees as nil. */
static int luaNAND_ispGetConfig(lua_State* L) {
    hal_nand_boot_config_t config;
    if (hal_nand_isp_boot_config(&config) != 0) return 0;
    lua_createtable(L, 0, 4);
    lua_pushinteger(L, config.enable);
    /* Stores the value just pushed and pops it, so the table is back on top for the next field. */
    lua_setfield(L, -2, "enable");
    lua_pushinteger(L, config.run_mode);
    lua_setfield(L, -2, "run_mode");
    lua_pushinteger(L, config.pin_mode);
    lua_setfield(L, -2, "pin_mode");
    lua_pushinteger(L, config.nand_pieces);
    lua_setfield(L, -2, "nand_pieces");
    return 1;
}

/* ------------------------------------------------------------ GPIO lines */

#define NAND_GPIO_LINES 5
/* One row for each line, and a row's position is the option number scripts pass to
   ProgrammingKit_GPIO_Action, so rows cannot be reordered freely. The last column is the level
   written at set-up. */
static const struct {
    const char* name;
    uint8_t channel, func, gid, pin;
    uint32_t initial;
} nand_gpio_table[NAND_GPIO_LINES] = {
    {"NAND_VCC", 4, 1, 53, 28, 0xFFFFFFFFu}, {"NAND_SEL0", 0, 0, 3, 5, 0},
    {"NAND_SEL1", 0, 0, 3, 6, 0xFFFFFFFFu},  {"NAND_SEL2", 0, 0, 6, 13, 0xFFFFFFFFu},
    {"NAND_SEL3", 0, 0, 6, 14, 0xFFFFFFFFu},
};
/* Stays -1 until the set-up opens /dev/gpio; GPIO_Action tests it before driving a line. */
static int fp = -1;
/* The records last between calls: set-up fills in pin_index once, and an action then changes just
   the value. */
static gpio_content_t nand_gpio[NAND_GPIO_LINES];

/* Fills the line records from the table, opens the device and writes each starting level. Returns
   0, or -1 if the open or a write fails. */
static int luaNAND_ProgrammingKit_GPIO_Init(lua_State* L) {
    SAY("Init ProgrammingKit GPIO!\n");
    for (int i = 0; i < NAND_GPIO_LINES; ++i)
        printf("%s: channel:%d, func:%d, gid:%d, pin:%d\n", nand_gpio_table[i].name,
               nand_gpio_table[i].channel, nand_gpio_table[i].func, nand_gpio_table[i].gid,
               nand_gpio_table[i].pin);
    for (int i = 0; i < NAND_GPIO_LINES; ++i) {
        nand_gpio[i].pin_index = GPIO_PIN_INDEX(nand_gpio_table[i].channel, nand_gpio_table[i].func,
                                                nand_gpio_table[i].gid, nand_gpio_table[i].pin);
        nand_gpio[i].value = nand_gpio_table[i].initial;
        nand_gpio[i].debounce = 0;
    }
    /* Fixed text: it has to be kept in step with the table's starting values, where 0xFFFFFFFF is
       High and 0 is Low. */
    printf("NAND_VCC: High, NAND_SEL0: Low, NAND_SEL1: High, NAND_SEL2: High, NAND_SEL3: High\n");
    fp = board_io_open("/dev/gpio", O_RDWR);
    if (fp < 0) {
        printf("Can't open node /dev/gpio !\n");
        lua_pushinteger(L, -1);
        return 1;
    }
    for (int i = 0; i < NAND_GPIO_LINES; ++i) {
        int ret = board_io_ioctl(fp, GPIO_IOCTL_WRITE, &nand_gpio[i]);
        /* The first line that fails ends the set-up; the lines before it have already been driven. */
        if (ret != 0) {
            printf("%s GPIO Init Value error! ret = %d \n", nand_gpio_table[i].name, ret);
            lua_pushinteger(L, -1);
            return 1;
        }
    }
    lua_pushinteger(L, 0);
    return 1;
}

/* Needs an option within the table, because it is used as an index at once; the caller below
   checks it. */
static void GPIO_Action(const gpioMsg_t* msg) {
    SAY("%s Action:%d\n", nand_gpio_table[msg->GPIO_Option].name, (int)msg->GPIO_Action);
    if (fp < 0) return; /* no GPIO set-up yet: nothing to drive */
    /* The cast turns an action of -1 into 0xFFFFFFFF, the same value the table uses for High. */
    nand_gpio[msg->GPIO_Option].value = (uint32_t)msg->GPIO_Action;
    board_io_ioctl(fp, GPIO_IOCTL_WRITE, &nand_gpio[msg->GPIO_Option]);
}

static int luaNAND_ProgrammingKit_GPIO_Action(lua_State* L) {
    gpioMsg_t msg = {.GPIO_Option = (int32_t)luaL_checkinteger(L, 1),
                     .GPIO_Action = (int32_t)luaL_checkinteger(L, 2)};
    SAY("msg->GPIO_Option = %d.\n", (int)msg.GPIO_Option);
    SAY("msg->GPIO_Action = %d.\n", (int)msg.GPIO_Action);
    /* An option outside the table is dropped after being printed. The script gets no return value
       in either case. */
    if (msg.GPIO_Option < 0 || msg.GPIO_Option >= NAND_GPIO_LINES) return 0;
    GPIO_Action(&msg);
    return 0;
}

/* Returns the count as the hal call gave it, even when the device did not open; fd only chooses
   the messages. */
static int luaNAND_ProgrammingKit_Get_Num_Of_CS(lua_State* L) {
    int fd;
    int count = hal_nand_isp_count_chip_selects(&fd);
    if (fd < 0) {
        SAY("fail to open device fd_hal_debug_nand\n");
    } else {
        printf("\nfd_hal_nand[%d]\n", fd);
        SAY("open /dev/hal_nand\n");
        SAY("Get nand num of cs: %d\n", count);
    }
    lua_pushinteger(L, count);
    return 1;
}

/* ------------------------------------------------------------ the module */

NAND_EXPORT void dumpbuf(const unsigned char* buf, int size) {
    /* Rounds up to whole rows: 20 bytes give (20 + 15) / 16 = 2. A size of zero or less gives no
       rows, so buf is not read. */
    int rounds = size > 0 ? (size + 15) / 16 : 0;
    printf(" buf=%x,size=%d\n", (unsigned)(uintptr_t)buf, size);
    printf("EXEC round=%d\n", rounds);
    for (int row = 0; row < rounds; ++row) {
        printf(" %3x | ", row);
        /* The last row may be short: with 20 bytes, row 1 stops at 20 instead of 32, which keeps
           the loop inside the buffer. */
        int end = row * 16 + 16 < size ? row * 16 + 16 : size;
        for (int i = row * 16; i < end; ++i) printf("%02x;", buf[i]);
        printf("\n");
    }
}

/* The names on the left are what scripts call. The pair of NULLs must stay last, since
   luaL_register reads until it finds it. */
static const luaL_Reg nand_functions[] = {
    {"ispThreadInit", luaNAND_ispThreadInit},
    {"ispThreadQuit", luaNAND_ispThreadQuit},
    {"ispSendMsg", luaNAND_ispSendMsg},
    {"ispTryWait", luaNAND_ispTryWait},
    {"ispInit", luaNAND_ispInit},
    {"ispQuit", luaNAND_ispQuit},
    {"ispGetVersion", luaNAND_ispGetVersion},
    {"ispReadBootHeader", luaNAND_ispReadBootHeader},
    {"ispStoreBootHeader", luaNAND_ispStoreBootHeader},
    {"ispUpdateBootHeader", luaNAND_ispUpdateBootHeader},
    {"ispPrepareBootHeader", luaNAND_ispPrepareBootHeader},
    {"ispConfigBootPartition", luaNAND_ispConfigBootPartition},
    {"ispStoreGbt", luaNAND_ispStoreGbt},
    {"ispSetAppPartition", luaNAND_ispSetAppPartition},
    {"ispStoreAppPartition", luaNAND_ispStoreAppPartition},
    {"ispGetAppPartByAttrib", luaNAND_ispGetAppPartByAttrib},
    {"ispSetDataPartition", luaNAND_ispSetDataPartition},
    {"ispStoreDataPartition", luaNAND_ispStoreDataPartition},
    {"ispUnloadZvNandModule", luaNAND_ispUnloadZvNandModule},
    {"ispWriteBootPart", luaNAND_ispWriteBootPart},
    {"ispGetBootPartInfo", luaNAND_ispGetBootPartInfo},
    {"ispGetBootPartData", luaNAND_ispGetBootPartData},
    {"ispFlush", luaNAND_ispFlush},
    {"isp_nand_profile_to_header", luaNAND_isp_nand_profile_to_header},
    {"isp_put_driver_header", luaNAND_isp_put_driver_header},
    {"ispGetConfig", luaNAND_ispGetConfig},
    {"ProgrammingKit_GPIO_Init", luaNAND_ProgrammingKit_GPIO_Init},
    {"ProgrammingKit_GPIO_Action", luaNAND_ProgrammingKit_GPIO_Action},
    {"ProgrammingKit_Get_Num_Of_CS", luaNAND_ProgrammingKit_Get_Num_Of_CS},
    {NULL, NULL},
};

/* Run by Lua's require; returns the module table. */
NAND_EXPORT int luaopen_nand(lua_State* L) {
#ifdef NAND_PROCESS_BOARD
    /* Comes before the functions are registered, so the simulated board is there before a script
       can call one. */
    nand_process_board_start();
#endif
    /* Leaves the module table on top of the stack, where the fields below are added to it. */
    luaL_register(L, "nand", nand_functions);
    lua_pushinteger(L, NAND_MSG_ERASE);
    lua_setfield(L, -2, "NAND_MSG_ERASE");
    lua_pushinteger(L, NAND_MSG_ERASE_SMART);
    lua_setfield(L, -2, "NAND_MSG_ERASE_SMART");
    lua_pushinteger(L, NAND_MSG_ERASE_COMPLETE);
    lua_setfield(L, -2, "NAND_MSG_ERASE_COMPLETE");
    lua_pushinteger(L, NAND_MSG_LOAD_MODULE);
    lua_setfield(L, -2, "NAND_MSG_LOAD_MODULE");
    return 1;
}

#ifdef NAND_HOST_BUILD
/* The order matters: the flag is set before the message that wakes the worker, and the join comes
   before the queue and semaphore are removed, because the worker uses both until it ends. Clearing
   both flags last allows a fresh start. */
NAND_EXPORT void nand_test_stop_worker(void) {
    if (!nand_thread_init) return;
    nand_thread_stopping = 1;
    nandThreadMsg_t wake = {.type = -1};
    mq_send(nand_thread_msgQ, (const char*)&wake, sizeof wake, 0);
    pthread_join(nand_thread, NULL);
    mq_close(nand_thread_msgQ);
    mq_unlink(nand_queue_name);
    nand_thread_msgQ = (mqd_t)-1;
    sem_destroy(&nand_thread_sem);
    nand_thread_init = 0;
    nand_thread_stopping = 0;
}
#endif

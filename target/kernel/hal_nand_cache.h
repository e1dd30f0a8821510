/* Cache and asynchronous page transfers: runs of consecutive pages that
 * overlap the chip, the bus and the codec. A cache program keeps the chip
 * programming one page while the next is transferred; a cache read keeps
 * it loading the next page while the current one is transferred; in
 * ping-pong the next page's transfer is left running on the controller
 * when the call returns, and the next call waits for it.
 *
 * One run at a time for the whole module: the sequence state below is
 * shared by every chip select and by the two-plane transfers. */
#ifndef HAL_NAND_CACHE_H
#define HAL_NAND_CACHE_H

#include "hal_nand.h"
#include "hal_nand_retry.h"
#include "hal_os.h"
#include "nand_platform.h"

struct hal_nand_cmd_desc_s;

/* The control byte the page API passes with every page of a run. Control 4
 * or 0x84 is a single page outside any run; one without bits 0 to 6 (0 or
 * 0x80) the first page of a run; any other a page inside a run. */
#define HAL_NAND_CACHE_PING_PONG 0x80u      /* the next transfer is left running */
#define HAL_NAND_CACHE_LAST 0x04u           /* last page: 10h instead of 15h, 3Fh */
#define HAL_NAND_CACHE_END 0x08u            /* with LAST at the end of a ping-pong read run */
#define HAL_NAND_CACHE_CHECK_PREVIOUS 0x02u /* program: the previous page's status first */
#define HAL_NAND_CACHE_SINGLE 0x04u
#define HAL_NAND_CACHE_SINGLE_PING_PONG 0x84u
#define HAL_NAND_CACHE_RUN_BITS 0x7Fu

/* No page: no next page, no page after next. */
#define HAL_NAND_NO_PAGE 0xFFFFFFFFu

/* Cache read kinds: plain reads (the run carried by ping-pong only),
 * sequential cache read (31h, 3Fh at the end), random cache read
 * (00h-address-31h naming the next page). */
#define HAL_NAND_CACHE_READ_PLAIN 0u
#define HAL_NAND_CACHE_READ_SEQUENTIAL 1u
#define HAL_NAND_CACHE_READ_RANDOM 2u

/* cache_read_command_state: the last cache-read command issued */
#define HAL_NAND_CACHE_STATE_PLAIN 0u
#define HAL_NAND_CACHE_STATE_LOADED 1u
#define HAL_NAND_CACHE_STATE_RANDOM 2u
#define HAL_NAND_CACHE_STATE_SEQUENTIAL 3u
#define HAL_NAND_CACHE_STATE_ENDED 4u

/* Run markers: bit 0 the run's last command was issued, bit 1 its transfer
 * was waited for. A run starting while one is not at its idle value is
 * reported. */
#define HAL_NAND_RUN_ISSUED 0x1u
#define HAL_NAND_RUN_WAITED 0x2u
#define HAL_NAND_CACHE_READ_IDLE 3u
#define HAL_NAND_ASYNC_READ_IDLE 2u
#define HAL_NAND_CACHE_WRITE_IDLE 3u

/* ------------------------------------------------------------ sequence state */

extern u8 cache_read_command_state;
extern u8 cache_read_have_ended;
extern u8 async_read_have_ended;
extern u8 cache_write_have_ended;
extern u8 read_ever_reset_nand;
extern u32 previous_page_addr;
extern u8 previous_control;

/* The pending read: its descriptor (whose desc_control tells the all-FF
 * result), copies of its data and spare records (the pointers are null when
 * nothing is pending), its chip select and its chunk count. */
extern struct hal_nand_cmd_desc_s* p_last_read_desc_command;
extern hal_nand_work_buf_t last_read_data_area_work_addr;
extern hal_nand_work_buf_t last_read_spare_area_work_addr;
extern hal_nand_work_buf_t* p_last_read_data_area_work_addr;
extern hal_nand_work_buf_t* p_last_read_spare_area_work_addr;
extern u16 last_which_cs;
extern u8 last_sector_number;

/* The pending program: copies of its data record and of the spare record
 * its descriptor carries (the gather buffer for two or more chunks). */
extern hal_nand_work_buf_t last_data_area_work_addr;
extern hal_nand_work_buf_t last_temp_spare_area_work_addr;
extern hal_nand_work_buf_t* p_last_data_area_work_addr;
extern hal_nand_work_buf_t* p_last_temp_spare_area_work_addr;

/* ------------------------------------------------------------ pending records */

/* Record a started transfer as pending. The records were mapped for the
 * device; their mappings now belong to the pending copies, which hand them
 * back when the transfer is waited for (the callers' records are left
 * unmapped). spare may be null. */
void hal_nand_cache_set_pending_read(u32 cs, struct hal_nand_cmd_desc_s* desc, hal_nand_work_buf_t* data,
                                     hal_nand_work_buf_t* spare, u8 chunks);
void hal_nand_cache_set_pending_program(u32 cs, hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare);
int hal_nand_cache_read_is_pending(void);
int hal_nand_cache_program_is_pending(void);
/* Hand the pending buffers back to the processor and forget them. */
void hal_nand_cache_hand_back_read(void);
void hal_nand_cache_hand_back_program(void);

/* Before any chain is built outside a run: wait for a pending read or
 * program and hand its buffers back, so that the new chain never
 * overwrites one still running, and end the run in flight (below). A read
 * run is ended (seeds restored, the chip reset after a cache read) and its
 * next call starts its page afresh; a program run is waited for until the
 * chip's array is done, and a failure it reports is returned by the run's
 * next call; a chip it finds hanging is reset before its next command.
 * `who` names the caller in the log. -> 0, or the failure of a read run's
 * chip that the fence's resets could not bring back: it takes no other
 * command. */
int hal_nand_cache_finish_pending_transfer(u32 context, const char* who);

/* The runs the suites drive. */
enum hal_nand_run_family {
    HAL_NAND_RUN_NONE,
    HAL_NAND_RUN_READ,       /* one-plane asynchronous and cache reads */
    HAL_NAND_RUN_2P_READ,    /* two-plane reads */
    HAL_NAND_RUN_PROGRAM,    /* one-plane cache programs */
    HAL_NAND_RUN_2P_PROGRAM, /* two-plane cache programs */
};

/* What a run has in flight between two of its calls (one record for the
 * module: one run at a time), or what a call asks for. A read run's next
 * call gets the data of `page` (a pair page for two-plane runs) on chip
 * select `cs`: without ping-pong the chip has it loaded for the next cache
 * read command; in ping-pong a transfer moves it, or has moved it, into the
 * buffers `data` and `spare` (their addresses), while the chip loads
 * `loaded` behind it (no page when the cache read has ended). A program
 * run's record names its last page. */
typedef struct hal_nand_run_s {
    u32 family; /* enum hal_nand_run_family; none: nothing in flight */
    u32 cs;
    u32 page;
    u32 loaded;
    const void* data;
    const void* spare;
    u8 kind;
    u8 ping_pong;
    u8 ahead; /* a call: it needs the chip still reading ahead (a cache read in ping-pong that goes on) */
    struct hal_nand_run_randomizer_s* randomizer; /* the run's selection, put back when it is fenced */
} hal_nand_run_t;

/* Each call of a run is bracketed by these. `inside`: the call's control
 * continues a run. -> 1 when the call continues the run in flight: a read
 * of the same family, kind, chip select and mode asking for the page the run
 * loaded or handed over for it, in the buffers it was moved into
 * (ping-pong); a program on the same chip select. It takes what the run has
 * in flight; call->loaded is then the page the chip loads behind it. -> 0
 * otherwise: the run in flight is fenced first
 * (hal_nand_cache_finish_pending_transfer, a read run's seeds put back) and
 * the call reads its own page afresh; a program failure held for the run's
 * next call is logged and dropped, it is no other page's. Only a read run
 * still running (a read pending, a cache read open) met by a first or
 * single page of its own family and kind is left to that page's start,
 * which reports it and puts it away. 2: a program call goes on with its run
 * that another transfer fenced (whatever runs came in between); it takes
 * the result the fence found. < 0: a read run's fence could not reset the
 * chip; the call returns it without a bus cycle of its own. */
int hal_nand_run_call_begin(u32 context, hal_nand_run_t* call, int inside, const char* who);
/* What the run has in flight after the call; null: nothing. */
void hal_nand_run_call_end(const hal_nand_run_t* in_flight);
/* A call refused before any bus cycle ends the run in flight as a failed
 * page does, without a bus cycle of its own: no call continues it, and the
 * next call, whichever it is, fences it (a program run's next call then
 * takes what the fence found). */
void hal_nand_run_call_refused(void);
/* A program run call that failed or was refused: the program it leaves in
 * flight (one left pending, or the array still programming a page of the
 * run) is waited for and its status read, unless the call's failure was the
 * chip's time-out; -> the first failure, the program's before the call's. */
int hal_nand_cache_program_call_failed(u32 context, u32 cs, u32 page, int ret);
/* Whether a program run is in flight: a program pending, or the array
 * still programming a page of a run. */
int hal_nand_cache_program_run_is_open(void);
/* The result of a program run's program that another transfer waited for,
 * for the run's next call; taking it clears it. */
int hal_nand_cache_take_interrupted_program_ret(void);

/* The randomizer a run selects at its first call and puts back after its
 * last. A run started again before it ended keeps what it put away first;
 * putting back a run that holds nothing does nothing. */
typedef struct hal_nand_run_randomizer_s {
    hal_nand_randomizer_save_t save;
    u8 held;
} hal_nand_run_randomizer_t;
void hal_nand_run_randomizer_select(hal_nand_run_randomizer_t* r);
void hal_nand_run_randomizer_unselect(hal_nand_run_randomizer_t* r);

/* A cache read kind the layer knows (0 to 2), else -22 with a message. */
int hal_nand_cache_check_kind(u8 kind);

/* The randomizer's seeds as captured at initialisation and the seed
 * generation bits the read run started with. */
void hal_nand_cache_save_seed_gen_ctrl(void);
void hal_nand_cache_restore_seeds(void);
/* Reset the chip (100 ms, quiet and short) and put the sequence state back
 * to idle as after a failed run: markers idle, state ended, reset flag set,
 * all-FF flag cleared. */
int hal_nand_cache_reset_sequence(u32 context, u32 cs);

/* ------------------------------------------------------------ operations */

/* One cache-read command, with or without transfer (kinds 0 to 2). */
int hal_nand_cache_read_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                      hal_nand_work_buf_t* spare, u8 control, u8 kind);
/* One plain read, left running in ping-pong ((control & 0x84) == 0x80). */
int hal_nand_async_read_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                      hal_nand_work_buf_t* spare, u8 control);
int hal_nand_async_read_desc_wait_complete(u32 cs);

/* One page of a cache-read run (kinds 1 and 2) or of a ping-pong run of
 * plain reads (kind 0), decoded. */
int hal_nand_ecc_cache_read_physical_page_base(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                               hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff,
                                               u8 control, hal_nand_work_buf_t* next_data,
                                               hal_nand_work_buf_t* next_spare, u32 next_page,
                                               u32 page_after_next, u8 kind);
int hal_nand_ecc_async_read_physical_page_base(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                               hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff,
                                               u8 control, hal_nand_work_buf_t* next_data,
                                               hal_nand_work_buf_t* next_spare, u32 next_page, u32 next_cs);
/* The read-retry loop over a run, and the randomizer around it (kind 0: the
 * page after next is the next page's chip select). */
int hal_nand_async_ecc_read_raw_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                              hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff,
                                              u8 quiet, u8 control, hal_nand_work_buf_t* next_data,
                                              hal_nand_work_buf_t* next_spare, u32 next_page,
                                              u32 page_after_next, u8 kind);
int hal_nand_async_ecc_read_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                          hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff,
                                          u8 control, hal_nand_work_buf_t* next_data,
                                          hal_nand_work_buf_t* next_spare, u32 next_page, u32 page_after_next,
                                          u8 kind);

/* Cache program (80h ... 15h, 10h for the last page), ECC and randomizer. */
int hal_nand_cache_write_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                       hal_nand_work_buf_t* spare, s8 control);
int hal_nand_async_write_desc_wait_complete(u32 cs);
int hal_nand_ecc_cache_write_raw_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                               hal_nand_work_buf_t* spare, u8 control);
int hal_nand_ecc_cache_write_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                           hal_nand_work_buf_t* spare, u8 control);
int hal_nand_ecc_cache_write_physical_page_ping_pong(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                                     hal_nand_work_buf_t* spare, u8 control);

/* A program whose wait timed out: the chip's status (kind 5) replaces the
 * time-out when it tells of an error; a good status keeps the time-out. */
int hal_nand_cache_program_timed_out(u32 context, u32 cs, u32 page);

/* Resets the chip of a run. A chip whose wait timed out may hang in a busy
 * period that never ends: only a reset brings it back, and it takes no
 * other command before. One reset may meet the hang itself: when it times
 * out and the status reads busy, a second follows; a chip that still reads
 * busy is reset before its next command (below). -> 0, or the failure of
 * the last reset. */
int hal_nand_cache_reset_chip(u32 context, u32 cs);

/* A chip select left hung (its resets failed, or its status read busy
 * after a program or erase timed out) is reset before it takes another
 * command: -> 0, or the failure of those resets. */
void hal_nand_cache_chip_left_hung(u32 cs);
int hal_nand_cache_bring_back(u32 context, u32 cs);

/* Reads the status until the chip is no longer busy (at most `polls` reads,
 * 1 us apart) and interprets it as `kind` (HAL_NAND_STATUS_*), without the
 * bits `foreign` (those of an operation that is not the caller's); `which`
 * numbers the messages (1 before a program, 2 after the last). */
int hal_nand_cache_poll_status(u32 context, u32 cs, u32 kind, u32 polls, u32 page, u8 control, int which,
                               u8 foreign);

/* The status bits a program's final status holds of the operation before
 * it: none of its own when no cache program of its run went before it
 * (a single page, a run's first, a page after its run was fenced). */
u8 hal_nand_cache_foreign_status_bits(void);

/* ------------------------------------------------------------ queries */

int hal_nand_is_cache_program_allow(u32 cs);
int hal_nand_is_cache_read_allow(u32 cs); /* the kind: 2, 1 or 0 */
int hal_nand_is_2p_program_allow(u32 cs);
/* The chip select's cache-program buffers: virtual addresses, 0 when none. */
void* hal_nand_get_cache_program_work_buf(u32 cs, u32* size);
void* hal_nand_get_cache_program_spare_work_buf(u32 cs);
int hal_nand_map_cache_program_work_buf(u32 cs);
int hal_nand_unmap_cache_program_work_buf(u32 cs);

#endif

/*
 * Converts NAND timings between header counts and register counts, reads and sets chip features,
 * and searches for the fastest DMA timings that work. The search walks tables of header-form
 * bytes, programs each through the conversions, checks it on a test block and stores the result in
 * register form in the native profiles. Feature commands share one routine that runs a single
 * descriptor through the command data buffer; wrappers add randomizer, write protection and
 * read-back handling. The page API at the end caches its register words at the first selection and
 * reprograms only when the selection changes.
 */
#include "hal_nand_timing.h"

#include "hal_nand.h"
#include "hal_nand_basic.h"
#include "hal_nand_bthdr.h"
#include "hal_nand_diag.h"
#include "hal_nand_page.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"
#include "hal_nand_test_block.h"
#include "hal_scua.h"

/* How long a feature command may keep the chip busy. */
#define HAL_NAND_FEATURE_TIMEOUT_MS 1000

/* ------------------------------------------------------------ conversions */

/* Timing fields count peripheral clock cycles; the header form is the count at
 * 149 MHz, the faster clocks need about twice as many. */
static int hal_nand_fast_rate(u32 rate) {
    return rate == 257 || rate == 297;
}

/* One field to register form at a fast clock. A header value whose double
 * does not fit the field would spill into the next field or wrap to a fast
 * timing: it takes the slowest value the field holds instead. */
static u32 hal_nand_field_to_register(u32 header, u32 field_max, const char* what) {
    /* For a nibble, 7 gives 15 and just fits, while 8 would give 17 and becomes 15. For a byte the
       last value that fits is 0x7F, giving 0xFF. */
    if (2 * header + 1 > field_max) {
        HAL_NAND_WARN("%s timing[0x%x] too slow for its field, [0x%x] used\n", what, header, field_max);
        return field_max;
    }
    /* A zero count is lifted to 2 instead of 1. The way back, (2 - 1) / 2, still gives 0, so
       header values that fit the field survive a round trip. */
    return header == 0 ? 2 : 2 * header + 1;
}

/* Converts a single byte-wide field for a rate the caller names. At 149 the value passes unchanged
   and unmasked, and so does it at an unknown rate, after a message. */
u32 hal_nand_convert_timing_to_register_value(u32 rate, u32 header_field) {
    if (rate == 149) return header_field;
    if (!hal_nand_fast_rate(rate)) {
        HAL_NAND_CRIT("nand timing to reg:not support other rate[%d]\n", rate);
        return header_field;
    }
    return hal_nand_field_to_register(header_field & 0xFF, 0xFF, "ac");
}

/* Each nibble f becomes 2f + 1 (a 1 becomes 2); 0xFF, no override, stays. */
static u32 hal_nand_dma_byte_to_register(u32 header_byte) {
    header_byte &= 0xFF;
    if (header_byte == HAL_NAND_DMA_TIMING_NO_OVERRIDE) return header_byte;
    /* The nibbles are converted apart so that neither can carry into the other: 0x34 becomes 0x79,
       from 4 to 9 and from 3 to 7. */
    return hal_nand_field_to_register(header_byte & 0xF, 0xF, "dma") |
           hal_nand_field_to_register(header_byte >> 4, 0xF, "dma") << 4;
}

/* Takes the rate from the running clock, so the same header byte can give different register
   values if the clock changes between calls. Store the result only for the clock it was made at. */
u32 hal_nand_convert_dma_timing_to_register_value(u32 header_byte) {
    u32 rate = hal_pll2_clk_rate_get();

    if (rate == 149) return header_byte;
    if (!hal_nand_fast_rate(rate)) {
        HAL_NAND_CRIT("nand dma_timing to reg:not support other rate[%d]\n", rate);
        return header_byte;
    }
    return hal_nand_dma_byte_to_register(header_byte);
}

/* The word holds two nibbles, the DMA byte in bits 8 to 15, then two whole bytes, and each is
   converted within its own width. At a fast clock 0x10103412 becomes 0x21217935. A DMA byte of
   0xFF stays as it is, so "no override" can still be recognized in the result. */
u32 hal_nand_convert_ac_timing_to_register_value(u32 header_word) {
    u32 rate = hal_pll2_clk_rate_get();

    if (rate == 149) return header_word;
    if (!hal_nand_fast_rate(rate)) {
        HAL_NAND_CRIT("nand ac_timing to reg:not support other rate[%d]\n", rate);
        return header_word;
    }
    return hal_nand_field_to_register(header_word & 0xF, 0xF, "ac") |
           hal_nand_field_to_register((header_word >> 4) & 0xF, 0xF, "ac") << 4 |
           hal_nand_dma_byte_to_register((header_word >> 8) & 0xFF) << 8 |
           hal_nand_field_to_register((header_word >> 16) & 0xFF, 0xFF, "ac") << 16 |
           hal_nand_field_to_register((header_word >> 24) & 0xFF, 0xFF, "ac") << 24;
}

/* The header direction: the count at 149 MHz, rounded down. */
static u32 hal_nand_field_to_header(u32 register_field) {
    /* The signed cast matters for 0: -1 / 2 truncates to 0, where unsigned arithmetic would give
       0xFF after the mask. Both 3 and 4 give 1. A value that was cut to the field's maximum does
       not come back: 15 gives 7, whatever larger count it stood for. */
    return (u32)(((s32)register_field - 1) / 2) & 0xFF;
}

u32 hal_nand_convert_timing_to_header_value(u32 rate, u32 register_field) {
    if (rate == 149) return register_field;
    if (!hal_nand_fast_rate(rate)) {
        HAL_NAND_CRIT("nand timing to header:not support other rate[%d]\n", rate);
        return register_field;
    }
    return hal_nand_field_to_header(register_field);
}

/* The reverse of the nibble conversion: 0x79 becomes 0x34. */
static u32 hal_nand_dma_byte_to_header(u32 register_byte) {
    return hal_nand_field_to_header(register_byte & 0xF) |
           hal_nand_field_to_header((register_byte >> 4) & 0xF) << 4;
}

u32 hal_nand_convert_dma_timing_to_header_value(u32 register_byte) {
    u32 rate = hal_pll2_clk_rate_get();

    if (rate == 149) return register_byte & 0xFF;
    if (!hal_nand_fast_rate(rate)) {
        HAL_NAND_CRIT("nand dma_timing to reg:not support other rate[%d]\n", rate);
        return register_byte;
    }
    return hal_nand_dma_byte_to_header(register_byte);
}

/* Splits the word into the same five fields as the register direction: 0x21217935 goes back to
   0x10103412. For an unknown rate the word is returned as given, but still printed. */
u32 hal_nand_convert_ac_timing_to_header_value(u32 register_word) {
    u32 rate = hal_pll2_clk_rate_get(), header;

    if (rate == 149) return register_word;
    if (!hal_nand_fast_rate(rate)) {
        HAL_NAND_CRIT("ac_timing to header:not support other rate[%d]\n", rate);
        header = register_word;
    } else {
        header = hal_nand_field_to_header(register_word & 0xF) |
                 hal_nand_field_to_header((register_word >> 4) & 0xF) << 4 |
                 hal_nand_dma_byte_to_header((register_word >> 8) & 0xFF) << 8 |
                 hal_nand_field_to_header((register_word >> 16) & 0xFF) << 16 |
                 hal_nand_field_to_header((register_word >> 24) & 0xFF) << 24;
    }
    printk("ac_timing to header:input[0x%08x]convert_ac_timing[0x%08x]\n", register_word, header);
    return header;
}

/* ------------------------------------------------------------ headers */

static u32 hal_nand_with_dma_byte(u32 word, u32 dma) {
    /* Replaces bits 8 to 15 and keeps the rest. The byte must already be in the same form, header
       or register, as the word it goes into, since nothing is converted here. */
    return (word & ~0xFF00u) | (dma & 0xFF) << 8;
}

/* Fills in the DMA timings of driver headers that carry the "no override" byte; a header with a
   timing of its own keeps it. The profiles hold register counts, so they are turned back into
   header form first. Read and write are decided separately for each listed chip select. */
int hal_nand_update_timing_to_header(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u32 i, dma;

    for (i = 0; i < c->native.number_of_supported_cs && i < HAL_NAND_MAX_CS; i++) {
        u32 cs = c->native.supported_cs[i] & 3;
        NandDriverHeader_st* h = &c->driver_header[cs].header;
        const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

        if (((h->boot.ACReadTiming >> 8) & 0xFF) == HAL_NAND_DMA_TIMING_NO_OVERRIDE) {
            dma = hal_nand_convert_dma_timing_to_header_value(p->read_dma_timing);
            h->boot.ACReadTiming = hal_nand_with_dma_byte(HAL_NAND_WRITE_AC_TIMING, dma);
            h->aux.read_dma_timing = (u8)dma;
            printk("update header read timing.[0x%08x][0x%02x]\n", h->boot.ACReadTiming, dma);
        }
        if (((h->boot.ACwriteTiming >> 8) & 0xFF) == HAL_NAND_DMA_TIMING_NO_OVERRIDE) {
            dma = hal_nand_convert_dma_timing_to_header_value(p->write_dma_timing);
            h->boot.ACwriteTiming = hal_nand_with_dma_byte(HAL_NAND_WRITE_AC_TIMING, dma);
            h->aux.write_dma_timing = (u8)dma;
            printk("update header write timing.[0x%08x][0x%02x]\n", h->boot.ACwriteTiming, dma);
        }
        /* Must come after both timing updates, because each of them changes the boot header and
           the auxiliary header, and a sum taken earlier would no longer match. */
        hal_nand_cal_header_checksum(&h->boot);
        hal_nand_cal_aux_header_checksum(&h->aux);
    }
    return 0;
}

/* ------------------------------------------------------------ ONFI timing modes */

/* The fastest mode is the last of an unbroken run of supported modes from
 * mode 1 up (ONFI bytes 129 and 130). */
int hal_nand_get_max_timing_mode(u8* mode) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u32 supported = (u32)c->onfi_page[129] | (u32)c->onfi_page[130] << 8;
    u8 m;

    *mode = 0;
    /* `*mode` is already 0 here, so a caller that ignores the failure sees the slowest mode. */
    if (!c->onfi_valid || !c->onfi_version) return HAL_NAND_ERR_FAIL;
    /* Bit n of the mask stands for mode n. A mask of 0x3F gives 5, while 0x2F gives 3, because the
       gap at mode 4 ends the run although mode 5 is set. With bit 1 clear the result is mode 0. */
    for (m = 0; m < 5 && (supported & (1u << (m + 1))); m++) {
    }
    *mode = m;
    return 0;
}

/* GET FEATURES and SET FEATURES: the command, the feature address, a wait,
 * then the four parameter bytes. The manual forms build it from the plain
 * one-command descriptor; the others from the feature templates, whose
 * feature address is replaced. */
#define HAL_NAND_FEATURE_ADDRESS \
    .address = HAL_NAND_STEP_ADDR_VALUE, .cycles = 1, .placement = HAL_NAND_ADDR_COLUMN, .wake = 1
/* The feature number is not in the table: hal_nand_run_feature_op supplies it as the operand's
   column, so one table serves the timing mode and the output strength alike. */
static const hal_nand_chain_step_t hal_nand_manual_get_feature_op[] = {
    {.template_desc = &command_super_one_code_with_address,
     .command_count = 1,
     .command_1 = HAL_NAND_CMD_GET_FEATURES,
     HAL_NAND_FEATURE_ADDRESS,
     .wait = HAL_NAND_STEP_SET,
     .data = HAL_NAND_STEP_DATA_IN},
};
static const hal_nand_chain_step_t hal_nand_manual_set_feature_op[] = {
    {.template_desc = &command_super_one_code_with_address,
     .command_count = 1,
     .command_1 = HAL_NAND_CMD_SET_FEATURES,
     HAL_NAND_FEATURE_ADDRESS,
     .wait = HAL_NAND_STEP_SET,
     .data = HAL_NAND_STEP_DATA_OUT},
};
static const hal_nand_chain_step_t hal_nand_super_get_feature_op[] = {
    {.template_desc = &command_super_get_timing_mode,
     HAL_NAND_FEATURE_ADDRESS,
     .data = HAL_NAND_STEP_DATA_IN},
};
static const hal_nand_chain_step_t hal_nand_super_set_feature_op[] = {
    {.template_desc = &command_super_set_timing_mode,
     HAL_NAND_FEATURE_ADDRESS,
     .data = HAL_NAND_STEP_DATA_OUT},
};

/* One feature operation: the four parameter bytes move through the command
 * data buffer, at the safe timing; the timing and the wait register before
 * are put back, also after a failed wait whose controller reset took the
 * safe ones for the settings to keep. */
static int hal_nand_run_feature_op(u32 context, u32 cs, const hal_nand_chain_step_t* op, u32 feature,
                                   u8* bytes, int to_chip) {
    /* The command data buffer is shared through the state record, so two feature operations must
       not run at the same time. */
    hal_nand_work_buf_t* buf = &p_hal_nand_control_data->cmd_data_buf;
    hal_nand_chain_operand_t operand = {.column = feature & 0xFF, .length = HAL_NAND_FEATURE_PARAM_BYTES};
    hal_nand_register_sequence_t save;
    int ret;

    if (!buf->vir_addr || buf->size < HAL_NAND_FEATURE_PARAM_BYTES) return HAL_NAND_ERR_FAIL;
    /* The buffer is filled before it is mapped, because the device owns it from then on. Clearing
       it for a read keeps bytes of an earlier command from being taken for the chip's answer. */
    if (to_chip)
        memcpy(buf->vir_addr, bytes, HAL_NAND_FEATURE_PARAM_BYTES);
    else
        memset(buf->vir_addr, 0, HAL_NAND_FEATURE_PARAM_BYTES);
    ret = hal_nand_map_work_buf(buf);
    if (ret) return ret;
    operand.bus_addr = buf->bus_addr;
    ret = hal_nand_chain_build(0, cs, op, 1, &operand, 1, NULL);
    /* Runs even when the descriptor could not be built, so that the end call below always has a
       matching begin. The checks on `ret` then skip the trigger and the wait. */
    hal_nand_register_sequence_begin(&save, 0);
    if (ret == 0) ret = hal_nand_desc_basic_trigger(context, 0);
    if (ret == 0) ret = hal_nand_desc_wait_complete(context, 0, HAL_NAND_FEATURE_TIMEOUT_MS, 0);
    hal_nand_register_sequence_end(&save);
    /* Unmapping comes before the copy, so the CPU reads the buffer only once the device has given
       it back. */
    hal_nand_unmap_work_buf(buf);
    /* Copied on failure too, so the bytes mean something only when the return is 0. */
    if (!to_chip) memcpy(bytes, buf->vir_addr, HAL_NAND_FEATURE_PARAM_BYTES);
    return ret;
}

static u32 hal_nand_feature_cs(u32 cs) {
    /* Chip selects 0 to 2 pass through and anything larger becomes 3, so a number outside the four
       never reaches the descriptor. */
    return cs > 2 ? 3 : cs;
}

/* Only the first of the four parameter bytes is handed back; the others are just printed. The
   randomizer is left as it is: callers that need it off use hal_nand_manual_get_timing_mode. */
int hal_nand_manual_get_timing_mode_base(u32 context, u32 cs, u8* value, u32 feature) {
    u8 bytes[HAL_NAND_FEATURE_PARAM_BYTES] = {0};
    int ret;

    cs = hal_nand_feature_cs(cs);
    ret = hal_nand_run_feature_op(context, cs, hal_nand_manual_get_feature_op, feature, bytes, 0);
    *value = bytes[0];
    printk("get timing mode ret[%d]mode[0x%02x][0x%02x][0x%02x][0x%02x]cs[%d]\n", ret, bytes[0], bytes[1],
           bytes[2], bytes[3], cs);
    return ret;
}

/* Sends the low byte of `value` as the first parameter and zeros for the other three. A return of
   0 means that the command completed, not that the chip took the value;
   hal_nand_set_feature_checked reads it back for that. */
int hal_nand_manual_set_timing_mode_base(u32 context, u32 cs, u32 value, u32 feature) {
    u8 bytes[HAL_NAND_FEATURE_PARAM_BYTES] = {(u8)value, 0, 0, 0};
    int ret;

    cs = hal_nand_feature_cs(cs);
    ret = hal_nand_run_feature_op(context, cs, hal_nand_manual_set_feature_op, feature, bytes, 1);
    printk("set timing mode ret[%d]mode[0x%02x]cs[%d]\n", ret, value & 0xFF, cs);
    return ret;
}

/* Expects a chip select already limited to 0 to 3, which its wrapper does. The controller's debug
   registers are dumped on success as well as on failure. */
static int hal_nand_super_get_base(u32 context, u32 cs, u8* value, u32 feature) {
    u8 bytes[HAL_NAND_FEATURE_PARAM_BYTES] = {0};
    int ret = hal_nand_run_feature_op(context, cs, hal_nand_super_get_feature_op, feature, bytes, 0);

    *value = bytes[0];
    hal_nand_dump_controller_debug_regs();
    printk("get timing mode ret[%d]mode[0x%02x]cs[%d]\n", ret, bytes[0], cs);
    return ret;
}

static int hal_nand_super_set_base(u32 context, u32 cs, u32 value, u32 feature) {
    u8 bytes[HAL_NAND_FEATURE_PARAM_BYTES] = {(u8)value, 0, 0, 0};

    printk("super set timing mode[%d]cs[%d]\n", value, cs);
    return hal_nand_run_feature_op(context, cs, hal_nand_super_set_feature_op, feature, bytes, 1);
}

/* Feature data are never scrambled: the randomizer is off around them. */
int hal_nand_manual_get_timing_mode(u32 context, u32 cs, u8* value, u32 feature) {
    hal_nand_randomizer_save_t save;
    int ret;

    /* The saved randomizer state is put back whatever the operation returned, because the result
       is kept in `ret` and not returned at once. The other three wrappers follow the same order. */
    hal_nand_randomizer_select(0, 0, 0, &save);
    ret = hal_nand_manual_get_timing_mode_base(context, cs, value, feature);
    hal_nand_randomizer_unselect(0, &save);
    return ret;
}

int hal_nand_manual_set_timing_mode(u32 context, u32 cs, u32 value, u32 feature) {
    hal_nand_randomizer_save_t save;
    int ret;

    hal_nand_randomizer_select(0, 0, 0, &save);
    ret = hal_nand_manual_set_timing_mode_base(context, cs, value, feature);
    hal_nand_randomizer_unselect(0, &save);
    return ret;
}

int hal_nand_super_get_timing_mode(u32 context, u32 cs, u8* value, u32 feature) {
    hal_nand_randomizer_save_t save;
    int ret;

    hal_nand_randomizer_select(0, 0, 0, &save);
    ret = hal_nand_super_get_base(context, hal_nand_feature_cs(cs), value, feature);
    hal_nand_randomizer_unselect(0, &save);
    return ret;
}

int hal_nand_super_set_timing_mode(u32 context, u32 cs, u32 value, u32 feature) {
    hal_nand_randomizer_save_t save;
    int ret;

    hal_nand_randomizer_select(0, 0, 0, &save);
    ret = hal_nand_super_set_base(context, hal_nand_feature_cs(cs), value, feature);
    hal_nand_randomizer_unselect(0, &save);
    return ret;
}

/* Set a feature, write protection lifted when on, and read it back. */
static int hal_nand_set_feature_checked(u32 context, u32 cs, u32 value, u32 feature, const char* what) {
    /* Protection is remembered, lifted for the set alone and put back before the result is looked
       at, so an error return cannot leave the chip unprotected. Reading back needs no lifting. */
    u32 protected = DrvNand_WP_Get();
    u8 got = 0;
    int ret;

    if (protected) DrvNand_WP_Disable();
    ret = hal_nand_manual_set_timing_mode(context, cs, value, feature);
    if (protected) DrvNand_WP_Enable();
    if (ret) return ret;
    ret = hal_nand_manual_get_timing_mode(context, cs, &got, feature);
    if (ret) return ret;
    /* A parameter is one byte on the chip, so only the low byte is compared: a value of 0x105 is
       matched by 0x05. */
    if (got != (value & 0xFF)) {
        printk("fail to set %s to [%d]. get[%d]\n", what, value, got);
        return HAL_NAND_ERR_FAIL;
    }
    printk("success to set %s to [%d]. get[%d]\n", what, value, got);
    return 0;
}

int hal_nand_get_timing_mode(u32 context, u32 cs, u8* mode) {
    return hal_nand_manual_get_timing_mode(context, cs, mode, HAL_NAND_FEATURE_TIMING_MODE);
}

int hal_nand_set_timing_mode(u32 context, u32 cs, u32 mode) {
    return hal_nand_set_feature_checked(context, cs, mode, HAL_NAND_FEATURE_TIMING_MODE, "timing");
}

int hal_nand_get_output_strength(u32 context, u32 cs, u8* strength) {
    int ret = hal_nand_manual_get_timing_mode(context, cs, strength, HAL_NAND_FEATURE_OUTPUT_STRENGTH);

    printk("strength_10[0x%02x]strength_80[0x%02x]\n", *strength, *strength);
    return ret;
}

int hal_nand_set_output_strength(u32 context, u32 cs, u32 strength) {
    return hal_nand_set_feature_checked(context, cs, strength, HAL_NAND_FEATURE_OUTPUT_STRENGTH, "strength");
}

/* ------------------------------------------------------------ ONFI speed-up */

/* Chips of timing mode 4 or 5 go to their fastest mode, unless both their DMA
 * timings are too slow for it: then mode 0. */
int hal_nand_adjust_Micron_nand_timing(void) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    const hal_nand_chip_profile_t* p;
    u32 cs, limit;
    u8 max;
    int ret = hal_nand_get_max_timing_mode(&max);

    printk("hal_nand_adjust_Micron_nand_timing. max_timing_mode[%d]ret[%d]\n", max, ret);
    /* Without valid ONFI data, or with a fastest mode below 4, the chip keeps its mode; that
       counts as success, since there is nothing to adjust. */
    if (ret || max < 4 || native->number_of_supported_cs == 0) return 0;
    cs = native->supported_cs[0] & 3;
    p = hal_nand_native_profile(cs);
    printk("k[%d]cs[%d]id[0x%02x][0x%02x][0x%02x][0x%02x]\n", 0, cs, p->id[0], p->id[1], p->id[2], p->id[3]);
    /* The profiles hold register counts, so the limit is converted too: at a fast clock 0x34
       becomes 0x79. Whole bytes are compared, so the high nibble weighs most: header 0x25, as
       0x5B, is under the limit, while 0x44, as 0x99, is over it. One timing within the limit is
       enough to keep the fast mode. */
    limit = hal_nand_convert_dma_timing_to_register_value(0x34);
    if (p->read_dma_timing > limit && p->write_dma_timing > limit) return hal_nand_set_timing_mode(0, cs, 0);
    return hal_nand_set_timing_mode(0, cs, max == 4 ? 4 : 5);
}

/* ------------------------------------------------------------ automatic search */

/* Header-form DMA timing bytes, fastest first. */
static const u8 hal_nand_read_dma_timing_set[] = {0x01, 0x02, 0x03, 0x12, 0x13, 0x23, 0x14,
                                                  0x24, 0x34, 0x25, 0x35, 0x44, 0x45, 0x55};
/* Ordered by the sum of the two nibbles and not by the byte's value, so 0x23 (sum 5) comes before
   0x24 (sum 6) and 0x14 after 0x22. The search stops at the first entry that works, so a new entry
   must go in at its place by speed. */
static const u8 hal_nand_write_dma_timing_set[] = {0x01, 0x02, 0x11, 0x03, 0x12, 0x13, 0x22, 0x23, 0x14,
                                                   0x24, 0x33, 0x34, 0x25, 0x35, 0x44, 0x45, 0x55};

/* Reads take the read wait (byte 0 of the wait register), writes the write
 * wait (byte 1). */
static void hal_nand_program_read_timing(u32 dma) {
    /* `dma` must be in header form, because the whole word is converted after the byte is put in.
       At a fast clock 0x12 reaches the register as 0x35. */
    hal_nand_set_ac_timing(
        hal_nand_convert_ac_timing_to_register_value(hal_nand_with_dma_byte(HAL_NAND_READ_AC_TIMING, dma)),
        2);
}

static void hal_nand_program_write_timing(u32 dma) {
    hal_nand_set_ac_timing(
        hal_nand_convert_ac_timing_to_register_value(hal_nand_with_dma_byte(HAL_NAND_WRITE_AC_TIMING, dma)),
        1);
}

/* A byte whose low field exceeds its high field by `gap` or more gets one
 * more cycle in the high field. */
static u8 hal_nand_with_margin(u8 dma, u32 gap) {
    u32 low = dma & 0xF, high = dma >> 4;

    /* With a gap of 2, 0x13 becomes 0x23 and 0x12 stays; with a gap of 1, 0x34 becomes 0x44 and
       0x44 stays. The test for 0xF keeps the addition from carrying out of the byte. */
    return low >= high + gap && high < 0xF ? (u8)(dma + 0x10) : dma;
}

/* Removes the pattern once a search is over. A failed erase is only logged, because the timing
   found does not depend on it. */
static void hal_nand_erase_test_block(const hal_nand_chip_profile_t* p, u32 block) {
    u32 protected = DrvNand_WP_Get();
    int ret;

    if (protected) DrvNand_WP_Disable();
    ret = hal_nand_erase_block(0, hal_nand_test_block_cs(p), block);
    if (protected) DrvNand_WP_Enable();
    if (ret) HAL_NAND_CRIT("%s:erase test block[%d] ret[%d]\n", __func__, block, ret);
}

/* Takes header-form bytes and stores register counts in the profile of each listed chip select,
   although the search measured only the first one. */
static void hal_nand_use_dma_timings(u8 read, u8 write) {
    hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    u32 i;

    for (i = 0; i < native->number_of_supported_cs && i < HAL_NAND_MAX_CS; i++) {
        hal_nand_chip_profile_t* p = hal_nand_native_profile(native->supported_cs[i]);

        p->read_dma_timing = (u16)hal_nand_convert_dma_timing_to_register_value(read);
        p->write_dma_timing = (u16)hal_nand_convert_dma_timing_to_register_value(write);
    }
}

/* The first entry of the table whose test block reads back; the last when
 * none does. A block that cannot be prepared gives -12001. */
static int hal_nand_find_read_timing(hal_nand_chip_profile_t* p, u8* found) {
    /* The pattern is written once, before the loop and at the timing the caller set, so a failed
       comparison below points to the read timing under test. */
    int block = hal_nand_test_rw_init(p);
    u32 i;

    if (block < 0) return block;
    for (i = 0; i < ARRAY_SIZE(hal_nand_read_dma_timing_set); i++) {
        *found = hal_nand_read_dma_timing_set[i];
        hal_nand_program_read_timing(*found);
        if (hal_nand_test_page_read(p, (u32)block) == 0) break;
    }
    hal_nand_erase_test_block(p, (u32)block);
    return 0;
}

/* Here the pattern has to be written again for each entry, since the write is what is being
   tested. `read` must be a read timing already known to work, or good writes would be rejected. As
   in the read search, the last entry stands when none passes, with 0 returned. */
static int hal_nand_find_write_timing(hal_nand_chip_profile_t* p, u8 read, u8* found) {
    int block = -1;
    u32 i;

    for (i = 0; i < ARRAY_SIZE(hal_nand_write_dma_timing_set); i++) {
        *found = hal_nand_write_dma_timing_set[i];
        hal_nand_program_write_timing(*found);
        block = hal_nand_test_rw_init(p);
        if (block < 0) return block;
        /* The write timing is replaced before the check, so that the pages are read back at the
           known read timing. */
        hal_nand_program_read_timing(read);
        if (hal_nand_test_page_read(p, (u32)block) == 0) break;
    }
    hal_nand_erase_test_block(p, (u32)block);
    return 0;
}

int hal_nand_auto_set_ac_timing(void) {
    hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    hal_nand_chip_profile_t* p;
    u8 read = 0, write = 0;
    int ret;

    if (native->number_of_supported_cs == 0) return HAL_NAND_ERR_FAIL;
    p = hal_nand_native_profile(native->supported_cs[0]);
    /* An earlier search left its result in this profile, margins included, so it is applied again
       without erasing or writing a block. */
    if (p->auto_timing_found) {
        hal_nand_program_read_timing(p->auto_timing_read);
        hal_nand_program_write_timing(p->auto_timing_write);
        hal_nand_use_dma_timings(p->auto_timing_read, p->auto_timing_write);
        hal_nand_adjust_Micron_nand_timing();
        return 0;
    }
    printk("start auto find AC timing for read\n");
    /* The read search writes its pattern at this timing, so it has to be the safe one: a badly
       written block would make each read timing look wrong. */
    hal_nand_set_ac_timing(hal_nand_convert_ac_timing_to_register_value(HAL_NAND_SAFE_AC_TIMING), 3);
    ret = hal_nand_find_read_timing(p, &read);
    if (ret == 0) {
        printk("end auto find AC timing for read[0x%02x]\n", read);
        /* The margin is added before the write search, so the writes are judged at the read timing
           that will really be used. */
        read = hal_nand_with_margin(read, 2);
        hal_nand_program_read_timing(read);
        printk("start auto find AC timing for write\n");
        ret = hal_nand_find_write_timing(p, read, &write);
    }
    if (ret) {
        /* No block to test on: the chip keeps the safe timing and its profile's. */
        HAL_NAND_CRIT("%s:no test block, ret[%d]\n", __func__, ret);
        hal_nand_set_ac_timing(hal_nand_convert_ac_timing_to_register_value(HAL_NAND_SAFE_AC_TIMING), 3);
        return ret;
    }
    printk("end auto find AC timing for write[0x%02x]\n", write);
    write = hal_nand_with_margin(write, 1);
    hal_nand_program_write_timing(write);
    hal_nand_use_dma_timings(read, write);
    printk("hal_nand_auto_set_ac_timing:read[0x%02x]write[0x%02x]\n", read, write);
    /* The result is not looked at: a chip that refuses the mode change does not undo the timings
       found. */
    hal_nand_adjust_Micron_nand_timing();
    p->auto_timing_read = read;
    p->auto_timing_write = write;
    /* Set only after a complete search, so a search that failed is run again on the next call. */
    p->auto_timing_found = 1;
    return 0;
}

/* ------------------------------------------------------------ page API */

/* Computed on the first selection, for the module's lifetime. */
static struct {
    /* Once set, the words below stay fixed, so later changes to the profile's DMA timings do not
       reach the page API. */
    u8 computed;
    u32 selection; /* the last one programmed, 0 for none */
    u32 safe, write, read;
} nand_ac_timing_cache;

/* Already a register count: it goes into bits 16 to 23 after the conversion and is not scaled with
   the clock. */
#define NAND_READ_WAIT 0x02u

void Nand_Set_AC_Timing(u32 selection) {
    const hal_nand_chip_profile_t* p = p_operation_nand_cs_feature;

    /* The register is left alone when the selection is unchanged, so code that changes the timing
       in between must call Nand_Reset_AC_Timing. Before the chip's profile is set nothing is
       recorded, and a later call can still program it. */
    if (selection == nand_ac_timing_cache.selection || !p) return;
    if (!nand_ac_timing_cache.computed) {
        u32 safe = hal_nand_convert_ac_timing_to_register_value(HAL_NAND_SAFE_AC_TIMING);

        nand_ac_timing_cache.safe = safe;
        nand_ac_timing_cache.write = hal_nand_with_dma_byte(safe, p->write_dma_timing);
        /* The profile's DMA timing is already a register count and goes straight into the
           converted word. If the safe word were 0x21211135 and the timing 0x79, the read word
           would be 0x21027935. */
        nand_ac_timing_cache.read =
            (hal_nand_with_dma_byte(safe, p->read_dma_timing) & ~0xFF0000u) | NAND_READ_WAIT << 16;
        nand_ac_timing_cache.computed = 1;
    }
    /* Writes take the write wait (mode 1), reads the read wait (mode 2). */
    if (selection == NAND_AC_TIMING_WRITE)
        hal_nand_set_ac_timing(nand_ac_timing_cache.write, 1);
    else
        hal_nand_set_ac_timing(nand_ac_timing_cache.read, 2);
    /* Any selection other than the write one was programmed as a read, but it is remembered by its
       own number. */
    nand_ac_timing_cache.selection = selection;
}

/* Forgets the last selection, so the next Nand_Set_AC_Timing with a nonzero selection programs the
   register again. The register itself and the computed words are not changed. */
void Nand_Reset_AC_Timing(void) {
    nand_ac_timing_cache.selection = 0;
    printk("ac timing in register[0x%08x]\n", hal_readl(reg_nand_AC_TIMING));
}
EXPORT_SYMBOL(Nand_Reset_AC_Timing);

/* Hands the timing back unchanged, with no conversion for the clock. */
u32 nandAdjustDmaTiming(u32 timing) {
    return timing;
}
EXPORT_SYMBOL(nandAdjustDmaTiming);

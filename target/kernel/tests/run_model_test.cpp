// Seeded random sequences of run calls against a model of the flash.
//
// Every family of runs takes part, one after another and in between each
// other: one-plane asynchronous and cache reads (kinds 0 to 2, ping-pong or
// not), pair reads, the page API's asynchronous, cache and plain reads, cache
// and ping-pong programs of pages and of pairs, single programs and erases.
// Most calls are those of well-formed runs; the others continue with another
// page, continue with nothing open, pass the other buffers or none, name a
// page beyond the chip, an unknown kind or another control. The randomizer is
// on or off for a whole sequence; the chip hangs in a busy period, holds its
// ready line low past a wait, fails programs and erases now and then.
//
// The model holds what every page of a few blocks must read: erased, the data
// last programmed by a call that returned 0, or unknown (a program that failed
// or was refused, until the block is erased). After every call:
// - a read that returned 0 holds its own page's bytes (data and software
//   bytes) in the buffers the caller gave for that page;
// - a program that the chip failed is reported (a nonzero return) by its own
//   call when that call waits for its page, else by the next call of its run
//   that checks the page before it, or by any next call of its run once
//   another transfer fenced the run; a run left before its end (a run's
//   first page, a single program or an erase comes instead) owes nothing:
//   those failures are counted apart;
// - a program or erase call that returned nonzero did not write its page;
// - an erase that the chip failed returned nonzero;
// - a plain single read of a good page with no fault injected returns 0;
// - no DMA fault of the kernel stand-in, no protocol fault of the chip;
// - a call that returned 0 left the chip ready or a transfer of its run
//   pending (a failed call may leave it hanging: the next command finds it
//   reset first).
// At the end every good page reads back plainly with 0 and its bytes.
//
// The CI form runs a few fixed seeds of one and two planes, with the chip
// sound and with its faults. The long form:
//   VELLARD_RUN_SEEDS=first:count   seeds first .. first+count-1
//   VELLARD_RUN_SEED=n              seed n alone (reproduces a failure)
//   VELLARD_RUN_CALLS=n             calls per seed
//   VELLARD_RUN_CHANGES=percent     calls changed from the well-formed ones
//   VELLARD_RUN_FAULTS=0|1          chip faults injected or not
//   VELLARD_RUN_SHRINK=1            the first violation of each kind shrunk to the
//                                   fewest calls that still meet it, and printed
//   VELLARD_RUN_TRACE=1             every call printed as it returns
//   VELLARD_RUN_BUS=1               with the trace, the bus cycles of every call
//   VELLARD_RUN_EXAMPLES=n          calls shown for the first n violations of a kind
// e.g. VELLARD_RUN_SEEDS=1000:500 vellard_run_model_tests
// --gtest_filter='*WithChipFaultsOnOnePlane'.
// A failure names its seed and the calls that led to it; the summary line
// gives the calls run, the violations found and the failures of program runs
// left before their end (counted, not violations).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cache_fixture.h"

extern "C" {
#include "hal_nand.h"
#include "hal_nand_profile.h"
}

namespace {

constexpr u32 kNone = HAL_NAND_NO_PAGE;
constexpr std::uint64_t kMs = 1000000;

// ------------------------------------------------------------ plan

struct Plan {
    std::uint32_t first_seed, seeds, calls;
};

std::uint32_t env_number(const char* name, std::uint32_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? (std::uint32_t)std::strtoul(v, nullptr, 0) : fallback;
}

// The seeds and calls of a run: the CI form's unless the environment asks
// for others.
Plan plan(std::uint32_t first_seed, std::uint32_t seeds, std::uint32_t calls) {
    Plan p{first_seed, seeds, env_number("VELLARD_RUN_CALLS", calls)};
    if (const char* many = std::getenv("VELLARD_RUN_SEEDS")) {
        char* end = nullptr;
        p.first_seed = (std::uint32_t)std::strtoul(many, &end, 0);
        p.seeds = end && *end == ':' ? (std::uint32_t)std::strtoul(end + 1, nullptr, 0) : 1;
    }
    if (std::getenv("VELLARD_RUN_SEED")) {
        p.first_seed = env_number("VELLARD_RUN_SEED", 0);
        p.seeds = 1;
    }
    return p;
}

#ifdef VELLARD_RUN_MODEL_SHORT
constexpr std::uint32_t kCiSeeds = 1, kCiCalls = 60;
#else
constexpr std::uint32_t kCiSeeds = 3, kCiCalls = 250;
#endif

// ------------------------------------------------------------ calls

enum class Op {
    kRead,       // one-plane asynchronous ECC read (kinds 0 to 2)
    kPairRead,   // pair read run
    kApiAsync,   // Nand_ReadPhyPageAsync
    kApiCache,   // Nand_CacheReadPhyPage
    kPlain,      // one-plane ECC read of a page
    kPairPlain,  // single pair read
    kApiPlain,   // Nand_ReadPhyPage
    kProgram,    // one-plane ECC cache program (pp: the ping-pong entry)
    kPairProgram,
    kWrite,  // one-plane ECC program of a page
    kPairWrite,
    kErase,  // one-plane erase
    kPairErase,
};

const char* name_of(Op op) {
    static const char* names[] = {"read",       "pair-read", "api-async", "api-cache",    "plain",
                                  "pair-plain", "api-plain", "program",   "pair-program", "write",
                                  "pair-write", "erase",     "pair-erase"};
    return names[(int)op];
}

bool is_read(Op op) {
    return op <= Op::kApiPlain;
}
bool is_pair(Op op) {
    return op == Op::kPairRead || op == Op::kPairPlain || op == Op::kPairProgram || op == Op::kPairWrite ||
           op == Op::kPairErase;
}

struct Call {
    Op op;
    u32 page = 0;  // page, pair page, global page or block
    u8 control = 0;
    u32 next = kNone, after = kNone;
    u8 kind = 0;
    int cur = 0, nxt = 1;  // buffer sets; -1: no record
    bool null_data = false, null_spare = false;
    bool ping_pong_entry = false;
    bool refused = false;  // refused before any bus cycle by construction
    // Chip faults for this call: the busy period (from the call's start)
    // that hangs or whose ready line is late, pages whose program fails, a
    // block whose erase fails.
    unsigned hang_at = 0, late_at = 0;
    std::vector<u32> failing_pages;
    u32 failing_block = kNone;
    std::string injected;
    int ret = 0;
};

std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%02x", v);
    return b;
}

std::string describe(const Call& k) {
    std::string s = name_of(k.op);
    if (k.ping_pong_entry) s += "(ping-pong entry)";
    s += " " + std::to_string(k.page);
    if (k.op != Op::kPlain && k.op != Op::kPairPlain && k.op != Op::kApiPlain && k.op != Op::kWrite &&
        k.op != Op::kPairWrite && k.op != Op::kErase && k.op != Op::kPairErase)
        s += " c=" + hex(k.control);
    if (is_read(k.op) && k.op != Op::kPlain && k.op != Op::kPairPlain && k.op != Op::kApiPlain) {
        s += " next=" + (k.next == kNone ? std::string("none") : std::to_string(k.next));
        s += " after=" + (k.after == kNone ? std::string("none") : std::to_string(k.after));
        s += " kind=" + std::to_string(k.kind) + " buf=" + std::to_string(k.cur) +
             " next_buf=" + (k.nxt < 0 ? std::string("null") : std::to_string(k.nxt));
    } else if (k.op != Op::kErase && k.op != Op::kPairErase) {
        s += " buf=" + std::to_string(k.cur);
    }
    if (k.null_data) s += " data=null";
    if (k.null_spare) s += " spare=null";
    if (!k.injected.empty()) s += " [" + k.injected + "]";
    return s + " -> " + std::to_string(k.ret);
}

// ------------------------------------------------------------ fixture

class RunModel : public CacheRun {
protected:
    static constexpr u32 kFirstBlock = 20, kBlocks = 4;  // pair blocks 10 and 11 in two planes
    static constexpr u32 kUsable = 10;                   // pages of a block that runs program
    static constexpr u32 kSets = 3;                      // buffer sets the reads share

    struct Violation {
        std::string kind;
        std::vector<std::string> examples;
        std::uint64_t count = 0;
    };

    // ---- set-up

    // `cells`: the flash an earlier layer left, read again by a fresh one.
    void bring_up(u32 planes, bool randomized, std::shared_ptr<simnand::ChipCells> cells = nullptr) {
        if (fresh_needed_) {
            reboot();
            bufs_.clear();  // they went with the old image
            bring_up_basics();
            ASSERT_EQ(CALL(hal_bch_init)(), 0);
        }
        fresh_needed_ = true;
        planes_ = planes;
        chip_ = &s.soc().attach_chip(0, simnand::known_id_preset("K9GBG08U0A"), cells);
        ASSERT_EQ(fill_by_id(), 1);
        if (planes == 1) {
            p().special_features_execute &= ~HAL_NAND_2P_FEATURES;
            CALL(hal_nand_assign_ecc_rw_callback_suite)(0);
        }
        randomizer(randomized);
        CALL(hal_nand_assign_operation_feature)();
        c->ref_count = 1;  // the page API's user, as hal_nand_init counts it
        CALL(Nand_init_hal_link)();
        bind();
        ppb_ = p().page_per_block;
        sw_bytes_ = chunks() * mode().max_software_byte_number;
        api_pages_ = c->operation.profile[0].total_block * c->operation.profile[0].page_per_block;
        for (u32 i = 0; i < kSets; ++i) sets_[i] = page_bufs(2);
        for (u32 i = 0; i < 2; ++i) writes_[i] = page_bufs(2);
        spare1_ = *s.var<hal_nand_work_buf_t*>("nand_spare1_buf");
        spare2_ = *s.var<hal_nand_work_buf_t*>("nand_spare2_buf");
        s.clear_log();
        s.soc().faults.clear();
        if (cells) return;
        model_.clear();
        for (u32 b = 0; b < kBlocks; ++b) wp_[b] = 0;
        for (u32 b = 0; b < kBlocks; ++b) ASSERT_EQ(f_.erase(0, 0, kFirstBlock + b), 0);
        s.clear_log();
        s.soc().faults.clear();
    }
    void randomizer(bool on) {
        if (on)
            p().special_features_execute |= HAL_NAND_EXEC_RANDOMIZER;
        else
            p().special_features_execute &= ~HAL_NAND_EXEC_RANDOMIZER;
    }

    // The entries, looked up once per image.
    struct Entries {
        decltype(&hal_nand_async_ecc_read_physical_page) read, pair_read;
        decltype(&hal_nand_ecc_read_physical_page) plain, pair_plain;
        decltype(&hal_nand_ecc_cache_write_physical_page) program, program_pp, pair_program, pair_program_pp;
        decltype(&hal_nand_ecc_write_physical_page) write, pair_write;
        decltype(&hal_nand_erase_block) erase, pair_erase;
        decltype(&Nand_ReadPhyPageAsync) api_async;
        decltype(&Nand_CacheReadPhyPage) api_cache;
        decltype(&Nand_ReadPhyPage) api_plain;
        decltype(&hal_nand_reset_nand) reset;
        decltype(&hal_nand_cache_read_is_pending) read_pending;
        decltype(&hal_nand_cache_program_is_pending) program_pending;
    } f_{};
    void bind() {
        f_.read = CALL(hal_nand_async_ecc_read_physical_page);
        f_.pair_read = CALL(hal_nand_2p_async_ecc_read_physical_page);
        f_.plain = CALL(hal_nand_ecc_read_physical_page);
        f_.pair_plain = CALL(hal_nand_2p_ecc_read_physical_page);
        f_.program = CALL(hal_nand_ecc_cache_write_physical_page);
        f_.program_pp = CALL(hal_nand_ecc_cache_write_physical_page_ping_pong);
        f_.pair_program = CALL(hal_nand_2p_ecc_cache_write_physical_page);
        f_.pair_program_pp = CALL(hal_nand_2p_ecc_cache_write_physical_page_ping_pong);
        f_.write = CALL(hal_nand_ecc_write_physical_page);
        f_.pair_write = CALL(hal_nand_2p_ecc_write_physical_page);
        f_.erase = CALL(hal_nand_erase_block);
        f_.pair_erase = CALL(hal_nand_2p_erase_block);
        f_.api_async = CALL(Nand_ReadPhyPageAsync);
        f_.api_cache = CALL(Nand_CacheReadPhyPage);
        f_.api_plain = CALL(Nand_ReadPhyPage);
        f_.reset = CALL(hal_nand_reset_nand);
        f_.read_pending = CALL(hal_nand_cache_read_is_pending);
        f_.program_pending = CALL(hal_nand_cache_program_is_pending);
    }

    // ---- model

    // What a physical page must read: nothing when unknown.
    struct Stored {
        bool known = true;
        Bytes data, software;  // empty: erased
    };
    std::map<u32, Stored> model_;  // absent: erased
    u32 wp_[kBlocks];              // first page of a block that may still be programmed

    u32 block_index(u32 page) { return page / ppb_ - kFirstBlock; }
    bool in_region(u32 page) { return page / ppb_ >= kFirstBlock && page / ppb_ < kFirstBlock + kBlocks; }
    // The pages of a pair page; the region's pair blocks are 10 and 11.
    std::pair<u32, u32> planes_of(u32 pair_page) {
        const u32 pb = pair_page / ppb_, o = pair_page % ppb_;
        return {2 * pb * ppb_ + o, (2 * pb + 1) * ppb_ + o};
    }
    // A page's bytes as a read gives them: data, then software bytes.
    std::optional<Bytes> expected_page(u32 page) {
        auto it = model_.find(page);
        if (it == model_.end() || (it->second.known && it->second.data.empty()))
            return Bytes(page_bytes() + sw_bytes_, 0xFF);
        if (!it->second.known) return std::nullopt;
        Bytes out = it->second.data;
        out.insert(out.end(), it->second.software.begin(), it->second.software.end());
        return out;
    }
    // A pair's: both planes' data, then plane 0's software bytes.
    std::optional<Bytes> expected_pair(u32 pair_page) {
        auto [p0, p1] = planes_of(pair_page);
        std::optional<Bytes> a = expected_page(p0), b = expected_page(p1);
        if (!a || !b) return std::nullopt;
        Bytes out(a->begin(), a->begin() + page_bytes());
        out.insert(out.end(), b->begin(), b->begin() + page_bytes());
        out.insert(out.end(), a->begin() + page_bytes(), a->end());
        return out;
    }
    // The page a read call reads, in the caller's numbering.
    std::optional<Bytes> expected_of(const Call& k) {
        const bool pair =
            is_pair(k.op) ||
            ((k.op == Op::kApiAsync || k.op == Op::kApiCache || k.op == Op::kApiPlain) && planes_ == 2);
        return pair ? expected_pair(k.page) : expected_page(k.page);
    }
    bool good(u32 page) { return expected_page(page).has_value(); }
    void set_page(u32 page, std::optional<Stored> v) {
        if (!in_region(page)) return;
        if (v)
            model_[page] = *v;
        else
            model_[page] = Stored{false, {}, {}};
        u32& wp = wp_[block_index(page)];
        wp = std::max(wp, page % ppb_ + 1);
    }
    void erased(u32 block) {
        for (u32 o = 0; o < ppb_; ++o) model_.erase(block * ppb_ + o);
        wp_[block - kFirstBlock] = 0;
        for (u32 o = 0; o < ppb_; ++o) chip().knobs.program_fail_rows.erase(row(block * ppb_ + o));
    }
    void lost(u32 block) {  // an erase that failed: nothing known until the next erase
        for (u32 o = 0; o < ppb_; ++o) model_[block * ppb_ + o] = Stored{false, {}, {}};
        wp_[block - kFirstBlock] = kUsable;
    }

    // ---- run cursors

    struct Cursor {
        bool open = false;
        u32 page = 0, i = 0, len = 0;
        u8 kind = 0;
        bool pp = false, pp_entry = false, api_cache = false;
        int set = 0;
    };
    enum Family { kReads, kPairReads, kApiReads, kPrograms, kPairPrograms, kFamilies };
    Cursor cursors_[kFamilies];

    std::uint32_t rnd(std::uint32_t n) { return n ? rng_() % n : 0; }
    bool chance(std::uint32_t percent) { return rnd(100) < percent; }

    // A page to read: in the region (a few pages past those programmed), in
    // the caller's numbering.
    u32 read_page(bool pair) {
        if (pair) return (kFirstBlock / 2 + rnd(kBlocks / 2)) * ppb_ + rnd(kUsable + 2);
        return (kFirstBlock + rnd(kBlocks)) * ppb_ + rnd(kUsable + 2);
    }
    u32 beyond(bool pair, bool api) {
        if (api) return api_pages_ + rnd(3);
        const u32 pages = p().total_block * ppb_;
        return (pair ? pages / 2 : pages) + rnd(3);
    }
    // The next page a program may take: a block's write point; kNone when
    // every block is full.
    u32 program_page(bool pair) {
        const u32 start = rnd(kBlocks);
        for (u32 n = 0; n < kBlocks; ++n) {
            const u32 b = (start + n) % kBlocks;
            if (pair) {
                const u32 pb = (kFirstBlock + (b & ~1u)) / 2, first = b & ~1u;
                const u32 o = std::max(wp_[first], wp_[first + 1]);
                if (o < kUsable) return pb * ppb_ + o;
            } else if (wp_[b] < kUsable) {
                return (kFirstBlock + b) * ppb_ + wp_[b];
            }
        }
        return kNone;
    }
    bool pair_writable(u32 pair_page) {
        auto [p0, p1] = planes_of(pair_page);
        return pair_page % ppb_ < kUsable && wp_[block_index(p0)] <= p0 % ppb_ &&
               wp_[block_index(p1)] <= p1 % ppb_;
    }
    bool writable(u32 page) { return page % ppb_ < kUsable && wp_[block_index(page)] <= page % ppb_; }

    static constexpr u8 kControls[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x06, 0x0C, 0x80,
                                       0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x8C, 0x8D};
    u8 any_control() { return chance(80) ? kControls[rnd(sizeof kControls)] : (u8)rnd(256); }

    // The call of a read cursor, well formed, then now and then changed.
    Call read_call(Family fam) {
        Cursor& k = cursors_[fam];
        const bool pair = fam == kPairReads || (fam == kApiReads && planes_ == 2);
        if (!k.open || chance(mix_.changes ? 8 : 0)) {
            k = Cursor{};
            k.open = true;
            k.page = read_page(pair);
            k.len = 1 + rnd(5);
            k.api_cache = fam != kApiReads || chance(70);
            k.kind = k.api_cache ? (u8)rnd(3) : 0;
            k.pp = k.kind == 0 ? chance(80) : chance(50);
            k.set = (int)rnd(kSets);
        }
        Call call{};
        call.op = fam == kReads       ? Op::kRead
                  : fam == kPairReads ? Op::kPairRead
                  : k.api_cache       ? Op::kApiCache
                                      : Op::kApiAsync;
        const u32 i = k.i;
        const bool last = i + 1 == k.len, api = fam == kApiReads;
        const u8 pp = k.pp ? 0x80 : 0x00, middle = api ? 0x02 : 0x01;
        call.page = k.page + i;
        call.control = k.len == 1 ? (u8)(pp | 0x04) : i == 0 ? pp : (u8)(pp | (last ? 0x0C : middle));
        if (api && k.pp) call.control |= (u8)(i & 1);
        call.next = last ? kNone : call.page + 1;
        call.after = k.kind == 0 && !api ? 0 : i + 2 < k.len ? call.page + 2 : kNone;
        call.kind = k.kind;
        const int a = k.set, b = (k.set + 1) % (int)kSets;
        call.cur = k.pp && (i & 1) ? b : a;
        call.nxt = call.cur == a ? b : a;
        if (last) call.nxt = -1;
        if (chance(mix_.changes)) change_read(call, pair, api);
        if (++k.i >= k.len || (call.control & 0x04)) k.open = false;
        return call;
    }
    void change_read(Call& call, bool pair, bool api) {
        switch (rnd(9)) {
            case 0:  // continues with another page
                call.page = read_page(pair);
                break;
            case 1:
                call.control = any_control();
                break;
            case 2:  // names another next page, or none
                call.next = chance(30) ? kNone : read_page(pair);
                call.after = call.kind == 0 && !api ? 0 : chance(30) ? kNone : read_page(pair);
                break;
            case 3:  // other buffers
                // Never the same set for both pages: a caller's own mistake.
                call.cur = (int)rnd(kSets);
                call.nxt = chance(20) ? -1 : (call.cur + 1 + (int)rnd(kSets - 1)) % (int)kSets;
                break;
            case 4:  // no record
                if (api) {
                    call.nxt = -1;
                    break;
                }
                if (chance(50))
                    call.nxt = -1;
                else if (chance(50))
                    call.null_data = call.refused = true;
                else
                    call.null_spare = call.refused = true;
                break;
            case 5:  // an unknown kind, or another known one
                call.kind = chance(50) ? (u8)(3 + rnd(253)) : (u8)rnd(3);
                if (call.kind > 2) call.refused = !(api && call.op == Op::kApiAsync);
                if (call.op == Op::kApiAsync) call.kind = 0;
                break;
            case 6:  // a page beyond every chip select
                call.page = beyond(pair, api);
                call.refused = true;
                break;
            case 7:  // ping-pong started or dropped half-way
                call.control ^= 0x80;
                break;
            case 8:  // the page API's chip reset before the read
                if (api) call.control |= 0x40;
                break;
        }
    }

    // The call of a program cursor; nothing when no page is left.
    std::optional<Call> program_call(Family fam) {
        Cursor& k = cursors_[fam];
        const bool pair = fam == kPairPrograms;
        Call call{};
        call.op = pair ? Op::kPairProgram : Op::kProgram;
        const u32 continued = k.open ? k.page + k.i : kNone;
        if (!k.open || chance(mix_.changes ? 8 : 0) ||
            !(pair ? pair_writable(continued) : writable(continued))) {
            const u32 page = program_page(pair);
            if (page == kNone) return std::nullopt;
            k = Cursor{};
            k.open = true;
            k.page = page;
            k.len = std::min<u32>(1 + rnd(5), kUsable - page % ppb_);
            k.pp_entry = chance(50);
            k.pp = k.pp_entry ? chance(85) : chance(30);
        }
        const u32 i = k.i;
        const bool last = i + 1 == k.len;
        const u8 pp = k.pp ? 0x80 : 0x00;
        call.ping_pong_entry = k.pp_entry;
        call.page = k.page + i;
        call.control = k.len == 1 ? (u8)(pp | 0x04) : i == 0 ? pp : (u8)(pp | (last ? 0x06 : 0x02));
        if (chance(mix_.changes * 4 / 5)) {
            switch (rnd(4)) {
                case 0: {  // continues with another page that may be programmed
                    const u32 other = program_page(pair);
                    if (other != kNone) call.page = other;
                    break;
                }
                case 1:
                    call.control = any_control();
                    break;
                case 2:
                    if (chance(50))
                        call.null_data = true;
                    else
                        call.null_spare = true;
                    break;
                case 3:
                    call.page = beyond(pair, false);
                    break;
            }
        }
        if (++k.i >= k.len || (call.control & 0x04)) k.open = false;
        return call;
    }

    // A call outside the runs: a single read, program or erase.
    std::optional<Call> single_call() {
        Call call{};
        const bool two = planes_ == 2;
        const std::vector<Op> ops =
            two ? std::vector<Op>{Op::kPlain,     Op::kPairPlain, Op::kApiPlain, Op::kWrite,
                                  Op::kPairWrite, Op::kErase,     Op::kPairErase}
                : std::vector<Op>{Op::kPlain, Op::kApiPlain, Op::kWrite, Op::kErase};
        call.op = ops[rnd((u32)ops.size())];
        call.cur = (int)rnd(kSets);
        switch (call.op) {
            case Op::kPlain:
                call.page = read_page(false);
                break;
            case Op::kPairPlain:
                call.page = read_page(true);
                break;
            case Op::kApiPlain:
                call.page = chance(10) ? beyond(two, true) : read_page(two);
                call.refused = call.page >= api_pages_;
                break;
            case Op::kWrite:
            case Op::kPairWrite:
                call.page = program_page(call.op == Op::kPairWrite);
                if (call.page == kNone) return std::nullopt;
                break;
            case Op::kErase:
                call.page = kFirstBlock + rnd(kBlocks);
                break;
            case Op::kPairErase:
                call.page = kFirstBlock / 2 + rnd(kBlocks / 2);
                break;
            default:
                break;
        }
        return call;
    }

    Call next_call() {
        // Well-formed sequences end a run before anything else starts.
        if (!mix_.changes && cursors_[last_family_].open) {
            if (last_family_ != kPrograms && last_family_ != kPairPrograms) return read_call(last_family_);
            if (auto call = program_call(last_family_)) return *call;
        }
        for (;;) {
            if (chance(12)) {
                if (auto call = single_call()) return *call;
                continue;
            }
            std::vector<Family> fams = {kReads, kApiReads, kPrograms};
            if (planes_ == 2) fams.insert(fams.end(), {kPairReads, kPairPrograms});
            // The run of the last call goes on more often than not.
            const Family fam = chance(60) ? last_family_ : fams[rnd((u32)fams.size())];
            if (planes_ == 1 && (fam == kPairReads || fam == kPairPrograms)) continue;
            last_family_ = fam;
            if (fam == kPrograms || fam == kPairPrograms) {
                if (auto call = program_call(fam)) return *call;
                Call erase{};
                erase.op = planes_ == 2 && chance(50) ? Op::kPairErase : Op::kErase;
                erase.page = erase.op == Op::kPairErase ? kFirstBlock / 2 + rnd(kBlocks / 2)
                                                        : kFirstBlock + rnd(kBlocks);
                return erase;
            }
            return read_call(fam);
        }
    }

    // ---- running a call

    hal_nand_work_buf_t* data_of(int set) { return set < 0 ? nullptr : sets_[set].data; }
    hal_nand_work_buf_t* spare_of(int set) { return set < 0 ? nullptr : sets_[set].spare; }
    static u8* at(hal_nand_work_buf_t* b) { return static_cast<u8*>(b->vir_addr); }

    // Chooses the chip faults of a call.
    void choose_faults(Call& call) {
        if (!mix_.faults) return;
        const bool run_read = call.op == Op::kRead || call.op == Op::kPairRead || call.op == Op::kApiAsync ||
                              call.op == Op::kApiCache;
        if (run_read && chance(2)) call.hang_at = 1 + rnd(4);
        if (chance(1)) call.late_at = 1 + rnd(4);
        if ((call.op == Op::kErase || call.op == Op::kPairErase) && chance(6))
            call.failing_block = call.op == Op::kErase ? call.page : 2 * call.page + rnd(2);
        if ((call.op == Op::kProgram || call.op == Op::kWrite) && in_region(call.page) && chance(6))
            call.failing_pages.push_back(call.page);
        if ((call.op == Op::kPairProgram || call.op == Op::kPairWrite) && call.page < api_pages_ &&
            chance(6)) {
            auto [p0, p1] = planes_of(call.page);
            const u32 which = rnd(3);
            if (which != 1) call.failing_pages.push_back(p0);
            if (which != 0) call.failing_pages.push_back(p1);
        }
    }
    void inject(Call& call) {
        call.injected.clear();
        if (call.hang_at) {
            chip().knobs.stuck_busy_at = call.hang_at;
            call.injected += "hang at busy period " + std::to_string(call.hang_at) + " ";
        }
        if (call.late_at) {
            chip().knobs.long_busy_once = 1500 * kMs;
            chip().knobs.long_busy_at = call.late_at;
            call.injected += "late ready line at busy period " + std::to_string(call.late_at) + " ";
        }
        if (call.failing_block != kNone) {
            chip().knobs.erase_fail_blocks.insert(call.failing_block);
            call.injected += "erase of block " + std::to_string(call.failing_block) + " fails ";
        }
        for (u32 page : call.failing_pages) {
            chip().knobs.program_fail_rows.insert(row(page));
            call.injected += "program of " + std::to_string(page) + " fails ";
        }
    }
    void disarm() {
        chip().knobs.stuck_busy_at = 0;
        chip().knobs.long_busy_once = 0;
        chip().knobs.long_busy_at = 0;
        chip().knobs.erase_fail_blocks.clear();
    }

    int run_read(Call& call) {
        u16 bits = 0;
        u8 erased = 0;
        hal_nand_work_buf_t* data = call.null_data ? nullptr : data_of(call.cur);
        hal_nand_work_buf_t* spare = call.null_spare ? nullptr : spare_of(call.cur);
        switch (call.op) {
            case Op::kRead:
            case Op::kPairRead:
                return (call.op == Op::kRead ? f_.read : f_.pair_read)(
                    0, 0, call.page, data, spare, &bits, &erased, call.control, data_of(call.nxt),
                    spare_of(call.nxt), call.next, call.after, call.kind);
            case Op::kPlain:
                return f_.plain(0, 0, call.page, data, spare, &bits, &erased);
            case Op::kPairPlain:
                return f_.pair_plain(0, 0, call.page, data, spare, &bits, &erased);
            case Op::kApiAsync:
                return f_.api_async(call.page, at(data_of(call.cur)), call.control, call.next,
                                    call.nxt < 0 ? nullptr : at(data_of(call.nxt)));
            case Op::kApiCache:
                return f_.api_cache(call.page, at(data_of(call.cur)), call.control, call.next,
                                    call.nxt < 0 ? nullptr : at(data_of(call.nxt)), call.kind, call.after);
            case Op::kApiPlain:
                return f_.api_plain(call.page, at(data_of(call.cur)));
            default:
                return 0;
        }
    }

    // What a read left for its page: data, then the software bytes of the
    // spare record it was given (the page API: the spare buffer its control
    // chose).
    Bytes got_of(const Call& call) {
        const bool api = call.op == Op::kApiAsync || call.op == Op::kApiCache || call.op == Op::kApiPlain;
        const u32 n = (is_pair(call.op) || (api && planes_ == 2) ? 2 : 1) * page_bytes();
        Bytes got = bytes(data_of(call.cur), n);
        hal_nand_work_buf_t* spare = spare_of(call.cur);
        if (api) spare = (call.control & 0x81) == 0x81 && call.op != Op::kApiPlain ? spare2_ : spare1_;
        Bytes sw = software_of(spare);
        got.insert(got.end(), sw.begin(), sw.end());
        return got;
    }

    // Programs: fresh data into the next write set; the model's view of the
    // pages the call programs.
    int run_program(Call& call, std::vector<std::pair<u32, Stored>>& meant) {
        const bool pair = call.op == Op::kPairProgram || call.op == Op::kPairWrite;
        // Never the buffers of the last program that returned 0: it may still
        // be in flight.
        const u32 set = 1 - last_program_set_;
        const Page& w = writes_[set];
        random_page(w, rng_(), pair ? 2 : 1);
        const Bytes sw = software_of(w.spare);
        if (pair) {
            if (call.page < api_pages_) {
                auto [p0, p1] = planes_of(call.page);
                meant.push_back({p0, Stored{true, bytes(w.data, page_bytes()), sw}});
                Bytes second(at(w.data) + page_bytes(), at(w.data) + 2 * page_bytes());
                meant.push_back({p1, Stored{true, second, sw}});
            }
        } else {
            meant.push_back({call.page, Stored{true, bytes(w.data, page_bytes()), sw}});
        }
        hal_nand_work_buf_t* data = call.null_data ? nullptr : w.data;
        hal_nand_work_buf_t* spare = call.null_spare ? nullptr : w.spare;
        int ret;
        switch (call.op) {
            case Op::kProgram:
                ret = (call.ping_pong_entry ? f_.program_pp : f_.program)(0, 0, call.page, data, spare,
                                                                          call.control);
                break;
            case Op::kPairProgram:
                ret = (call.ping_pong_entry ? f_.pair_program_pp : f_.pair_program)(0, 0, call.page, data,
                                                                                    spare, call.control);
                break;
            case Op::kWrite:
                ret = f_.write(0, 0, call.page, data, spare);
                break;
            default:
                ret = f_.pair_write(0, 0, call.page, data, spare);
                break;
        }
        if (ret == 0) last_program_set_ = set;
        call.cur = (int)set;
        return ret;
    }

    void violation(const std::string& kind, const std::string& what) {
        Violation& v = violations_[kind];
        v.kind = kind;
        if (v.count++ < env_number("VELLARD_RUN_EXAMPLES", 1)) {
            std::string calls;
            for (const std::string& line : history_) calls += "    " + line + "\n";
            v.examples.push_back("seed " + std::to_string(seed_) + ", call " +
                                 std::to_string(calls_in_seed_) + ": " + what + "\n  calls:\n" + calls);
        }
    }

    // A program failure that the chip met, waiting for a call to report it.
    struct Unreported {
        u32 page;
        Op op;
        std::uint64_t call, call_in_seed;
        bool fenced;  // another transfer came between: its run was fenced
    };
    std::vector<Unreported> unreported_;

    bool program_op(Op op) {
        return op == Op::kProgram || op == Op::kPairProgram || op == Op::kWrite || op == Op::kPairWrite;
    }
    void step() {
        Call call = next_call();
        choose_faults(call);
        recorded_.push_back(call);
        execute(call);
    }
    void execute(Call call) {
        inject(call);
        std::vector<std::pair<u32, Stored>> meant;
        if (call.op == Op::kErase) {
            call.ret = f_.erase(0, 0, call.page);
        } else if (call.op == Op::kPairErase) {
            call.ret = f_.pair_erase(0, 0, call.page);
        } else if (program_op(call.op)) {
            call.ret = run_program(call, meant);
        } else {
            call.ret = run_read(call);
        }
        // A hang or a late ready line reaches past its call: the chip's
        // ready line may still be low for the calls of the next seconds.
        if (call.hang_at || call.late_at) {
            fault_until_ns_ = s.now_ns() + 2000 * kMs;
            // The busy period may be that of the last program, still in the
            // array or left running: its pages are no longer known, nor the
            // lower pages that share their cells (a program cut short by
            // the reset that ends a hang ruins those too).
            for (const std::vector<u32>& pages : last_programmed_) {
                for (u32 page : pages) {
                    set_page(page, std::nullopt);
                    if (auto lower = chip().paired_lower_page(page % ppb_))
                        set_page(page - page % ppb_ + *lower, std::nullopt);
                }
            }
        }
        const bool injected_fault = !call.injected.empty() || s.now_ns() < fault_until_ns_;
        disarm();
        history_.push_back(describe(call));
        if (history_.size() > 12) history_.erase(history_.begin());
        ++calls_in_seed_;
        ++calls_;
        if (trace_ || trace_shrunk_)
            std::printf("  %llu: %s\n", (unsigned long long)calls_in_seed_, history_.back().c_str());
        if (bus_ && (trace_ || trace_shrunk_)) std::printf("      bus: %s\n", chip().trace().str().c_str());
        chip().trace().clear();
        check(call, meant, injected_fault);
        s.clear_log();
    }

    // ---- shrinking

    // Whether `calls`, run from a fresh layer, still meet a violation of
    // `kind`. A program whose page may no longer be programmed there is left
    // out.
    bool meets(u32 planes, bool randomized, const std::vector<Call>& calls, const std::string& kind,
               std::string* example = nullptr) {
        auto saved = std::move(violations_);
        violations_.clear();
        const std::uint64_t all = calls_;
        bring_up(planes, randomized);
        unreported_.clear();
        history_.clear();
        calls_in_seed_ = 0;
        last_program_set_ = 0;
        fault_until_ns_ = 0;
        last_programmed_.clear();
        for (const Call& call : calls) {
            const bool pair = call.op == Op::kPairProgram || call.op == Op::kPairWrite;
            if (program_op(call.op) && in_region(pair ? planes_of(call.page).first : call.page) &&
                !(pair ? pair_writable(call.page) : writable(call.page)))
                continue;
            execute(call);
            if (violations_.count(kind)) break;
        }
        if (!violations_.count(kind)) final_check();
        const bool met = violations_.count(kind) != 0;
        if (met && example) *example = violations_[kind].examples.front();
        violations_ = std::move(saved);
        calls_ = all;
        return met;
    }
    // The fewest calls of a sequence that still meet the violation: whole
    // stretches left out while it stays, then single calls.
    std::vector<Call> shrink(u32 planes, bool randomized, std::vector<Call> calls, const std::string& kind) {
        std::uint32_t replays = 0;
        for (std::size_t chunk = calls.size() / 2; chunk >= 1; chunk /= 2) {
            for (std::size_t at = 0; at < calls.size() && replays < 600;) {
                std::vector<Call> fewer(calls.begin(), calls.begin() + (long)at);
                fewer.insert(fewer.end(), calls.begin() + (long)std::min(calls.size(), at + chunk),
                             calls.end());
                ++replays;
                if (meets(planes, randomized, fewer, kind))
                    calls = std::move(fewer);
                else
                    at += chunk;
            }
        }
        return calls;
    }
    void print_shrunk(u32 planes, bool randomized, const std::string& kind) {
        const std::vector<Call> calls = shrink(planes, randomized, recorded_, kind);
        std::printf("SHRUNK seed %u (%s, randomizer %s): %s\n", seed_,
                    planes == 1 ? "one plane" : "two planes", randomized ? "on" : "off", kind.c_str());
        trace_shrunk_ = true;
        std::string example;
        meets(planes, randomized, calls, kind, &example);
        trace_shrunk_ = false;
        std::printf("  => %s\n", example.substr(0, example.find("\n  calls:")).c_str());
    }

    // A fault of the kernel stand-in or the chip, by its text without numbers.
    static std::string fault_kind(const std::string& text) {
        std::string kind = "a DMA or chip protocol fault: ";
        for (char ch : text) kind += std::isdigit((unsigned char)ch) ? 'N' : ch;
        return kind;
    }
    bool is_api(Op op) { return op == Op::kApiAsync || op == Op::kApiCache || op == Op::kApiPlain; }
    bool beyond_chip(const Call& call) {
        if (is_api(call.op)) return call.page >= api_pages_;
        const u32 pages = p().total_block * ppb_;
        return call.page >= (is_pair(call.op) ? pages / 2 : pages);
    }

    void check(const Call& call, const std::vector<std::pair<u32, Stored>>& meant, bool injected_fault) {
        for (const std::string& f : s.soc().faults.list()) violation(fault_kind(f), f);
        s.soc().faults.clear();
        // A chip that hangs is brought back by a reset. A call may leave it
        // hanging with nothing of a run pending only when it failed (its
        // resets met the hang too): the layer resets it before its next
        // command, which the next call's bus cycles and the final reads show.
        if (!chip().ready_at() && !f_.read_pending() && !f_.program_pending() && call.ret == 0) {
            violation("the chip was left hanging", describe(call));
            f_.reset(0, 0, 100, 0);
        }
        // A program failure is reported by a program-side call (a program or
        // an erase) that returns nonzero; never by a read.
        const bool failures_pending = !unreported_.empty();
        if (call.ret && !is_read(call.op)) unreported_.clear();
        for (Unreported& u : unreported_) u.fenced = u.fenced || call.op != u.op;
        if (is_read(call.op)) {
            check_read(call, injected_fault || failures_pending);
            return;
        }
        // A call that returned nonzero did not do its own work: its pages stay
        // as they were, unless the chip failed them or a hang or a late ready
        // line left them unknown.
        if (call.op == Op::kErase || call.op == Op::kPairErase)
            check_erase(call, injected_fault);
        else
            check_program(call, meant, injected_fault);
        if (call.ret == 0) judge_closed(call);
    }

    // `excused`: a fault was injected around the call, or a program failure
    // waits to be reported; a plain read may then fail.
    void check_read(const Call& call, bool excused) {
        if (call.ret == 0 && beyond_chip(call)) {
            violation("a read of a page beyond the chip returned 0", describe(call));
        } else if (call.ret == 0) {
            std::optional<Bytes> want = expected_of(call);
            if (want && got_of(call) != *want)
                violation("a read returned 0 without its own page's bytes",
                          describe(call) + ": " + which_page(got_of(call)));
        } else if ((call.op == Op::kPlain || call.op == Op::kPairPlain || call.op == Op::kApiPlain) &&
                   !excused && !call.refused && expected_of(call)) {
            violation("a plain read of a good page failed", describe(call));
        }
    }

    void check_erase(const Call& call, bool injected_fault) {
        const std::vector<u32> blocks = call.op == Op::kErase
                                            ? std::vector<u32>{call.page}
                                            : std::vector<u32>{2 * call.page, 2 * call.page + 1};
        const bool failing = call.failing_block != kNone;
        if (call.ret == 0 && failing) violation("an erase failure was not reported", describe(call));
        if (call.ret == 0) last_programmed_.clear();
        for (u32 b : blocks) {
            if (call.ret == 0 && !failing)
                erased(b);
            else if (failing || injected_fault)
                lost(b);
        }
    }

    void check_program(const Call& call, const std::vector<std::pair<u32, Stored>>& meant,
                       bool injected_fault) {
        // A pair whose program failed in either plane is lost as a whole.
        bool failing = false;
        for (const auto& [page, stored] : meant)
            failing = failing || (in_region(page) && chip().knobs.program_fail_rows.count(row(page)));
        for (const auto& [page, stored] : meant) {
            if (call.ret == 0 && !failing) {
                set_page(page, stored);
            } else if (failing || injected_fault) {
                set_page(page, std::nullopt);
            } else if (in_region(page) && !model_.count(page) &&
                       chip().page(row(page)) != Bytes(chip().page_bytes(), 0xFF)) {
                violation("a program call returned nonzero yet wrote its page",
                          describe(call) + ": page " + std::to_string(page));
                set_page(page, std::nullopt);
            }
        }
        if (call.ret) return;
        // A cache program run keeps the page before in the array while the
        // next one comes: the pages of the last two programs.
        last_programmed_.emplace_back();
        for (const auto& [page, stored] : meant) last_programmed_.back().push_back(page);
        if (last_programmed_.size() > 2) last_programmed_.pop_front();
        if (continues_run(call)) judge_run(call);
        if (failing) unreported_.push_back({call.page, call.op, calls_, calls_in_seed_, false});
    }

    // A program call inside a run (neither a run's first page nor a single
    // page) of the one-plane or the pair program family.
    static bool continues_run(const Call& call) {
        return (call.op == Op::kProgram || call.op == Op::kPairProgram) && (call.control & 0x7F) &&
               call.control != 0x04 && call.control != 0x84;
    }
    static bool waits_for_its_page(const Call& call) {
        return call.op == Op::kWrite || call.op == Op::kPairWrite || (call.control & 0x04);
    }

    // A run that goes on owes its earlier pages' failures: the call that
    // checks the page before it (control bit 1), or any next call of a run
    // that another transfer fenced, reports them. A page that does not
    // check the one before it lets the chip forget that page's failure: the
    // caller's choice.
    void judge_run(const Call& call) {
        std::erase_if(unreported_, [&](const Unreported& u) {
            if (u.op != call.op || u.call >= calls_) return false;
            if (u.fenced || (call.control & 0x02))
                violation("a program failure was not reported by its run's next call",
                          "the program of " + std::to_string(u.page) + " (call " +
                              std::to_string(u.call_in_seed) + "), the run went on with " + describe(call));
            return true;
        });
    }

    // After a call that returned 0 and waited for its own page, that page's
    // failure is owed at once; after a run's first page, a single program or
    // an erase, the failures of runs left before it are the abandoned runs'
    // (logged by the layer, returned by no call): counted, not violations.
    void judge_closed(const Call& call) {
        std::erase_if(unreported_, [&](const Unreported& u) {
            if (u.call == calls_) {
                if (!waits_for_its_page(call)) return false;
                violation("a program failure was not reported by its own call",
                          "the program of " + std::to_string(u.page) + ": " + describe(call));
                return true;
            }
            if (continues_run(call)) return false;
            ++abandoned_;
            return true;
        });
    }

    // Which page a buffer holds, for the report.
    std::string which_page(const Bytes& got) {
        for (const auto& [page, stored] : model_)
            if (stored.known && !stored.data.empty() &&
                std::equal(stored.data.begin(), stored.data.end(), got.begin()))
                return "it holds page " + std::to_string(page) + "'s data";
        if (got.size() > page_bytes() &&
            Bytes(got.begin(), got.begin() + page_bytes()) == Bytes(page_bytes(), 0xFF))
            return "it holds erased data";
        return "it holds other bytes";
    }

    // Every good page of the region read plainly; those that do not read
    // right read again by a fresh layer on the same flash, which tells a
    // page programmed wrong from a layer left in a wrong state.
    std::vector<std::pair<u32, std::string>> read_back(const char* when) {
        std::vector<std::pair<u32, std::string>> wrong;
        for (u32 b = 0; b < kBlocks; ++b) {
            for (u32 o = 0; o < kUsable + 2; ++o) {
                const u32 page = (kFirstBlock + b) * ppb_ + o;
                std::optional<Bytes> want = expected_page(page);
                if (!want) continue;
                Call call{};
                call.op = Op::kPlain;
                call.page = page;
                call.cur = 0;
                call.ret = run_read(call);
                for (const std::string& f : s.soc().faults.list())
                    violation(fault_kind(f), f + " (" + when + ")");
                s.soc().faults.clear();
                if (call.ret)
                    wrong.push_back({page, describe(call)});
                else if (got_of(call) != *want)
                    wrong.push_back({page, describe(call) + ": " + which_page(got_of(call))});
                s.clear_log();
            }
        }
        return wrong;
    }
    void final_check() {
        // A ready line a late fault still holds low is waited out: the final
        // reads judge the pages, not the fault.
        if (s.now_ns() < fault_until_ns_) s.soc().clock.advance_to(fault_until_ns_);
        const std::vector<std::pair<u32, std::string>> wrong = read_back("in the final reads");
        if (wrong.empty()) return;
        std::shared_ptr<simnand::ChipCells> cells = chip().cells();
        bring_up(planes_, (p().special_features_execute & HAL_NAND_EXEC_RANDOMIZER) != 0, cells);
        std::set<u32> still;
        for (const auto& [page, what] : read_back("in a fresh layer's reads")) still.insert(page);
        for (const auto& [page, what] : wrong)
            violation(still.count(page)
                          ? "a good page holds other bytes at the end (a fresh layer reads the same)"
                          : "a good page fails to read at the end (a fresh layer reads it)",
                      what);
    }

    // One seed's sequence.
    void sequence(u32 planes, std::uint32_t seed, std::uint32_t calls) {
        seed_ = seed;
        rng_.seed(seed * 2 + planes);
        const bool randomized = seed % 2 == 0;
        bring_up(planes, randomized);
        for (Cursor& k : cursors_) k = Cursor{};
        history_.clear();
        unreported_.clear();
        recorded_.clear();
        calls_in_seed_ = 0;
        last_program_set_ = 0;
        fault_until_ns_ = 0;
        last_programmed_.clear();
        last_family_ = kReads;
        std::set<std::string> before;
        for (const auto& [kind, v] : violations_) before.insert(kind);
        for (std::uint32_t i = 0; i < calls; ++i) step();
        final_check();
        if (!shrink_) return;
        for (const auto& [kind, v] : violations_)
            if (!before.count(kind) && shrunk_kinds_.insert(kind).second)
                print_shrunk(planes, randomized, kind);
    }

    // How often a call is changed from its run's well-formed one (percent),
    // and whether the chip fails now and then.
    struct Mix {
        std::uint32_t changes = 25;
        bool faults = true;
    } mix_;

    void run(u32 planes, const Plan& plan) {
        mix_.changes = env_number("VELLARD_RUN_CHANGES", mix_.changes);
        mix_.faults = env_number("VELLARD_RUN_FAULTS", mix_.faults) != 0;
        for (std::uint32_t n = 0; n < plan.seeds; ++n) sequence(planes, plan.first_seed + n, plan.calls);
        std::uint64_t total = 0;
        std::string report;
        for (const auto& [kind, v] : violations_) {
            total += v.count;
            report += "\n" + std::to_string(v.count) + " x " + kind + ":";
            for (const std::string& e : v.examples) report += "\n  " + e;
        }
        std::printf(
            "run model, %u plane(s): seeds %u..%u, %llu calls, %llu violations, %llu failures of abandoned runs\n",
            planes, plan.first_seed, plan.first_seed + plan.seeds - 1, (unsigned long long)calls_,
            (unsigned long long)total, (unsigned long long)abandoned_);
        for (const auto& [kind, v] : violations_)
            std::printf("  %llu x %s\n", (unsigned long long)v.count, kind.c_str());
        std::fflush(stdout);
        EXPECT_EQ(total, 0u) << report;
    }

    const bool trace_ = std::getenv("VELLARD_RUN_TRACE") != nullptr;
    const bool shrink_ = std::getenv("VELLARD_RUN_SHRINK") != nullptr;
    const bool bus_ = std::getenv("VELLARD_RUN_BUS") != nullptr;
    bool trace_shrunk_ = false;
    std::vector<Call> recorded_;
    std::set<std::string> shrunk_kinds_;
    bool fresh_needed_ = false;
    std::uint64_t fault_until_ns_ = 0;
    std::uint64_t abandoned_ = 0;                   // program failures of runs left before their end
    std::deque<std::vector<u32>> last_programmed_;  // pages of the last two programs that returned 0
    u32 planes_ = 1, ppb_ = 0, sw_bytes_ = 0, api_pages_ = 0;
    Page sets_[kSets], writes_[2];
    hal_nand_work_buf_t *spare1_ = nullptr, *spare2_ = nullptr;
    std::mt19937 rng_;
    std::uint32_t seed_ = 0, last_program_set_ = 0;
    std::uint64_t calls_ = 0, calls_in_seed_ = 0;
    Family last_family_ = kReads;
    std::vector<std::string> history_;
    std::map<std::string, Violation> violations_;
};

// Every family, changed calls among the well-formed ones, the chip sound.
TEST_F(RunModel, RandomRunCallsOnOnePlane) {
    mix_ = {.changes = 25, .faults = false};
    run(1, plan(1, kCiSeeds, kCiCalls));
}

TEST_F(RunModel, RandomRunCallsOnTwoPlanes) {
    mix_ = {.changes = 25, .faults = false};
    run(2, plan(1, kCiSeeds, kCiCalls));
}

// The same with the chip's faults: hangs, late ready lines, program and
// erase failures.
TEST_F(RunModel, RandomRunCallsWithChipFaultsOnOnePlane) {
    mix_ = {.changes = 25, .faults = true};
    run(1, plan(1, kCiSeeds, kCiCalls));
}

TEST_F(RunModel, RandomRunCallsWithChipFaultsOnTwoPlanes) {
    mix_ = {.changes = 25, .faults = true};
    run(2, plan(1, kCiSeeds, kCiCalls));
}

}  // namespace

// The buddy heap inside the layer's image: block orders and totals, merging,
// the record table running out, foreign and forged pointers, further systems
// from the page allocator, and the reports.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vellard_fixture.h"

namespace {

// A power of two, so an empty system is one block of order 20. The tests' largest request, kHeap -
// 4096, and their half-way offset are derived from it.
constexpr unsigned long kHeap = 1ul << 20;

// Each test starts on its own fresh heap, with thin wrappers that call the image's functions by
// name. The totals are read back from the printed reports, so the log serves both as output under
// test and as the way to query state.
class Buddymem : public VellardTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, because the next two lines already use fn and s.
        VellardTest::SetUp();
        fn<void(unsigned long)>("__memInit")(reinterpret_cast<unsigned long>(heap.data()));
        // The test with 65 allocations compares the complete log without clearing it first, so
        // nothing logged during set-up may remain.
        s.clear_log();
    }

    void* alloc(unsigned long size, std::uint16_t pid = 0, std::uint32_t line = 7) {
        return fn<void*(std::uint16_t, unsigned long, const char*, std::uint32_t)>("__malloc")(pid, size,
                                                                                               "app.c", line);
    }
    // The result alone does not prove that a block was freed: a pointer inside a system that is
    // refused for its signature also gives 0, and only one outside every system gives 1. Tests
    // therefore check the log or the totals as well.
    int release(void* p) { return fn<int(void*, const char*, std::uint32_t)>("__free")(p, "app.c", 9); }
    // This discards whatever was logged before and leaves the report's text in the log. Check
    // messages of earlier calls before calling this or global(), and clear the log before
    // expecting it to be empty.
    std::string report(const char* name) {
        s.clear_log();
        fn<void()>(name)();
        return s.log();
    }
    // A number the global report prints after `label`.
    long global(const std::string& label) {
        const std::string text = report("showGlobal");
        const std::size_t at = text.find(label + ": ");
        if (at == std::string::npos) {
            // A missing label is recorded without stopping the test, since a fatal assertion
            // cannot be used in a function that returns a value.
            ADD_FAILURE() << label;
            return -1;
        }
        // The 2 skips the colon and the space; strtol stops at the first character after the
        // number.
        return std::strtol(text.c_str() + at + label.size() + 2, nullptr, 10);
    }
    bool in_heap(const void* p, unsigned long size) const {
        auto a = reinterpret_cast<const std::uint8_t*>(p);
        // The end is exclusive, so a range that finishes exactly at the heap's end still counts as
        // inside.
        return a >= heap.data() && a + size <= heap.data() + heap.size();
    }

    // It must not be resized during a test: __memInit was given its raw address. Block positions
    // are checked as offsets from data(), because a vector promises no page alignment.
    std::vector<std::uint8_t> heap = std::vector<std::uint8_t>(kHeap);
};

// The request of 1 is rounded up to 4096, and the header takes another 4096; the sum of 8192 is
// 2^13, hence order 13.
TEST_F(Buddymem, OneByteTakesAnOrder13BlockAndCountsItsPage) {
    EXPECT_EQ(global("Total requested size"), 0);
    void* p = alloc(1);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(in_heap(p, 4096));
    // The block is taken from the low end of the heap, so its header is at offset 0 and its data
    // one page later.
    EXPECT_EQ(static_cast<std::uint8_t*>(p) - heap.data(), 4096);
    EXPECT_EQ(static_cast<std::uint8_t*>(p)[-4096 + 1], 13);  // the header's order
    EXPECT_EQ(fn<std::uint32_t(void*)>("__msize")(p), 4096u);
    EXPECT_EQ(global("Total requested size"), 4096);
    EXPECT_EQ(global("Total allocated size"), 8192);
    EXPECT_EQ(global("Number of resident pointer"), 1);
    EXPECT_EQ(global("Total header overhead"), 4096);
    EXPECT_EQ(global("Fragment"), 0);
    EXPECT_EQ(global("Buddy memory size"), static_cast<long>(kHeap - 1));
    EXPECT_EQ(release(p), 0);
    EXPECT_EQ(global("Total requested size"), 0);
    EXPECT_EQ(global("Total allocated size"), 0);
    // The maximum is a high-water mark: it keeps 8192 after the current total has gone back to 0.
    EXPECT_EQ(global("Max allocated size"), 8192);
}

TEST_F(Buddymem, FreedBuddiesMergeBackIntoTheWholeSystem) {
    void* a = alloc(1);
    void* b = alloc(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(static_cast<std::uint8_t*>(b) - static_cast<std::uint8_t*>(a), 8192);
    // Both buddies back: their order-14 block is whole again, and with it the
    // whole system, which the largest block asks for.
    EXPECT_EQ(release(b), 0);
    EXPECT_EQ(release(a), 0);
    // With its header this needs all 2^20 bytes, so a single pair left unmerged at any order would
    // stop the first system from serving it.
    void* whole = alloc(kHeap - 4096);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(static_cast<std::uint8_t*>(whole) - heap.data(), 4096);
    EXPECT_EQ(release(whole), 0);
    EXPECT_FALSE(logged("REBUDDY"));
}

TEST_F(Buddymem, The65thLiveAllocationHasNoRecordAndAllAreFreed) {
    std::vector<void*> live;
    for (int i = 0; i < 65; ++i) live.push_back(alloc(100, static_cast<std::uint16_t>(i % 3), 100 + i));
    for (void* p : live) ASSERT_NE(p, nullptr);
    EXPECT_THAT(s.log_lines(), ::testing::ElementsAre("FATAL_ERROR: Cannot allocate chunk index !"));
    EXPECT_EQ(global("Number of resident pointer"), 64);
    // The byte total covers every block, 65 * 8192 = 532480, while the resident count above covers
    // just the 64 with a record.
    EXPECT_EQ(global("Total allocated size"), 65 * 8192);

    // The dump lists all 65; the one without a record shows line 0.
    std::string dump = report("buddyMemDump");
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 65);
    EXPECT_NE(dump.find("size=4096     [app.c:100]"), std::string::npos);
    EXPECT_NE(dump.find("[app.c:0]"), std::string::npos);
    std::string processes = report("showProcess");
    EXPECT_NE(processes.find("Max log PID: 100\n-- pid=0\n"), std::string::npos);
    EXPECT_NE(processes.find("-- pid=2\n"), std::string::npos);

    s.clear_log();
    for (void* p : live) EXPECT_EQ(release(p), 0);
    // Freeing the block that never got a record is silent too.
    EXPECT_EQ(s.log(), "");
    EXPECT_EQ(global("Number of resident pointer"), 0);
    EXPECT_EQ(global("Total requested size"), 0);
    EXPECT_EQ(global("Total allocated size"), 0);
    EXPECT_EQ(report("buddyMemDump"), "");
    // The records are free again: 64 more allocations all get one.
    s.clear_log();
    for (int i = 0; i < 64; ++i) ASSERT_NE(alloc(1), nullptr);
    EXPECT_FALSE(logged("FATAL_ERROR"));
}

TEST_F(Buddymem, ForeignInnerAndForgedPointersAreRefused) {
    // 5000 rounds up to 8192, and with the header makes 12288, which takes an order-14 block of
    // 16384 bytes. The data thus spans two pages, so the page-aligned pointer at p + 4096 is still
    // an inner one.
    void* p = alloc(5000);
    ASSERT_NE(p, nullptr);
    int outside = 0;
    const struct {
        void* ptr;
        int result;
        bool signature_line;
    } cases[] = {
        {&outside, 1, false},                             // in no system
        {static_cast<std::uint8_t*>(p) + 16, 0, true},    // inside the block
        {static_cast<std::uint8_t*>(p) + 4096, 0, true},  // a page into the data
        {heap.data() + kHeap / 2 + 4096, 0, true},        // a free block's start
        {heap.data() + 8, 0, true},                       // before any header could be
    };
    for (const auto& c : cases) {
        s.clear_log();
        EXPECT_EQ(release(c.ptr), c.result);
        EXPECT_EQ(logged("APP SIGNATURE ERROR !!!!!!! (0x"), c.signature_line) << c.ptr;
    }
    // The live block is still counted, so none of the refused calls released it by mistake.
    EXPECT_EQ(global("Number of resident pointer"), 1);
    EXPECT_EQ(release(p), 0);
    s.clear_log();
    EXPECT_EQ(release(p), 0);  // a second free finds the signature cleared
    EXPECT_TRUE(logged("APP SIGNATURE ERROR"));
    EXPECT_EQ(global("Total allocated size"), 0);
}

TEST_F(Buddymem, FurtherSystemsComeFromPagesAndOverlapNone) {
    // This fills the first system completely, so even the one-byte request below has to go
    // elsewhere.
    void* whole = alloc(kHeap - 4096);
    ASSERT_NE(whole, nullptr);
    s.clear_log();
    std::vector<void*> more;
    // The one-byte request opens a second system and uses 8192 bytes of it. The next size needs a
    // whole system, so it opens a third. 300000 rounds to 303104, plus 4096 of header, which takes
    // a 2^19 block: the second system's free half.
    for (unsigned long size : {1ul, kHeap - 4096, 300000ul}) {
        more.push_back(alloc(size));
        ASSERT_NE(more.back(), nullptr);
    }
    EXPECT_TRUE(logged("MEM not enough REBUDDY AGAIN !!\n=========>new buddy system<============\n"));
    // Each block lies in no other's range, and none in the first system's.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    for (void* p : more) {
        EXPECT_FALSE(in_heap(p, 1));
        // The range begins at the header, one page before the data, so overlapping headers are
        // caught as well. It ends after the rounded request and leaves out the block's unused
        // tail.
        auto a = reinterpret_cast<std::uintptr_t>(p) - 4096;
        ranges.emplace_back(a, a + fn<std::uint32_t(void*)>("__msize")(p) + 4096);
    }
    for (std::size_t i = 0; i < ranges.size(); ++i)
        for (std::size_t j = i + 1; j < ranges.size(); ++j)
            EXPECT_TRUE(ranges[i].second <= ranges[j].first || ranges[j].second <= ranges[i].first);
    EXPECT_EQ(global("Buddy memory size"), static_cast<long>(3 * (kHeap - 1)));  // 300000 fits the second
    // A request no system can hold fails once, with its rounded size.
    s.clear_log();
    EXPECT_EQ(alloc(kHeap), nullptr);
    EXPECT_TRUE(logged("Buddy allocaion fail !! request 1048576 (app.c,7)\n"));
    for (void* p : more) EXPECT_EQ(release(p), 0);
    EXPECT_EQ(release(whole), 0);
    // The unload gives the pages back (the fixture's check finds no block left).
}

// A block of 2^20 bytes holds 1,044,480 bytes after its header: a larger
// request fails at once, adds no system and calls no collector.
TEST_F(Buddymem, ARequestNoSystemCanHoldFailsAtOnce) {
    const struct {
        unsigned long size;
        // The limit lies between the first two sizes: kHeap - 4095 rounds up to kHeap, which
        // leaves no room for the header.
        bool fits;
    } cases[] = {{kHeap - 4096, true}, {kHeap - 4095, false}, {kHeap, false}, {kHeap + 1, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.size);
        s.clear_log();
        void* p = alloc(k.size);
        EXPECT_EQ(p != nullptr, k.fits);
        EXPECT_FALSE(logged("REBUDDY"));
        // This early refusal prints the size as it was asked for, 1044481 for kHeap - 4095,
        // whereas a failure after looking for more memory prints the rounded size.
        EXPECT_EQ(logged("Buddy allocaion fail !! request " + std::to_string(k.size) + " (app.c,7)\n"),
                  !k.fits);
        EXPECT_EQ(global("Buddy memory size"), static_cast<long>(kHeap - 1));
        if (p) {
            // The block goes back so that the later cases fail for their size and not because the
            // heap is full.
            EXPECT_EQ(release(p), 0);
        }
    }
}

// At namespace scope because the collector is a plain function pointer, and only a lambda without
// captures converts to one.
int collector_calls = 0;

TEST_F(Buddymem, TheGarbageCollectorIsCalledWhenNoSystemCanHoldTheRequest) {
    // The heap's system full, and no pages for a further one (orders 20 down to 14).
    void* whole = alloc(kHeap - 4096);
    ASSERT_NE(whole, nullptr);
    collector_calls = 0;
    fn<void(void (*)())>("registerGarbageCollector")([] { ++collector_calls; });
    s.fail_kmalloc_after(0, 7);
    s.clear_log();
    EXPECT_EQ(alloc(1), nullptr);
    EXPECT_EQ(collector_calls, 1);
    EXPECT_TRUE(logged("MEM not enough REBUDDY AGAIN !!\n"));
    EXPECT_TRUE(logged("call garbage collector.\n"));
    EXPECT_TRUE(logged("Buddy allocaion fail !! request 4096 (app.c,7)\n"));
    // The callback is taken out again before the clean-up, so no later call can reach it.
    fn<void(void (*)())>("registerGarbageCollector")(nullptr);
    EXPECT_EQ(release(whole), 0);
}

TEST_F(Buddymem, ReallocCopiesAndTheTextCopiesEnd) {
    auto realloc_fn = fn<void*(std::uint16_t, void*, unsigned long, const char*, std::uint32_t)>("__realloc");
    auto* p = static_cast<char*>(alloc(10));
    std::memcpy(p, "abcdefghij", 10);
    auto* q = static_cast<char*>(realloc_fn(0, p, 9000, "app.c", 1));
    ASSERT_NE(q, nullptr);
    // The ten bytes were copied without a terminator, so the comparison has to give the length.
    EXPECT_EQ(std::string(q, 10), "abcdefghij");
    // 9000 rounds up to three pages, 12288, more than the 4096 the first block offered.
    EXPECT_EQ(fn<std::uint32_t(void*)>("__msize")(q), 12288u);
    EXPECT_EQ(realloc_fn(0, q, 0, "app.c", 1), nullptr);
    // Zero shows two things: the resize to 9000 left no old block behind, and the resize to 0
    // freed the new one.
    EXPECT_EQ(global("Number of resident pointer"), 0);

    char* d = fn<char*(const char*, const char*, std::uint32_t)>("__strdup")("board", "app.c", 2);
    char* n = fn<char*(const char*, unsigned long, const char*, std::uint32_t)>("__strndup")("board", 3,
                                                                                             "app.c", 3);
    EXPECT_STREQ(d, "board");
    EXPECT_STREQ(n, "boa");
    // The text copies take no process id, yet freeing process 0 removes both, so they are held
    // under that id.
    fn<void(std::uint16_t, const char*, std::uint32_t)>("__freePidMem")(0, "app.c", 4);
    EXPECT_EQ(global("Number of resident pointer"), 0);
    EXPECT_EQ(global("Total allocated size"), 0);
}

TEST_F(Buddymem, ADamagedHeaderEndsThatSystemsDump) {
    void* a = alloc(1, 0, 11);
    void* b = alloc(1, 0, 12);
    // The header's first byte is its state: 255 marks an allocated block, as the restore below
    // shows.
    static_cast<std::uint8_t*>(a)[-4096] = 7;  // neither free nor allocated
    std::string dump = report("buddyMemDump");
    EXPECT_THAT(dump, ::testing::StartsWith("E "));
    EXPECT_THAT(dump, ::testing::EndsWith(": Buddy memblock header error!\n"));
    // A single line means the walk stopped at a's header and did not go on to b, which lies behind
    // it.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 1);
    // The state has to be restored before the releases, and the next dump shows that the damage
    // was confined to this byte.
    static_cast<std::uint8_t*>(a)[-4096] = 255;
    dump = report("buddyMemDump");
    EXPECT_NE(dump.find("[app.c:11]"), std::string::npos);
    EXPECT_NE(dump.find("[app.c:12]"), std::string::npos);
    EXPECT_EQ(release(a), 0);
    EXPECT_EQ(release(b), 0);
}

// The tests reach many of these functions by name through fn, so a working call says nothing about
// exports; the export list is checked separately.
TEST_F(Buddymem, NothingIsExported) {
    for (const char* name :
         {"__memInit", "newBuddySystem", "__malloc", "__free", "__realloc", "__strdup", "__strndup",
          "__msize", "__freePidMem", "registerGarbageCollector", "buddyMalloc", "splitChunk", "chunkAllocIdx",
          "chunkFreeIdx", "buddyMemDump", "showGlobal", "showProcess", "buddymem_release"})
        EXPECT_THAT(s.exports(), ::testing::Not(::testing::Contains(name)));
}

}  // namespace

// The ISP client library against a recording /dev/hal_nand: what each request
// function puts into its record, what it takes back, its result rule, and the
// request sequences of the operations.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/fake_nodes.h"
#include "hal_nand_isp_api.h"
#include "recording_node.h"
#include "simnand/soc.h"

namespace {

using tools_test::RecordingNode;
using tools_test::user_bytes;
using Call = RecordingNode::Call;

// Where ret sits depends on the request, so the offset is looked up by code. Copying the bytes
// asks nothing of the record's alignment.
void set_ret(unsigned long code, std::uint8_t* record, std::int32_t ret) {
    std::memcpy(record + hal_nand_ioctl_ret_offset(code), &ret, sizeof ret);
}

// Views the record in place, so an assignment through the result changes what the client gets
// back. T has to be the record type of the request being answered; nothing checks that.
template <typename T>
T& as(std::uint8_t* record) {
    return *reinterpret_cast<T*>(record);
}

// Each test starts with the client connected and an empty log, so the codes and calls it compares
// are those of its own requests. TearDown then checks that neither a descriptor nor a mapped
// caller address is left over.
class IspClient : public ::testing::Test {
protected:
    void SetUp() override {
        // The node has to be registered before the connect, which opens this path.
        board_io::add_node("/dev/hal_nand", node);
        int fd;
        ASSERT_EQ(hal_nand_isp_connect(&fd), 0);
        // Connecting sends an open request of its own; dropping it here keeps it out of the tests'
        // expected sequences.
        node->clear();
    }
    void TearDown() override {
        // Many answers capture locals of the test body by reference, and those are gone by now.
        // The disconnect below may still send a close request, so the answer has to be taken away
        // first.
        node->answer(nullptr);
        hal_nand_isp_disconnect();
        board_io::remove_node("/dev/hal_nand");
        EXPECT_EQ(board_io::open_descriptors(), 0u);
        EXPECT_EQ(kshim::user_mapped(), 0u);  // every caller address released
    }
    // Answers every request with `ret` after `fill` has put in what the layer copies back.
    void answer_all(std::int32_t ret, std::function<void(unsigned long, std::uint8_t*)> fill = nullptr) {
        // ret and fill are captured by value because the closure outlives this call. ret is
        // written after fill, so fill cannot overwrite it, and the 0 returned means the system
        // call itself succeeded: the failure, if any, is in the record alone.
        node->answer([ret, fill](unsigned long code, std::uint8_t* record) {
            if (fill) fill(code, record);
            set_ret(code, record, ret);
            return 0;
        });
    }

    // googletest builds a new fixture object for each test, so the log and the answer do not carry
    // over from one test to the next.
    std::shared_ptr<RecordingNode> node = std::make_shared<RecordingNode>();
};

// One request function: what it must send, what the layer answers, and what
// the caller must get back.
struct RequestCase {
    // Goes into the trace, so a failed check names the request function it belongs to.
    const char* name;
    // Runs once per outcome, so a closure whose arguments are also outputs resets them itself
    // before the call.
    std::function<int()> call;
    unsigned long code;
    // Called from within the request, because the addresses in the record can be followed only
    // while it runs.
    std::function<void(const Call&)> sent;
    std::function<void(std::uint8_t*)> layer;  // what the layer copies back besides ret
    // A negative ret still counts as answered: what the layer copied back is expected to reach the
    // caller even then.
    std::function<void(bool answered)> got;    // answered: the system call succeeded
};

// Runs each case under three outcomes. The result rule it checks: the function returns the
// record's ret when the system call succeeds, and -1 when the system call is refused, whatever the
// errno.
TEST_F(IspClient, EachRequestFunctionFillsItsRecordAndFollowsTheResultRule) {
    std::array<std::uint8_t, 1792> header{};
    std::array<std::uint8_t, 700> data{};
    data.fill(0x5A);
    // Four different values, so a wrong order would show. They stand in place of header addresses
    // and are not followed in this test, just compared as numbers.
    std::uint32_t p_headers[4] = {0x11, 0x22, 0x33, 0x44};
    // Different sizes again: the first must arrive as scanram_size_in_byte 1 and the last as
    // bl_size_in_byte 4.
    hal_nand_boot_partition_size_t sizes{1, 2, 3, 4};
    hal_nand_boot_each_partition_info_t info{};
    hal_nand_boot_total_partition_info_t totals{};
    std::uint32_t a = 0, b = 0, sectors = 0;
    std::uint16_t total = 0;
    nand_user_partition_t list[3] = {{1, 2, 3, 0, 1}, {4, 5, 6, 0, 1}, {7, 8, 9, 0, 1}}, entry{};
    // Room for the three sectors of 512 bytes that the read case asks for.
    std::vector<std::uint8_t> read(1536);

    // Compares caller memory, as seen through the address in the record, with the expected bytes.
    // user_bytes gives an empty vector when the n bytes are not all mapped, so a bad address fails
    // the comparison instead of crashing the test.
    auto bytes_at = [](std::uint32_t addr, const void* expected, std::size_t n) {
        std::vector<std::uint8_t> want(static_cast<const std::uint8_t*>(expected),
                                       static_cast<const std::uint8_t*>(expected) + n);
        EXPECT_EQ(user_bytes(addr, n), want);
    };
    // The record carries the address of the array of four header addresses, not the headers
    // themselves; what is compared are the array's 16 bytes.
    auto header_ptrs = [&](const Call& c, std::uint32_t field) {
        bytes_at(field, p_headers, sizeof p_headers);
    };
    // Placeholders for cases with nothing to add: calling an empty std::function would throw.
    auto nothing = [](std::uint8_t*) {};
    auto nothing_back = [](bool) {};

    // Several functions share a request code and are told apart by the record's action. Code 8,
    // for one, serves start, continue and end with actions 1, 2 and 3, so the action check matters
    // as much as the code.
    const RequestCase cases[] = {
        {"open", [] { return nand_isp_open(0xCAFE0001); }, 1,
         [](const Call& c) { EXPECT_EQ(c.as<hal_nand_isp_open_t>().isp_sig, 0xCAFE0001u); }, nothing,
         nothing_back},
        {"close", [] { return nand_isp_close(); }, 2, [](const Call& c) { EXPECT_EQ(c.record.size(), 4u); },
         nothing, nothing_back},
        {"read header", [&] { return nand_isp_ecc_read_header(2, 1, header.data(), 1792); }, 3,
         [&](const Call& c) {
             auto r = c.as<hal_nand_isp_read_header_t>();
             EXPECT_EQ(r.which_cs, 2);
             EXPECT_EQ(r.read_which, 1u);
             EXPECT_EQ(r.header_buf_size, 1792u);
         },
         [](std::uint8_t* record) {
             // Writes through the address the client sent, as the driver would. The last byte,
             // 1791, is the one checked afterwards, which shows that the whole buffer is reachable
             // and comes back.
             std::uint8_t page[1792];
             std::memset(page, 0xC3, sizeof page);
             EXPECT_TRUE(kshim::user_copy_out(as<hal_nand_isp_read_header_t>(record).header_buf, page, 1792));
         },
         [&](bool answered) { EXPECT_EQ(header[1791], answered ? 0xC3 : 0); }},
        {"write header", [&] { return nand_isp_ecc_write_header(p_headers); }, 4,
         [&](const Call& c) { header_ptrs(c, c.as<hal_nand_isp_write_header_t>().p_headers); }, nothing,
         nothing_back},
        {"profile to header", [&] { return nand_isp_nand_profile_to_header(p_headers); }, 5,
         [&](const Call& c) { header_ptrs(c, c.as<hal_nand_isp_write_header_t>().p_headers); }, nothing,
         nothing_back},
        {"write scanram", [&] { return nand_isp_ecc_write_scanram(data.data(), 700); }, 6,
         [&](const Call& c) {
             EXPECT_EQ(c.as<hal_nand_isp_write_scanram_t>().size_in_byte, 700u);
             bytes_at(c.as<hal_nand_isp_write_scanram_t>().data, data.data(), 700);
         },
         nothing, nothing_back},
        {"write smallbl", [&] { return nand_isp_ecc_write_smallbl(data.data(), 300); }, 7,
         [&](const Call& c) { EXPECT_EQ(c.as<hal_nand_isp_write_smallbl_t>().size_in_byte, 300u); }, nothing,
         nothing_back},
        {"start hwpreinit", [] { return nand_isp_ecc_start_write_hwpreinit(); }, 8,
         [](const Call& c) {
             // Starting carries no data, so the address must be 0 and not something left from
             // another call.
             EXPECT_EQ(c.as<hal_nand_isp_write_hwpreinit_t>().action, 1);
             EXPECT_EQ(c.as<hal_nand_isp_write_hwpreinit_t>().data, 0u);
         },
         nothing, nothing_back},
        {"continue hwpreinit", [&] { return nand_isp_ecc_continue_write_hwpreinit(data.data(), 700); }, 8,
         [&](const Call& c) {
             auto r = c.as<hal_nand_isp_write_hwpreinit_t>();
             EXPECT_EQ(r.action, 2);
             EXPECT_EQ(r.bulk_size_in_byte, 700u);
             bytes_at(r.data, data.data(), 700);
         },
         nothing, nothing_back},
        {"end hwpreinit", [] { return nand_isp_ecc_end_write_hwpreinit(); }, 8,
         [](const Call& c) { EXPECT_EQ(c.as<hal_nand_isp_write_hwpreinit_t>().action, 3); }, nothing,
         nothing_back},
        {"start bl", [] { return nand_isp_ecc_start_write_bl(); }, 9,
         [](const Call& c) { EXPECT_EQ(c.as<hal_nand_isp_write_bl_t>().action, 1); }, nothing, nothing_back},
        {"continue bl", [&] { return nand_isp_ecc_continue_write_bl(data.data(), 10); }, 9,
         [](const Call& c) { EXPECT_EQ(c.as<hal_nand_isp_write_bl_t>().bulk_size_in_byte, 10u); }, nothing,
         nothing_back},
        {"end bl", [] { return nand_isp_ecc_end_write_bl(); }, 9,
         [](const Call& c) { EXPECT_EQ(c.as<hal_nand_isp_write_bl_t>().action, 3); }, nothing, nothing_back},
        {"config boot partitions", [&] { return nand_isp_config_boot_partition_size(&sizes); }, 10,
         [](const Call& c) {
             // which_partition belongs to another action's part of the record and must stay 0
             // here.
             auto r = c.as<hal_nand_isp_boot_partition_t>();
             EXPECT_EQ(r.action, 1);
             EXPECT_EQ(r.size_partition.scanram_size_in_byte, 1u);
             EXPECT_EQ(r.size_partition.bl_size_in_byte, 4u);
             EXPECT_EQ(r.each_partition.which_partition, 0);
         },
         nothing, nothing_back},
        {"each partition info",
         [&] {
             // Reset on each run, because the previous outcome left nr_data_copies at 6 and a
             // refused call is expected to leave 0.
             info = {};
             info.nr_bad = 9;  // the caller's info is sent as it is
             return nand_isp_get_each_boot_partition_info(3, &info);
         },
         10,
         [](const Call& c) {
             auto r = c.as<hal_nand_isp_boot_partition_t>();
             EXPECT_EQ(r.action, 2);
             EXPECT_EQ(r.each_partition.which_partition, 3);
             EXPECT_EQ(r.each_partition.nr_bad, 9);
         },
         [](std::uint8_t* record) {
             as<hal_nand_isp_boot_partition_t>(record).each_partition.nr_data_copies = 6;
         },
         [&](bool answered) { EXPECT_EQ(info.nr_data_copies, answered ? 6 : 0); }},
        {"total partition info",
         [&] {
             // nr_bad 4 must arrive in the record as the caller set it, while end_phy_block has to
             // be back at 0 for the refused outcome.
             totals = {};
             totals.nr_bad = 4;
             return nand_isp_get_total_boot_partition_info(&totals);
         },
         10,
         [](const Call& c) {
             EXPECT_EQ(c.as<hal_nand_isp_boot_partition_t>().action, 3);
             EXPECT_EQ(c.as<hal_nand_isp_boot_partition_t>().total_partition.nr_bad, 4);
         },
         [](std::uint8_t* record) {
             as<hal_nand_isp_boot_partition_t>(record).total_partition.end_phy_block = 77;
         },
         [&](bool answered) { EXPECT_EQ(totals.end_phy_block, answered ? 77u : 0u); }},
        {"start erase", [&] { return nand_isp_start_erase_all(1, 32, &a); }, 11,
         [](const Call& c) {
             // total_blk is an output and must be sent as 0. By the second and third outcome `a`
             // comes in as 12 from the end erase case, so the 0 expected after a refusal shows
             // that the function clears it.
             auto r = c.as<hal_nand_isp_erase_all_t>();
             EXPECT_EQ(r.action, 1);
             EXPECT_EQ(r.erase_option, 1u);
             EXPECT_EQ(r.nr_per_continue, 32u);
             EXPECT_EQ(r.total_blk, 0u);
         },
         [](std::uint8_t* record) { as<hal_nand_isp_erase_all_t>(record).total_blk = 4152; },
         [&](bool answered) { EXPECT_EQ(a, answered ? 4152u : 0u); }},
        {"continue erase",
         [&] {
             // These two counts go both ways: the caller's 3 and 4 are sent, and the layer's
             // values replace them. After a refusal `a` keeps its 3.
             a = 3, b = 4;
             return nand_isp_continue_erase_all(&a, &b);
         },
         11,
         [](const Call& c) {
             auto r = c.as<hal_nand_isp_erase_all_t>();
             EXPECT_EQ(r.action, 2);
             EXPECT_EQ(r.acc_bad_blk, 3u);
             EXPECT_EQ(r.acc_later_bad_blk, 4u);
         },
         [](std::uint8_t* record) {
             as<hal_nand_isp_erase_all_t>(record).acc_bad_blk = 5;
             as<hal_nand_isp_erase_all_t>(record).acc_later_bad_blk = 0;
         },
         [&](bool answered) { EXPECT_EQ(a, answered ? 5u : 3u); }},
        {"end erase",
         [&] {
             // Here the counts are outputs only. The 99 must not reach the record, and a refused
             // call must turn `a` into 0.
             a = b = 99;
             return nand_isp_end_erase_all(&a, &b);
         },
         11,
         [](const Call& c) {
             auto r = c.as<hal_nand_isp_erase_all_t>();
             EXPECT_EQ(r.action, 3);
             EXPECT_EQ(r.total_bad_blk, 0u);
         },
         [](std::uint8_t* record) { as<hal_nand_isp_erase_all_t>(record).total_bad_blk = 12; },
         [&](bool answered) { EXPECT_EQ(a, answered ? 12u : 0u); }},
        {"put driver header", [&] { return nand_isp_put_driver_header(p_headers); }, 12,
         [&](const Call& c) {
             // Putting and getting use the same record and the same address field; the action
             // alone gives the direction.
             EXPECT_EQ(c.as<hal_nand_isp_handle_driver_header_t>().action, 1);
             header_ptrs(c, c.as<hal_nand_isp_handle_driver_header_t>().p_headers);
         },
         nothing, nothing_back},
        {"get driver header", [&] { return nand_isp_get_driver_header(p_headers); }, 12,
         [&](const Call& c) {
             EXPECT_EQ(c.as<hal_nand_isp_handle_driver_header_t>().action, 2);
             header_ptrs(c, c.as<hal_nand_isp_handle_driver_header_t>().p_headers);
         },
         nothing, nothing_back},
        {"load driver header", [] { return nand_isp_load_driver_header(); }, 12,
         [](const Call& c) {
             // Loading and storing work on headers the layer already has, so no address goes
             // along.
             EXPECT_EQ(c.as<hal_nand_isp_handle_driver_header_t>().action, 3);
             EXPECT_EQ(c.as<hal_nand_isp_handle_driver_header_t>().p_headers, 0u);
         },
         nothing, nothing_back},
        {"store driver header", [] { return nand_isp_store_driver_header(); }, 12,
         [](const Call& c) { EXPECT_EQ(c.as<hal_nand_isp_handle_driver_header_t>().action, 4); }, nothing,
         nothing_back},
        {"store gbt", [] { return nand_isp_store_gbt(); }, 13,
         [](const Call& c) {
             // The record's size is checked as well: 12 bytes, of which `reserved` must go out as
             // 0.
             EXPECT_EQ(c.record.size(), 12u);
             EXPECT_EQ(c.as<hal_nand_isp_handle_gbt_t>().action, 4);
             EXPECT_EQ(c.as<hal_nand_isp_handle_gbt_t>().reserved, 0u);
         },
         nothing, nothing_back},
        {"read boot partition",
         [&] {
             // `sectors` goes in as the number wanted, 3, and comes back as the number delivered,
             // 2. A refused call leaves 0, so the caller does not take the request for a result.
             sectors = 3;
             return nand_isp_read_boot_partition(5, 1, 2, 7, read.data(), &sectors);
         },
         14,
         [&](const Call& c) {
             auto r = c.as<hal_nand_isp_read_boot_partition_t>();
             EXPECT_EQ(r.which_partition, 5);
             EXPECT_EQ(r.which_block_copy, 1);
             EXPECT_EQ(r.which_data_copy, 2);
             EXPECT_EQ(r.start_sector, 7u);
             EXPECT_EQ(r.bulk_size_in_sector, 3u);
             // The mapped range fits the request exactly: 3 * 512 = 1536 bytes can be read, one
             // more cannot.
             EXPECT_EQ(user_bytes(r.data, 1536).size(), 1536u);
             EXPECT_TRUE(user_bytes(r.data, 1537).empty());
         },
         [](std::uint8_t* record) { as<hal_nand_isp_read_boot_partition_t>(record).ret_size_in_sector = 2; },
         [&](bool answered) { EXPECT_EQ(sectors, answered ? 2u : 0u); }},
        {"configure user partitions", [&] { return nand_isp_config_user_partition_size(2, 3, list); }, 15,
         [&](const Call& c) {
             // For this action nr_partition is a count, and the list holds three entries of 12
             // bytes each.
             auto r = c.as<hal_nand_isp_user_partition_t>();
             EXPECT_EQ(r.action, 1);
             EXPECT_EQ(r.partition_kind, 2);
             EXPECT_EQ(r.nr_partition, 3);
             bytes_at(r.p_user_partition_list, list, sizeof list);
         },
         nothing, nothing_back},
        {"update user partition", [&] { return nand_isp_update_user_partition_info(1, 4, &list[1]); }, 15,
         [&](const Call& c) {
             // For this action nr_partition is the entry's index, 4, and the address leads to that
             // single entry rather than to a list.
             auto r = c.as<hal_nand_isp_user_partition_t>();
             EXPECT_EQ(r.action, 2);
             EXPECT_EQ(r.partition_kind, 1);
             EXPECT_EQ(r.nr_partition, 4);
             bytes_at(r.p_user_partition_list, &list[1], 12);
         },
         nothing, nothing_back},
        {"get user partition",
         [&] {
             // Cleared on each run so that the 0x42 of an earlier outcome cannot be mistaken for a
             // result.
             entry = {};
             return nand_isp_get_user_partition_info(1, 5, &entry);
         },
         15,
         [](const Call& c) {
             EXPECT_EQ(c.as<hal_nand_isp_user_partition_t>().action, 3);
             EXPECT_EQ(c.as<hal_nand_isp_user_partition_t>().nr_partition, 5);
         },
         [](std::uint8_t* record) {
             nand_user_partition_t e{10, 20, 0x42, 0, 1};
             EXPECT_TRUE(kshim::user_copy_out(as<hal_nand_isp_user_partition_t>(record).p_user_partition_list,
                                              &e, sizeof e));
         },
         [&](bool answered) { EXPECT_EQ(entry.user_byte, answered ? 0x42 : 0); }},
        {"store user partitions", [] { return nand_isp_store_user_partition_info(2); }, 15,
         [](const Call& c) {
             // Storing names the partition kind and sends no list: the address must be 0.
             auto r = c.as<hal_nand_isp_user_partition_t>();
             EXPECT_EQ(r.action, 4);
             EXPECT_EQ(r.partition_kind, 2);
             EXPECT_EQ(r.p_user_partition_list, 0u);
         },
         nothing, nothing_back},
        {"user partition total",
         [&] {
             // 55 is neither of the accepted results, 7 and 0, so a function that leaves the total
             // alone fails the check after the loop.
             total = 55;
             return nand_isp_get_user_partition_total(0, &total);
         },
         15,
         [](const Call& c) {
             EXPECT_EQ(c.as<hal_nand_isp_user_partition_t>().action, 5);
             EXPECT_EQ(c.as<hal_nand_isp_user_partition_t>().partition_kind, 0);
         },
         [](std::uint8_t* record) { as<hal_nand_isp_user_partition_t>(record).nr_partition = 7; },
         nothing_back},  // checked below: it depends on ret
    };

    // One way for a request to end: what the system call gives, what ret the layer writes, and
    // what the caller must see.
    struct Outcome {
        int syscall;  // what the node's ioctl answers
        std::int32_t ret;
        int result;  // what the function must return
    };
    // Success, a failure told by the layer in ret, and a refused system call. In the third the
    // answer returns before ret is written, so -12005 stays out of the record and the caller gets
    // -1.
    for (Outcome o : {Outcome{0, 0, 0}, Outcome{0, -12005, -12005}, Outcome{-EFAULT, -12005, -1}}) {
        for (const RequestCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " syscall " + std::to_string(o.syscall) + " ret " +
                         std::to_string(o.ret));
            // The read header case expects 0 in the last byte after a refusal, and earlier
            // outcomes have left 0xC3 there.
            header.fill(0);
            node->clear();
            // Replaced for each case before its call, so the references to `c` and `o` are valid
            // whenever the answer runs.
            node->answer([&](unsigned long code, std::uint8_t* record) {
                // Checked while the request runs, when addresses inside the record are valid.
                c.sent(Call{0, code,
                            std::vector<std::uint8_t>(record, record + hal_nand_ioctl_record_size(code))});
                if (o.syscall) return o.syscall;  // refused: nothing copied back
                c.layer(record);
                set_ret(code, record, o.ret);
                return 0;
            });
            EXPECT_EQ(c.call(), o.result);
            std::vector<Call> calls = node->calls();
            // One function call is one request. This stops the test on failure, because calls[0]
            // is read next.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].code, c.code);
            std::int32_t sent_ret;
            // The log holds the record as it was sent, before the answer changed it; otherwise
            // -12005 would show up here in the second outcome.
            std::memcpy(&sent_ret, calls[0].record.data() + hal_nand_ioctl_ret_offset(c.code), 4);
            EXPECT_EQ(sent_ret, 0);  // ret is cleared before every request
            // Depends on the system call alone, not on ret.
            c.got(o.syscall == 0);
        }
        // The total is copied back only when ret says the count is good.
        EXPECT_EQ(total, o.syscall == 0 && o.ret == 0 ? 7 : 0);
    }
}

// Follows one connection through its states: already open, closed, closed again, refused by the
// layer and refused at the open.
TEST_F(IspClient, ConnectingTwiceSendsNothingAndAFailedOpenClosesTheDescriptor) {
    // -5 is not a number connect could give, so the 3 below must have been written by the call. It
    // is the descriptor SetUp's connection holds.
    int fd = -5;
    EXPECT_EQ(hal_nand_isp_connect(&fd), 0);
    EXPECT_EQ(fd, 3);
    EXPECT_TRUE(node->calls().empty());
    hal_nand_isp_disconnect();
    // Disconnecting sends the close request, code 2, and then gives up descriptor 3.
    EXPECT_EQ(node->codes(), std::vector<unsigned long>{2});
    EXPECT_EQ(node->releases(), std::vector<int>{3});
    hal_nand_isp_disconnect();  // not connected: nothing
    EXPECT_EQ(node->codes().size(), 1u);

    answer_all(-1);
    EXPECT_EQ(hal_nand_isp_connect(&fd), -1);
    // The caller still learns the number that was opened, although the connection failed and the
    // descriptor has been closed again.
    EXPECT_EQ(fd, 3);
    EXPECT_EQ(node->calls().back().as<hal_nand_isp_open_t>().isp_sig, HAL_NAND_ISP_OPEN_SIGNATURE);
    // One release from the disconnect above, one from the failed connect.
    EXPECT_EQ(node->releases().size(), 2u);
    EXPECT_FALSE(hal_nand_isp_connected());

    // Now the node cannot be opened at all, so there is no descriptor to report and fd becomes -1.
    node->refuse_opens(ENOENT);
    EXPECT_EQ(hal_nand_isp_connect(&fd), -1);
    EXPECT_EQ(fd, -1);
}

// The layer's side of requests 3 and 4: read fills each chip select's header
// with its number, write keeps the four headers it was given.
struct HeaderLayer {
    // Chip select whose read answers with an error; -1 matches none.
    int fail_read_cs = -1;
    // Chip selects in the order they were read, which is how the tests see where the client
    // stopped.
    std::vector<int> read_cs;
    // Copies taken during the write request, since the caller's addresses are released afterwards.
    // One write request adds four entries, in chip select order.
    std::vector<std::vector<std::uint8_t>> written;

    // Other codes fall through with the record untouched and succeed.
    int operator()(unsigned long code, std::uint8_t* record) {
        if (code == NAND_IOCTL_ISP_READ_HEADER) {
            auto& r = as<hal_nand_isp_read_header_t>(record);
            read_cs.push_back(r.which_cs);
            // Chip select 2 gets a header full of 0xA2, so a header written to the wrong place can
            // be recognised.
            std::vector<std::uint8_t> h(r.header_buf_size, static_cast<std::uint8_t>(0xA0 + r.which_cs));
            // The bytes are copied out even with the error set, so the client has to go by ret and
            // not by whether data arrived.
            if (r.which_cs == fail_read_cs) r.ret = -12023;
            EXPECT_TRUE(kshim::user_copy_out(r.header_buf, h.data(), h.size()));
        } else if (code == NAND_IOCTL_ISP_WRITE_HEADER) {
            // Two steps: the record leads to four addresses, and each address to a whole header.
            std::uint32_t headers[4];
            EXPECT_TRUE(kshim::user_copy_in(headers, as<hal_nand_isp_write_header_t>(record).p_headers, 16));
            for (std::uint32_t h : headers) written.push_back(user_bytes(h, HAL_NAND_DRIVER_HEADER_SIZE));
        }
        return 0;
    }
};

// Patches one range in the headers of four chip selects and looks at what is written back, first
// with a range in the auxiliary header and then with one in the boot header.
TEST_F(IspClient, UpdateReadsEveryHeaderPatchesThemAndSumsAPatchedAuxiliaryHeader) {
    // std::function copies what it is given, so a HeaderLayer passed directly would log into a
    // copy. The shared pointer lets the test read the same object.
    auto layer = std::make_shared<HeaderLayer>();
    node->answer([layer](unsigned long code, std::uint8_t* record) { return (*layer)(code, record); });
    // Offset 1790 with two bytes falls inside the checksum word itself. Were the patch applied
    // after the sum, "XY" would be left in the stored word and the comparison below would fail.
    EXPECT_EQ(hal_nand_isp_update_boot_header(1790, "XY", 2, nullptr, nullptr), 0);
    EXPECT_EQ(layer->read_cs, (std::vector<int>{0, 1, 2, 3}));
    ASSERT_EQ(layer->written.size(), 4u);
    for (int cs = 0; cs < 4; ++cs) {
        const std::vector<std::uint8_t>& h = layer->written[cs];
        EXPECT_EQ(h[0], 0xA0 + cs);
        EXPECT_EQ(h[1787], 0xA0 + cs);
        // The checksum word (1788-1791) is the auxiliary header's sum, after the patch.
        std::uint32_t sum = hal_nand_aux_header_checksum(h.data() + 1024);
        // Puts the word together with its lowest byte first. The top byte is widened to unsigned
        // before the shift, as a value such as 0xA1 would not fit a signed int after 24 places.
        std::uint32_t stored =
            h[1788] | h[1789] << 8 | h[1790] << 16 | static_cast<std::uint32_t>(h[1791]) << 24;
        EXPECT_EQ(stored, sum);
    }

    // Within the boot header the auxiliary header is left as read.
    layer->written.clear();
    // Bytes 1022 and 1023 are the last two of the 1024-byte boot header, so this range ends
    // exactly where the auxiliary header begins.
    EXPECT_EQ(hal_nand_isp_update_boot_header(1022, "ab", 2, nullptr, nullptr), 0);
    EXPECT_EQ(layer->written[1][1022], 'a');
    EXPECT_EQ(layer->written[1][1023], 'b');
    // The last checksum byte still has chip select 1's fill value: no new sum was stored.
    EXPECT_EQ(layer->written[1][1791], 0xA1);
}

// Two ways for an update to end without a write: a header that cannot be read, and a range that
// does not fit.
TEST_F(IspClient, UpdateStopsAtTheFirstFailedReadAndRefusesRangesOutsideTheHeader) {
    auto layer = std::make_shared<HeaderLayer>();
    layer->fail_read_cs = 1;
    node->answer([layer](unsigned long code, std::uint8_t* record) { return (*layer)(code, record); });
    std::vector<std::string> steps;
    // The lambda captures nothing, so it can serve as a plain function pointer; the vector travels
    // as the context.
    auto step = [](void* context, const char* request, int result) {
        static_cast<std::vector<std::string>*>(context)->push_back(std::string(request) + "=" +
                                                                   std::to_string(result));
    };
    EXPECT_EQ(hal_nand_isp_update_boot_header(4, "Z", 1, step, &steps), -12023);
    // Chip selects 2 and 3 are not read after the failure at 1, and header 0, read without error,
    // is not written either. The failed read is still reported as a step.
    EXPECT_EQ(layer->read_cs, (std::vector<int>{0, 1}));
    EXPECT_TRUE(layer->written.empty());
    EXPECT_THAT(steps,
                ::testing::ElementsAre("nand_isp_ecc_read_header=0", "nand_isp_ecc_read_header=-12023"));

    node->clear();
    struct Range {
        std::int64_t offset;
        std::size_t length;
    };
    // The header has 1792 bytes. {1791, 2} would end at 1793, {1793, 0} is empty but starts past
    // the end, and INT64_MAX plus a length would overflow, so the bound cannot be tested by simply
    // adding. The literal is shorter than some lengths, so the refusal has to come before any byte
    // is read from it.
    for (Range r : {Range{-1, 1}, Range{1791, 2}, Range{1793, 0}, Range{0, 1793}, Range{INT64_MAX, 1}})
        EXPECT_EQ(hal_nand_isp_update_boot_header(r.offset, "0123456789", r.length, nullptr, nullptr), -1)
            << r.offset;
    // The ranges are refused before the first read request goes out.
    EXPECT_TRUE(node->calls().empty());
}

// Looks at the caller's memory during each request to see which buffers the header operations pass
// and what the first one holds.
TEST_F(IspClient, HeaderOperationsSendTheHeaderInBufferZeroThroughTheHeldAddresses) {
    std::vector<std::uint8_t> header(1024);
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::vector<std::uint8_t>> seen;
    std::vector<std::uint32_t> addresses;
    node->answer([&](unsigned long code, std::uint8_t* record) {
        // Code 12 uses another record type than the profile request, so the address of the list is
        // taken from the matching one.
        std::uint32_t p = code == 12 ? as<hal_nand_isp_handle_driver_header_t>(record).p_headers
                                     : as<hal_nand_isp_write_header_t>(record).p_headers;
        std::uint32_t headers[4];
        EXPECT_TRUE(kshim::user_copy_in(headers, p, sizeof headers));
        // Replaced on each request; the checks below look at the last list.
        addresses.assign(headers, headers + 4);
        seen.push_back(user_bytes(headers[0], 1024));
        if (code == NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER) {  // the layer fills chip-dependent fields
            std::uint8_t page_size[2] = {0x00, 0x20};
            // Written after `seen` has its copy, so seen[0] shows what the client sent and not
            // what the layer changed.
            EXPECT_TRUE(kshim::user_copy_out(headers[0] + 36, page_size, 2));
        }
        return 0;
    });
    // Preparing is a merge, code 5, followed by a put, code 12 with action 1.
    EXPECT_EQ(hal_nand_isp_prepare_boot_header(header.data(), nullptr, nullptr), 0);
    EXPECT_EQ(node->codes(), (std::vector<unsigned long>{5, 12}));
    EXPECT_EQ(node->calls()[1].as<hal_nand_isp_handle_driver_header_t>().action, 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], header);
    // Four distinct buffers, each with room for a whole driver header.
    for (std::uint32_t a : addresses) EXPECT_EQ(user_bytes(a, HAL_NAND_DRIVER_HEADER_SIZE).size(), 1792u);
    // A set drops duplicates, so four elements mean that no two headers share a buffer.
    EXPECT_EQ(std::set<std::uint32_t>(addresses.begin(), addresses.end()).size(), 4u);

    // The input has 36 * 7 = 252 and 37 * 7 = 259, cut to 3, at the two filled places. The 0x00
    // and 0x20 can therefore come only from the layer, while byte 38 must be the input's own.
    std::uint8_t merged[1024];
    EXPECT_EQ(hal_nand_isp_merge_profile(header.data(), merged), 0);
    EXPECT_EQ(merged[36], 0x00);
    EXPECT_EQ(merged[37], 0x20);
    EXPECT_EQ(merged[38], header[38]);

    node->clear();
    EXPECT_EQ(hal_nand_isp_put_header(header.data()), 0);
    EXPECT_EQ(node->codes(), std::vector<unsigned long>{12});

    // A failing merge stops the preparation before the put.
    node->clear();
    answer_all(-19);
    EXPECT_EQ(hal_nand_isp_prepare_boot_header(header.data(), nullptr, nullptr), -19);
    EXPECT_EQ(node->codes(), std::vector<unsigned long>{5});
}

// Checks which requests each partition type needs, that the headers are stored last, and that a
// failure ends the sequence at once.
TEST_F(IspClient, WritingABootPartitionSendsItsRequestsThenStoresTheHeaders) {
    std::vector<std::uint8_t> image(70000, 0x61);
    struct Case {
        int type;
        int fail_at;  // the request (0-based) that fails, -1 none
        std::vector<unsigned long> codes;
        int result;
    };
    // Types 3 and 4 are written in start, continue and end. With type 4 failing at request 1,
    // neither the end nor the store follows. Types 5 and 0 send nothing and still give 0.
    const Case cases[] = {
        {1, -1, {6, 12}, 0},
        {2, -1, {7, 12}, 0},
        {3, -1, {8, 8, 8, 12}, 0},
        {4, -1, {9, 9, 9, 12}, 0},
        {4, 1, {9, 9}, -12010},
        {3, 3, {8, 8, 8, 12}, -12010},
        {5, -1, {}, 0},
        {0, -1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        node->clear();
        int n = 0;
        node->answer([&](unsigned long code, std::uint8_t* record) {
            // n counts requests from 0, so fail_at -1 matches none of them.
            set_ret(code, record, n++ == c.fail_at ? -12010 : 0);
            return 0;
        });
        std::vector<std::string> steps;
        auto step = [](void* context, const char* request, int) {
            static_cast<std::vector<std::string>*>(context)->push_back(request);
        };
        EXPECT_EQ(hal_nand_isp_write_boot_partition(c.type, image.data(), 70000, step, &steps), c.result);
        EXPECT_EQ(node->codes(), c.codes);
        // One step is reported per request, the failing one included.
        EXPECT_EQ(steps.size(), c.codes.size());
        if (c.type == 4 && c.fail_at < 0) {
            EXPECT_THAT(
                steps, ::testing::ElementsAre("nand_isp_ecc_start_write_bl", "nand_isp_ecc_continue_write_bl",
                                              "nand_isp_ecc_end_write_bl", "nand_isp_store_driver_header"));
            // The whole image in one continue.
            EXPECT_EQ(node->calls()[1].as<hal_nand_isp_write_bl_t>().bulk_size_in_byte, 70000u);
        }
    }
}

// Drives a whole erase from start to end, once to completion and once with a start that fails.
TEST_F(IspClient, EraseAllContinuesUntilTheLayerIsDoneAndAlwaysEnds) {
    struct Case {
        std::int32_t start_ret;
        int good_continues;
        std::vector<std::string> lines;
        int result;
    };
    // In the first case two continues succeed and the third gives -75, which ends the loop without
    // making the result an error. In the second the start's -12 becomes the result and no progress
    // is reported.
    const Case cases[] = {
        {0, 2, {"64/100 bad 1 ret 0", "96/100 bad 2 ret 0", "96/100 bad 3 ret -75"}, 0},
        {-12, 0, {}, -12},
    };
    for (const Case& c : cases) {
        node->clear();
        int continues = 0;
        node->answer([&](unsigned long, std::uint8_t* record) {
            auto& r = as<hal_nand_isp_erase_all_t>(record);
            if (r.action == 1) {
                r.total_blk = 100;
                r.ret = c.start_ret;
            } else if (r.action == 2) {
                // Adds to the count that was sent in. The 1, 2, 3 in the expected lines come about
                // only if the client passes the running count back on each continue.
                r.acc_bad_blk += 1;
                r.ret = continues++ < c.good_continues ? 0 : -75;
            } else {
                r.total_bad_blk = 3;
            }
            return 0;
        });
        std::vector<std::string> lines;
        // The text shows erased + 32. After the first continue erased is 32, giving 64; after the
        // second it is 64, giving 96; the failing third adds nothing, so 96 appears again.
        auto progress = [](void* context, const hal_nand_isp_erase_progress_t* p) {
            static_cast<std::vector<std::string>*>(context)->push_back(
                std::to_string(p->erased + 32) + "/" + std::to_string(p->total) + " bad " +
                std::to_string(p->bad) + " ret " + std::to_string(p->ret));
        };
        hal_nand_isp_erase_progress_t summary{};
        EXPECT_EQ(hal_nand_isp_erase_all(1, progress, &lines, &summary), c.result);
        EXPECT_EQ(lines, c.lines);
        // The end request goes out in both cases, even when the start failed.
        EXPECT_EQ(node->calls().back().as<hal_nand_isp_erase_all_t>().action, 3);
        EXPECT_EQ(node->calls().front().as<hal_nand_isp_erase_all_t>().nr_per_continue, 32u);
        // Counts successful continues alone: 32 * 2 = 64 in the first case, 0 in the second.
        EXPECT_EQ(summary.erased, 32u * c.good_continues);
        EXPECT_EQ(summary.bad, 3u);
        // Neither the -75 of the last continue nor the -12 of the start ends up in the summary's
        // ret.
        EXPECT_EQ(summary.ret, 0);
    }
}

// Sizes are given in bytes and kept in sectors; the lists have twelve entries, and storing one
// takes a layout request followed by a store request.
TEST_F(IspClient, UserPartitionListsAreSetWithinTheirBoundsAndStoredByCount) {
    // 1000 bytes need 2 sectors of 512, 1 << 20 bytes are 2048 sectors, and 0x1FF keeps its low
    // byte 0xFF.
    EXPECT_EQ(hal_nand_isp_set_user_partition(1, 0, 1000, 1 << 20, 0x1FF), 0);
    EXPECT_EQ(hal_nand_isp_set_user_partition(1, 1, 0, 512, 7), 0);
    // Index 11 is the last one accepted.
    EXPECT_EQ(hal_nand_isp_set_user_partition(2, 11, 513, 1025, 3), 0);
    struct Bad {
        std::int64_t index, data, partition;
    };
    // Index 12 is one too far, negative sizes are refused, and 512 << 32 bytes would be 2 to the
    // power of 32 sectors, one more than 32 bits can hold.
    for (Bad b : {Bad{-1, 0, 0}, Bad{12, 0, 0}, Bad{0, -1, 0}, Bad{0, 0, -512}, Bad{0, 512LL << 32, 0}})
        EXPECT_EQ(hal_nand_isp_set_user_partition(1, b.index, b.data, b.partition, 0), -1) << b.index;

    answer_all(0);
    EXPECT_EQ(hal_nand_isp_store_user_partitions(1, 2, nullptr, nullptr), 0);
    EXPECT_EQ(node->codes(), (std::vector<unsigned long>{15, 15}));
    auto config = node->calls()[0].as<hal_nand_isp_user_partition_t>();
    EXPECT_EQ(config.nr_partition, 2);
    EXPECT_EQ(node->calls()[1].as<hal_nand_isp_user_partition_t>().action, 4);
    // The list as the layer saw it: sectors rounded up, user byte cut to 8 bits, attribute 1.
    std::vector<std::uint8_t> sent;
    // The list lies in caller memory that is readable only while the request runs, so it is copied
    // here and the store is repeated below. The second request, action 4, has no list and is
    // passed over.
    node->answer([&](unsigned long, std::uint8_t* record) {
        if (as<hal_nand_isp_user_partition_t>(record).action == 1)
            sent = user_bytes(as<hal_nand_isp_user_partition_t>(record).p_user_partition_list, 24);
        return 0;
    });
    node->clear();
    hal_nand_isp_store_user_partitions(1, 2, nullptr, nullptr);
    nand_user_partition_t entries[2];
    // Stops here if the list was not readable, before the copy below reads 24 bytes from it.
    ASSERT_EQ(sent.size(), sizeof entries);
    std::memcpy(entries, sent.data(), sizeof entries);
    EXPECT_EQ(entries[0].data_size, 2u);
    EXPECT_EQ(entries[0].partition_size, 2048u);
    EXPECT_EQ(entries[0].user_byte, 0xFF);
    EXPECT_EQ(entries[0].attri, 1);
    EXPECT_EQ(entries[1].data_size, 0u);
    EXPECT_EQ(entries[1].partition_size, 1u);

    node->clear();
    // Counts past the twelve entries, or below zero, are refused without a request; 12 itself is
    // used further down.
    for (std::int64_t count : {-1, 13, 42})
        EXPECT_EQ(hal_nand_isp_store_user_partitions(2, count, nullptr, nullptr), -1);
    EXPECT_TRUE(node->calls().empty());
    answer_all(-12023);
    EXPECT_EQ(hal_nand_isp_store_user_partitions(2, 12, nullptr, nullptr), -12023);
    EXPECT_EQ(node->codes(), std::vector<unsigned long>{15});  // no store after a failed layout
}

TEST_F(IspClient, FindsTheAppPartitionByItsUserByte) {
    // Captured by reference, so changing it later in the test changes the next answer.
    std::int32_t total_ret = 0;
    node->answer([&](unsigned long, std::uint8_t* record) {
        auto& r = as<hal_nand_isp_user_partition_t>(record);
        if (r.action == 5) {
            r.nr_partition = 3;
            r.ret = total_ret;
        } else {
            // The three entries carry user bytes 7, 9 and 11 for index 0, 1 and 2.
            nand_user_partition_t e{1, 1, static_cast<std::uint8_t>(7 + 2 * r.nr_partition), 0, 1};
            kshim::user_copy_out(r.p_user_partition_list, &e, sizeof e);
        }
        return 0;
    });
    // Starts at 5 so that the 0 expected after a successful search must have been written by the
    // call.
    int failure = 5;
    EXPECT_EQ(hal_nand_isp_find_app_partition(9, &failure), 1);
    EXPECT_EQ(failure, 0);
    // 0x10B cut to 8 bits is 0x0B, which is 11, the user byte of entry 2.
    EXPECT_EQ(hal_nand_isp_find_app_partition(0x10B, &failure), 2);  // its low 8 bits
    // Both a missing entry and a failed request give -1; `failure` tells them apart, 0 here and
    // -22 below.
    EXPECT_EQ(hal_nand_isp_find_app_partition(12, &failure), -1);
    EXPECT_EQ(failure, 0);
    total_ret = -22;
    EXPECT_EQ(hal_nand_isp_find_app_partition(9, &failure), -1);
    EXPECT_EQ(failure, -22);
}

// The count is made on a second descriptor that is opened and released within the call, while the
// ISP connection stays open beside it.
TEST_F(IspClient, CountsChipSelectsOnADebugConnectionOfItsOwn) {
    struct Case {
        std::int32_t open_ret, command_ret;
        int count;
        std::vector<unsigned long> codes;
    };
    // Code 70 opens, 78 asks and 71 closes. After a refused open there is nothing to close, but a
    // failed command is still followed by the close.
    for (Case c : {Case{0, 0, 2, {70, 78, 71}}, Case{-1, 0, -1, {70}}, Case{0, -12, -1, {70, 78, 71}}}) {
        node->clear();
        node->answer([&](unsigned long code, std::uint8_t* record) {
            if (code == 70) as<hal_nand_debug_open_t>(record).ret = c.open_ret;
            if (code == 78) {
                as<hal_nand_debug_command_t>(record).num_of_cs = 2;
                as<hal_nand_debug_command_t>(record).ret = c.command_ret;
            }
            return 0;
        });
        int fd = -5;
        EXPECT_EQ(hal_nand_isp_count_chip_selects(&fd), c.count);
        EXPECT_EQ(fd, 4);  // beside the ISP connection's descriptor
        EXPECT_EQ(node->codes(), c.codes);
        // The ISP connection's descriptor 3 must see none of this traffic.
        for (const Call& call : node->calls()) EXPECT_EQ(call.fd, 4);
        EXPECT_EQ(node->calls()[0].as<hal_nand_debug_open_t>().debug_sig, HAL_NAND_DEBUG_OPEN_SIGNATURE);
        // The refused open leaves a single call in the log, so there is no command record to look
        // at.
        if (c.codes.size() > 1) {
            auto command = node->calls()[1].as<hal_nand_debug_command_t>();
            EXPECT_EQ(command.action, 24);
            EXPECT_EQ(command.which_cs, 0);
            EXPECT_EQ(command.num_of_cs, 0);
        }
        // The descriptor is released in each of the three cases, including the one where the layer
        // refused the open.
        EXPECT_EQ(node->releases().back(), 4);
    }
    // With no descriptor opened, fd must change from 0 to -1.
    node->refuse_opens(EBUSY);
    int fd = 0;
    EXPECT_EQ(hal_nand_isp_count_chip_selects(&fd), -1);
    EXPECT_EQ(fd, -1);
}

TEST_F(IspClient, TheVersionTextIsAlwaysTerminatedAndEmptyWhenRefused) {
    char text[32];
    node->answer([](unsigned long code, std::uint8_t* arg) {
        EXPECT_EQ(code, 100u);
        // Fills the caller's 32 bytes completely, so the terminator can only come from the client:
        // 31 letters are left.
        std::memset(arg, 'v', 32);  // no terminator of its own
        return 0;
    });
    hal_nand_isp_version(text);
    EXPECT_EQ(std::string(text), std::string(31, 'v'));
    node->answer([](unsigned long, std::uint8_t* arg) {
        // Leaves bytes in the buffer and then fails, which checks that the client throws away a
        // partial answer.
        std::memcpy(arg, "partial", 7);
        return -ENOTTY;
    });
    hal_nand_isp_version(text);
    EXPECT_STREQ(text, "");
}

// First splits single byte values, then reads the byte through a simulated /dev/mem. No ISP
// connection takes part, so the fixture is not used.
TEST(BootConfig, SplitsTheConfigurationByteReadFromTheBootRomsHeaderCopy) {
    hal_nand_boot_config_t c = hal_nand_boot_config_of(0xA5);
    EXPECT_EQ(c.enable, 1);
    EXPECT_EQ(c.run_mode, 1);
    EXPECT_EQ(c.pin_mode, 1);
    EXPECT_EQ(c.nand_pieces, 2);
    // 0x7F has every bit set but the top one: enable becomes 0 while run_mode and pin_mode reach 3
    // and 7, and nand_pieces is 4.
    c = hal_nand_boot_config_of(0x7F);
    EXPECT_EQ(c.enable, 0);
    EXPECT_EQ(c.run_mode, 3);
    EXPECT_EQ(c.pin_mode, 7);
    EXPECT_EQ(c.nand_pieces, 4);

    // The byte is placed at 0xA0007BE0 + 628 = 0xA0007E54 in the simulated memory, where the
    // client has to find it through its mapping.
    simnand::Soc soc;
    std::mutex layer;
    *soc.sram.at(0xA0007BE0 + 628, 1) = 0x21;  // byte 628 of the header copy
    board_io::add_node("/dev/mem", std::make_shared<board::MemNode>(soc, layer));
    hal_nand_boot_config_t got{};
    EXPECT_EQ(hal_nand_isp_boot_config(&got), 0);
    EXPECT_EQ(got.enable, 0);
    EXPECT_EQ(got.run_mode, 1);
    EXPECT_EQ(got.nand_pieces, 2);
    EXPECT_EQ(board_io::open_descriptors(), 0u);
}

// Both failures return -1, so the printed message is what tells a failed open from a failed
// mapping.
TEST(BootConfig, SaysWhyThereIsNoConfiguration) {
    struct NoMap : board_io::Node {};  // opens, but maps nothing
    // With no node at the path, the open itself fails.
    board_io::remove_node("/dev/mem");
    ::testing::internal::CaptureStdout();
    hal_nand_boot_config_t got{};
    EXPECT_EQ(hal_nand_isp_boot_config(&got), -1);
    board_io::add_node("/dev/mem", std::make_shared<NoMap>());
    EXPECT_EQ(hal_nand_isp_boot_config(&got), -1);
    // Pushes out what C stdio may still hold in its buffer before the captured text is compared.
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: Can not open /dev/mem!\nmmap fail!\n");
    // In the second call the open had succeeded, so the failed mapping must not leave that
    // descriptor behind.
    EXPECT_EQ(board_io::open_descriptors(), 0u);
    board_io::remove_node("/dev/mem");
}

}  // namespace

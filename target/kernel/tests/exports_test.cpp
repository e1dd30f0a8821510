// What the module offers the drivers above it: exactly the names a flash
// translation layer and the driver of /dev/hal_nand link against.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "kshim/session.h"

namespace {

// Loads the module, sorts its exported names and the list, and takes the difference both ways. A
// name dropped from the module turns up in missing and a newly exported one in unlisted, so adding
// or removing an export means editing this list too.
TEST(ModuleExports, AreExactlyTheListedNames) {
    std::vector<std::string> expected = {
        // page and block API
        "Nand_Init", "Nand_init_hal_link", "Nand_Getinfo", "Nand_Chip_Switch", "Nand_Get_Physical_Blk_Cs",
        "Nand_ReadPhyPage", "Nand_ReadPhyPageAsync", "Nand_CacheReadPhyPage", "Nand_WritePhyPage",
        "Nand_CacheWritePhyPage", "Nand_CacheWritePhyPagePingPong", "Nand_ErasePhyBlock",
        "Nand_sw_bad_block_set", "good_block_check", "Nand_Use_2P_Program", "Nand_IsLastRetry",
        "Nand_Test_ReadPhyPage", "Nand_Reset_AC_Timing", "nandAdjustDmaTiming", "spare_flag_set_L",
        "spare_flag_set_H", "spare_flag_get_L", "spare_flag_get_H", "nand_get_spare_buf",
        "nand_write_status_get",
        // diagnostic print
        "nand_diag_printk", "dump_buffer", "nand_log_level_threshold",
        // bring-up and power states
        "hal_nand_init", "hal_nand_uninit", "hal_nand_suspend", "hal_nand_resume",
        // cache transfers
        "hal_nand_is_cache_program_allow", "hal_nand_is_cache_read_allow", "hal_nand_is_2p_program_allow",
        "hal_nand_get_cache_program_work_buf", "hal_nand_get_cache_program_spare_work_buf",
        "hal_nand_map_cache_program_work_buf", "hal_nand_unmap_cache_program_work_buf",
        "hal_nand_ecc_cache_write_physical_page",
        // platform glue
        "kmalloc_sram", "kfree_sram", "nand_platform_ms_get", "nand_platform_sdma_memcpy_dram_to_dram",
        "DrvNand_WP_Initial", "DrvNand_WP_Enable", "DrvNand_WP_Disable", "DrvNand_WP_Get",
        // BCH engine
        "get_bch_mode", "nand_bch_err_bits_get", "hal_bch_set_supress_message_level",
        // chip profiles
        "hal_nand_cs_number_locate",
        // boot header and user partitions
        "NandParseBootHeader", "GetAppSizeOfBlkFromBth", "GetPartSectorInfoFromBth", "GetPartNumFromBth",
        "GetAppPercentFromBth", "GetAppStartBlkFromBth", "GetDataBankLogicSizeFromBth",
        "GetDataBankRecycleSizeFromBth", "GetNoFSAreaSectorSizeFromBth", "hal_nand_user_partition_info_init",
        "hal_nand_user_partition_get_nr", "hal_nand_user_partition_get_info",
        "hal_nand_user_partition_get_nr_sector", "hal_nand_user_partition_get", "hal_nand_partition_priv_get",
        // requests
        "hal_nand_ioctl_isp", "hal_nand_ioctl_debug",
        // self-tests
        "hal_nand_test", "hal_nand_test_block", "hal_nand_test_link", "hal_nand_test_erase_all"};
    // A second guard on the list itself: an entry lost or added while editing stops the test
    // before the module is loaded. Change this count together with the list.
    ASSERT_EQ(expected.size(), 73u);

    kshim::Session s;
    // Fatal on failure, because the comparisons below mean nothing without a loaded module.
    ASSERT_EQ(s.insmod(VELLARD_PATH), 0);
    std::vector<std::string> exported = s.exports();
    // Equal names become neighbours only once sorted, which is what adjacent_find needs to see a
    // duplicate.
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(std::adjacent_find(exported.begin(), exported.end()), exported.end())
        << "a name exported twice";
    // set_difference requires both ranges in the same sorted order. The list above is grouped by
    // topic for reading, so it is sorted here.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> missing, unlisted;
    // Names listed but not exported. Repeats are counted, so a name listed twice and exported once
    // would appear here too.
    std::set_difference(expected.begin(), expected.end(), exported.begin(), exported.end(),
                        std::back_inserter(missing));
    // The same call with the ranges swapped gives names exported but not listed.
    std::set_difference(exported.begin(), exported.end(), expected.begin(), expected.end(),
                        std::back_inserter(unlisted));
    EXPECT_THAT(missing, ::testing::IsEmpty());
    EXPECT_THAT(unlisted, ::testing::IsEmpty());
    // An export must also resolve to an address; a bare entry in the export table is not enough.
    for (const std::string& name : exported) EXPECT_NE(s.symbol(name), nullptr) << name;
    // Unloading hands back a collection that must be empty, so anything it reports fails the test.
    EXPECT_THAT(s.rmmod(), ::testing::IsEmpty());
}

}  // namespace

// Pages without windows: steps make, fill, read and release their pages in
// each device's step thread, all at once, and nothing of that needs the UI.
#include <gtest/gtest.h>
#include <os/dynamic_library.h>
#include <stepcontract/page_interface.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct PageLibrary {
    const char* path;
    const char* factory;
};

// Two of the libraries export the same factory name, so each factory is looked up through its own
// library's handle.
const PageLibrary kPageLibraries[] = {
    {.path = OMBREL_PATH, .factory = "CreateTorvikStepUIInterFace"},
    {.path = VENMIR_PATH, .factory = "CreateTorvikStepUIInterFace"},
    {.path = MIRAVEL_PATH, .factory = "CreateDRAMCalibrationUIInterFace"},
};

TEST(PageThreads, PagesAreMadeFilledAndReleasedOnManyThreadsAtOnce) {
    for (const PageLibrary& entry : kPageLibraries) {
        SCOPED_TRACE(entry.path);
        os::LibraryHandle library = os::LoadLibrary(entry.path);
        ASSERT_NE(library, nullptr);
        auto create = os::FindFunction<CreatePageInterFaceFunction>(library, entry.factory);
        ASSERT_NE(create, nullptr);
        EXPECT_EQ(create(nullptr), 0) << "no slot, no page";

        // One counter for each thread, all made before the threads start. Each thread writes only
        // its own element, so no lock is needed as long as the vector is not resized.
        std::vector<int> failures(4, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 50; ++round) {
                    I_ZVUSBFabToolPlugInUI* page = nullptr;
                    create(&page);
                    // The slot is tested, not the return value, because the DRAM factory returns 1
                    // even when its allocation gave null.
                    if (page == nullptr) {
                        ++failures[t];
                        continue;
                    }
                    S_USBSTEPCONTAIN record;
                    SetPageRecordDefaults(&record);
                    record.Disabled = 1;
                    record.Length = std::uint32_t(round);
                    const std::string title = "Step " + std::to_string(t);
                    int length = -1;
                    S_USBSTEPCONTAIN back;
                    // The order matters: a size one byte short must be refused first, and back,
                    // which starts uninitialised, is read only after GetSettings has returned 1.
                    // length starts at -1, so the 0 proves that it was written.
                    const bool ok = page->SetSettings(&record, int(sizeof record) - 1) == 0 &&
                                    page->SetSettings(&record, sizeof record) == 1 &&
                                    page->SetTitle(title.c_str()) == 1 &&
                                    page->GetSettings(&back, &length) == 1 &&
                                    back.Length == std::uint32_t(round) && back.Disabled == 1 &&
                                    title == back.ActionName && length == 0;
                    failures[t] += ok ? 0 : 1;
                    page->Release();
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(failures, std::vector<int>(4, 0));
        // Unloading waits for the joins, since the threads run the library's code up to their last
        // Release.
        os::FreeLibrary(library);
    }
}

}  // namespace

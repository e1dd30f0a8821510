// Costs that must grow in proportion to the input and no faster: counted in
// heap allocations, peak heap bytes and element moves, never in time. This
// program counts every allocation of its process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "heap_count.h"
#include "remove_matching.h"
#include "xml/xml_interfaces.h"

namespace {

using heap_count::HeapUse;
using heap_count::MeasureHeap;

// A script of `steps` steps with twelve values each, about 530 bytes a step.
std::string ScriptText(int steps) {
    static const char* const names[] = {"Index",    "ActionName", "AliasName",      "ActionType",
                                        "ChipType", "Disabled",   "ContinueDoStep", "Length",
                                        "CodeFile", "ReadBack",   "CheckSum",       "BinaryData"};
    std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\r\n<USBScript>\r\n";
    for (int step = 0; step < steps; ++step) {
        text += "\t<Step>\r\n";
        for (const char* name : names) {
            text += std::string("\t\t") + name + "=\"";
            text += std::string(name) == "BinaryData" ? std::string(128, 'A')
                                                      : "C:\\\\Image\\\\step_" + std::to_string(step);
            text += "\"\r\n";
        }
        text += "\t</Step>\r\n";
    }
    return text + "</USBScript>\r\n";
}

HeapUse LoadFromMemory(const std::string& text) {
    IZVXmlNode* node = nullptr;
    EXPECT_EQ(ZVX_CreateXmlNode("n", &node), S_OK);
    const HeapUse use = MeasureHeap([&] { EXPECT_EQ(node->LoadFromString(text.c_str()), S_OK); });
    node->Release();
    return use;
}

HeapUse LoadFromFile(const std::string& text) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("xml-scaling-" + std::to_string(::getpid()) + ".xml"))
            .string();
    std::ofstream(path, std::ios::binary) << text;
    IZVXmlFile* doc = nullptr;
    const HeapUse use = MeasureHeap([&] { EXPECT_EQ(ZVX_LoadXmlFile(path.c_str(), &doc), S_OK); });
    if (doc) doc->Release();
    std::filesystem::remove(path);
    return use;
}

// Loading twice the text costs about twice the allocations and the memory,
// with far fewer allocations than nodes and a peak of at most four times the
// size of the text.
TEST(LoadScaling, AllocationsAndMemoryGrowInProportion) {
    const int steps = 1000;
    const std::string text = ScriptText(steps);
    const std::string twice = ScriptText(2 * steps);
    const long long nodes = 13LL * steps + 1;
    for (auto load : {LoadFromMemory, LoadFromFile}) {
        const HeapUse one = load(text);
        const HeapUse two = load(twice);
        SCOPED_TRACE(std::to_string(one.allocations) + " and " + std::to_string(two.allocations) +
                     " allocations, peaks " + std::to_string(one.peakBytes) + " and " +
                     std::to_string(two.peakBytes) + " bytes");
        EXPECT_LT(one.allocations * 4, nodes);
        EXPECT_LE(two.allocations, 2 * one.allocations + 16);
        EXPECT_LE(two.peakBytes * 10, one.peakBytes * 21);
        EXPECT_LE(one.peakBytes, 4 * static_cast<long long>(text.size()));
        EXPECT_LE(two.peakBytes, 4 * static_cast<long long>(twice.size()));
    }
}

// An entry that counts how often it is moved.
struct Counted {
    static long long moves;
    int id = 0;
    explicit Counted(int i) : id(i) {}
    Counted(Counted&& other) noexcept : id(other.id) { ++moves; }
    Counted& operator=(Counted&& other) noexcept {
        id = other.id;
        ++moves;
        return *this;
    }
};
long long Counted::moves = 0;

// Removing every other entry moves each remaining one at most once, however
// long the list (removing one entry at a time would move a quarter of the
// square of its length).
TEST(RemoveScaling, EachRemainingEntryMovesAtMostOnce) {
    for (int n : {10000, 20000}) {
        std::vector<Counted> items;
        items.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) items.emplace_back(i);
        Counted::moves = 0;
        int removedCalls = 0;
        const std::size_t removed = zvxml::RemoveMatching(
            items, [](const Counted& c) { return c.id % 2 == 0; }, [&](Counted&) { ++removedCalls; });
        EXPECT_EQ(removed, static_cast<std::size_t>(n / 2));
        EXPECT_EQ(removedCalls, n / 2);
        EXPECT_LE(Counted::moves, n / 2);
        ASSERT_EQ(items.size(), static_cast<std::size_t>(n / 2));
        for (std::size_t i = 0; i < items.size(); ++i) ASSERT_EQ(items[i].id, static_cast<int>(2 * i + 1));
    }
}

}  // namespace

// The contract as a plug-in built apart from the engine sees it: the factory
// found by its plain name, objects made and destroyed inside the plug-in, CL
// strings and arrays lent across the boundary, and exceptions that the
// engine must be able to catch.
#include <cl/cl_string.h>
#include <cl/cl_string_array.h>
#include <os/dynamic_library.h>

#include <stdexcept>

#include "step_test_support.h"

namespace {

using namespace steptest;

class StepPluginContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = os::LoadLibrary(BuiltPlugin("AlphaSteps").string());
        ASSERT_NE(library_, nullptr) << os::LibraryErrorText();
        create_ = os::FindFunction<CreateStepInterFaceFunction>(library_, kStepFactoryExport);
        ASSERT_NE(create_, nullptr);
    }
    void TearDown() override { os::FreeLibrary(library_); }

    os::LibraryHandle library_ = nullptr;
    CreateStepInterFaceFunction create_ = nullptr;
};

TEST_F(StepPluginContractTest, FactoryMakesANewObjectPerCall) {
    I_ZVUSBStep* first = nullptr;
    I_ZVUSBStep* second = nullptr;
    ASSERT_EQ(create_(&first), 1);
    ASSERT_EQ(create_(&second), 1);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);

    C_CLString a, b;
    S_USBSTEPCONTAIN step = Step("Alpha");
    first->CheckStep(&step, &a);
    second->CheckStep(&step, &b);
    EXPECT_STRNE(a.GetString(), b.GetString());  // each reports its own serial
    EXPECT_EQ(first->Release(), 1);
    EXPECT_EQ(second->Release(), 1);
}

TEST_F(StepPluginContractTest, NamesAndMessagesCrossAsCLObjects) {
    I_ZVUSBStep* step = nullptr;
    ASSERT_EQ(create_(&step), 1);
    C_CLStringArray names;
    names.Add("Earlier");
    ASSERT_EQ(step->GetActionNames(&names), 1);
    ASSERT_EQ(names.GetCount(), 3);
    EXPECT_STREQ(names.GetAt(1), "Alpha");
    EXPECT_STREQ(names.GetAt(2), "Shared");

    C_CLString message("old text that is longer than the new one");
    S_USBSTEPCONTAIN record = Step("Alpha", "", 0x3000);
    step->SetToolInfo(0x01020304, 9);
    EXPECT_EQ(step->CheckStep(&record, &message), 0x3000);
    EXPECT_NE(std::string(message.GetString()).find("checked with 0x1020304/9"), std::string::npos);
    EXPECT_EQ(step->SetStepName(nullptr), 0);
    step->Release();
}

TEST_F(StepPluginContractTest, ExceptionsThrownInThePluginAreCaughtByType) {
    I_ZVUSBStep* step = nullptr;
    ASSERT_EQ(create_(&step), 1);
    FakeProgress progress;
    S_USBSTEPCONTAIN record = Step("Alpha", "throw-std:disk gone");
    try {
        step->ExecuteStep(&record, nullptr, &progress);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "disk gone");
    }
    step->Release();
}

}  // namespace

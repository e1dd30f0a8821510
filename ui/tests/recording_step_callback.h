// A step callback that records the calls of the step settings dialog and
// answers them from a small script of its own: step names, actions, CPU
// types, and the results of the check, the writing and the opening.
#pragma once

#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "cl/cl_string_array.h"
#include "core/tool_core_interface.h"

// Each call is recorded as text with its arguments, as in "MoveStep(0,2)", before anything is
// checked, so refused calls appear in the list too. Steps is the working state: the edit calls
// change it and the list calls report it.
class C_RecordingStepCallBack final : public I_ZVUSBToolStepUICallBack {
public:
    std::vector<std::string> Steps{"Erase", "Write", "Verify"};
    std::vector<std::string> Actions{"Erase", "Write", "Verify"};
    std::vector<std::string> CPUTypes{"Sarnel", "Torvik"};
    std::string CPUType = "Torvik";
    // At -1 CheckScript succeeds; from 0 up it fails and reports this index with CheckMessage.
    int FailingStep = -1;  // CheckScript fails with this step
    std::string CheckMessage;
    // Saving reports failure until a test sets another value, whereas opening succeeds by default.
    int SaveResult = 0;
    int OpenResult = 1;
    std::vector<std::string> Calls;
    // Every page made, to see when each went.
    std::vector<QPointer<QWidget>> Pages;
    // Stays -1 until ReloadToolSetting is called, so "never reloaded" differs from "no page
    // alive".
    int PagesAliveAtReload = -1;

    void ClearCalls() { Calls.clear(); }
    // Compares the whole recorded text, so the arguments have to be given as well:
    // "DeleteStep(1)", not "DeleteStep".
    int Count(const std::string& call) const { return int(std::count(Calls.begin(), Calls.end(), call)); }
    // A QPointer turns null when its widget is destroyed, so this counts pages without keeping any
    // alive.
    int LivePages() const {
        return int(std::count_if(Pages.begin(), Pages.end(),
                                 [](const QPointer<QWidget>& p) { return !p.isNull(); }));
    }

    int CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) override {
        Record("CreateNewStepUI(" + std::to_string(cpuTypeCode) + "," + actionName + ")");
        // An unknown action returns 0 and leaves the caller's window pointer as it was. The CPU
        // type code is recorded but does not affect the result.
        if (std::find(Actions.begin(), Actions.end(), actionName) == Actions.end()) return 0;
        *window = MakePage(actionName);
        return 1;
    }
    int CreateStepUI(int index, QWidget** window) override {
        Record("CreateStepUI(" + std::to_string(index) + ")");
        // The negative index is tested first, because the cast would turn it into a huge positive
        // number.
        if (index < 0 || std::size_t(index) >= Steps.size()) return 0;
        *window = MakePage(Steps[std::size_t(index)]);
        return 1;
    }
    int GetStepActionList(I_CLStringArray* names) override {
        Record("GetStepActionList");
        for (const std::string& action : Actions) names->Add(action.c_str());
        return 1;
    }
    // Succeeds without adding names; the step names are delivered by GetStepInfoList.
    int GetStepNameList(I_CLStringArray*) override { return Record("GetStepNameList"), 1; }
    int GetStepInfoList(I_CLElementArray<tagStepUIInfo>* steps) override {
        Record("GetStepInfoList");
        for (const std::string& name : Steps) {
            tagStepUIInfo info;
            // A step named "Verify" is always reported as disabled, so the default list shows both
            // kinds.
            info.Disabled = name == "Verify";
            info.Name = name.c_str();
            steps->Add(info);
        }
        return 1;
    }
    int SaveScriptFile(const char* path) override {
        Record(std::string("SaveScriptFile(") + (path ? path : "null") + ")");
        return SaveResult;
    }
    int OpenScriptFile(const char* path) override {
        Record(std::string("OpenScriptFile(") + path + ")");
        // A successful opening replaces the steps with the single "Read", which makes a reloaded
        // list easy to tell from the default one. With OpenResult 0 the steps stay.
        if (OpenResult) Steps = {"Read"};
        return OpenResult;
    }
    int AddStep(int index, const char* actionName) override {
        Record("AddStep(" + std::to_string(index) + "," + actionName + ")");
        // The new step goes to the end; the index is only recorded.
        Steps.push_back(actionName);
        return 1;
    }
    int DeleteStep(int index) override {
        Record("DeleteStep(" + std::to_string(index) + ")");
        // The index is not checked, so tests must pass one that exists.
        Steps.erase(Steps.begin() + index);
        return 1;
    }
    int MoveStep(int a, int b) override {
        Record("MoveStep(" + std::to_string(a) + "," + std::to_string(b) + ")");
        // The two steps change places and nothing between them shifts: MoveStep(0,2) turns Erase,
        // Write, Verify into Verify, Write, Erase.
        std::swap(Steps[std::size_t(a)], Steps[std::size_t(b)]);
        return 1;
    }
    int UpdateStep(int index, const char* aliasName) override {
        Record("UpdateStep(" + std::to_string(index) + "," + (aliasName ? aliasName : "null") + ")");
        // A null alias keeps the step's name and is recorded as "null".
        if (aliasName) Steps[std::size_t(index)] = aliasName;
        return 1;
    }
    int GetCPUType(I_CLString* name) override {
        Record("GetCPUType");
        name->SetString(CPUType.c_str());
        return 1;
    }
    int SetCPUType(const char* name) override {
        Record(std::string("SetCPUType(") + name + ")");
        CPUType = name;
        return 1;
    }
    int ClearSteps() override {
        Record("ClearSteps");
        Steps.clear();
        return 1;
    }
    int GetCPUTypeList(I_CLStringArray* names) override {
        Record("GetCPUTypeList");
        for (const std::string& type : CPUTypes) names->Add(type.c_str());
        return 1;
    }
    int CheckScript(int* failingIndex, I_CLString* message) override {
        Record("CheckScript");
        // On success neither the index nor the message is written.
        if (FailingStep < 0) return 1;
        *failingIndex = FailingStep;
        message->SetString(CheckMessage.c_str());
        return 0;
    }
    int ReloadToolSetting() override {
        Record("ReloadToolSetting");
        // Taken at the moment of the call, so a test can tell whether the dialog destroyed its
        // pages before the reload or after it.
        PagesAliveAtReload = LivePages();
        return 1;
    }

private:
    void Record(const std::string& call) { Calls.push_back(call); }
    // The page has no parent and is not deleted here: whoever receives it owns it, and Pages
    // merely watches.
    QWidget* MakePage(const std::string& title) {
        auto page = new QWidget;
        page->setWindowTitle(QString::fromStdString(title));
        Pages.push_back(page);
        return page;
    }
};

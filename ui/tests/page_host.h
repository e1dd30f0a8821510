// A settings page library bound the way a step binds it (through the step
// base, by path and export) and its window hosted in the real step settings
// dialog, as the one step of a script.
#pragma once

#include <os/program_folder.h>
#include <stepbase/step_base.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "recording_prompts.h"
#include "step_setting_dlg.h"

// A step that only carries a page library.
class C_PageStep final : public C_ZVUSBStepBase {
public:
    I_ZVUSBFabToolPlugInUI* Page() const { return m_page; }
};

// The step's page is released with the step, which unloads the library.
struct S_PageStepRelease {
    void operator()(C_PageStep* step) const { step->Release(); }
};
using PageStepPtr = std::unique_ptr<C_PageStep, S_PageStepRelease>;

// Binds StepDll/<library> of the program folder (os::ProgramFolder()) with
// the page export; null when it does not load.
inline PageStepPtr BindPageLibrary(const std::string& library,
                                   const char* exportName = "CreateTorvikStepUIInterFace") {
    PageStepPtr step(new C_PageStep);
    const std::string path = "StepDll\\" + library + ".dll";
    if (!step->SetUIProvider(path.c_str(), exportName) || !step->LoadUIProvider() || step->Page() == nullptr)
        return nullptr;
    return step;
}

// Makes the one step's window; nonzero when made.
using PageWindowMaker = std::function<int(QWidget** window)>;

// The dialog's step callback: one step, whose page is the bound page (or
// whatever window the maker gives, a step's own for instance).
class C_PageHostCallBack final : public I_ZVUSBToolStepUICallBack {
public:
    C_PageHostCallBack(I_ZVUSBFabToolPlugInUI* page, const char* name)
        : C_PageHostCallBack([page](QWidget** window) { return page->CreateUI(window); }, name) {}
    C_PageHostCallBack(PageWindowMaker make, const char* name) : m_make(std::move(make)), m_name(name) {}

    int CreateStepUI(int index, QWidget** window) override {
        return index == 0 && m_make(window) != 0 ? 1 : 0;
    }
    int GetStepInfoList(I_CLElementArray<tagStepUIInfo>* steps) override {
        tagStepUIInfo info;
        info.Disabled = 0;
        info.Name = m_name.c_str();
        steps->Add(info);
        return 1;
    }
    int GetCPUTypeList(I_CLStringArray* names) override {
        names->Add("Torvik");
        return 1;
    }
    int GetCPUType(I_CLString* name) override {
        name->SetString("Torvik");
        return 1;
    }
    int CreateNewStepUI(std::uint32_t, const char*, QWidget**) override { return 0; }
    int GetStepActionList(I_CLStringArray*) override { return 1; }
    int GetStepNameList(I_CLStringArray*) override { return 1; }
    int SaveScriptFile(const char*) override { return 0; }
    int OpenScriptFile(const char*) override { return 0; }
    int AddStep(int, const char*) override { return 0; }
    int DeleteStep(int) override { return 0; }
    int MoveStep(int, int) override { return 0; }
    int UpdateStep(int, const char*) override { return 1; }
    int SetCPUType(const char*) override { return 1; }
    int ClearSteps() override { return 1; }
    int CheckScript(int*, I_CLString*) override { return 1; }
    int ReloadToolSetting() override { return 1; }

private:
    PageWindowMaker m_make;
    std::string m_name;
};

// The settings dialog showing the page as its one step.
struct S_HostedPage {
    template <class Page>
    S_HostedPage(Page page, const char* name) : callback(page, name), dialog(prompts) {
        dialog.SetStepUICallBack(&callback);
        dialog.SetScriptPath("conf/Script/pages.conf");
        dialog.OnInitDialog();
        dialog.show();
        hosted = dialog.ShowStepPage(0) != 0;
    }
    C_RecordingPrompts prompts;
    C_PageHostCallBack callback;
    CZVUSBSTepSettingDlg dialog;
    bool hosted = false;
};

/*
 * Finds the plug-in that offers an action and runs, checks or configures the step through it.
 * Libraries are loaded first, one loader per file; each later request searches the loaders by
 * action name. Running a step uses a fresh object, released afterwards, so that runs on several
 * devices share no step object, while checks, settings and windows use the loader's kept object.
 * Tool version and id are stored here and handed to an object just before it runs or checks a
 * step.
 */
#include <cl/cl_array.h>
#include <cl/cl_string.h>
#include <cl/cl_string_array.h>
#include <os/program_folder.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_progress.h>
#include <steps/step_manager.h>

#include <exception>
#include <new>
#include <string>

#include "step_lib_loader.h"
#include "step_library_path.h"

namespace {

class C_ZVUSBStepManager final : public I_ZVUSBStepManager {
public:
    // There is no reference count: the first call destroys the manager and its loaders, so no step
    // may still be running.
    int Release() override {
        delete this;
        return 1;
    }

    // Replaces the earlier set instead of adding to it. Steps must not be running meanwhile, since
    // their code lives in the libraries being dropped. The answer is 1 even when no file loaded; a
    // missing action shows up later, when it is looked up.
    int LoadStepLibraries(I_CLStringArray* paths) override {
        m_loaders.RemoveAll();
        const std::string programFolder = os::ProgramFolder();
        if (paths == nullptr || paths->GetCount() == 0) {
            LoadAllStepLibraries(programFolder);
            return 1;
        }
        for (int i = 0; i < paths->GetCount(); ++i) {
            std::string path;
            // Entries that would leave the program folder are skipped like
            // files that do not load.
            if (steps::ListedStepLibraryPath(programFolder, paths->GetAt(i), &path)) LoadStepLibrary(path);
        }
        return 1;
    }

    // Appends to the list without clearing it. A name offered by two plug-ins appears twice,
    // though the first loader serves it.
    int GetActionList(I_CLStringArray* names) override {
        for (int i = 0; i < m_loaders.GetCount(); ++i) m_loaders.GetAt(i)->CopyActionNames(names);
        return 1;
    }

    int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                    I_ZVUSBUSBStepProgress* progress, S_USBSTEPSTATUS* status) override {
        if (status == nullptr) {
            Show(progress, "Invalid pointer to psStepStatus!!");
            return kStepInternalError;
        }
        // Declared outside the try block so that the object is released after an exception as
        // well.
        I_ZVUSBStep* object = nullptr;
        int result = kStepInternalError;
        try {
            // Inside the try block because it calls the plug-in's factory, which may throw. A
            // factory that fails with 0 gives the same code as an unknown action.
            if (!FindStepByAction(step->ActionName, &object, 1)) return kStepActionNotFound;
            // The step learns its tool, name, thread and place before it runs, as ExecuteStep
            // itself is not given them.
            object->SetToolInfo(m_toolVersion, m_toolId);
            object->SetStepName(status->StepText);
            object->SetCurrentThreadStatus(status->piThread);
            object->SetStepLocation(status->Hub, status->Port, status->StepCount, status->StepIndex);
            result = object->ExecuteStep(step, channel, progress);
            // Skipped when the step throws, so status->State then keeps its former value. If this
            // call itself throws, the step's own result is replaced by the internal error.
            object->GetStepState(&status->State);
        } catch (const std::exception& error) {
            ShowException(progress, error.what());
            result = kStepInternalError;
        } catch (...) {
            ShowException(progress, nullptr);
            result = kStepInternalError;
        }
        if (object != nullptr) object->Release();
        return result;
    }

    // The plug-in's own answer is not looked at: 1 means that the action was found and nothing was
    // thrown, so the caller should check the window pointer.
    int CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) override {
        I_ZVUSBStep* object = nullptr;
        if (!FindStepByAction(actionName, &object, 0)) return 0;
        try {
            object->CreateNewStepUI(cpuTypeCode, actionName, window);
        } catch (...) {
            return 0;
        }
        return 1;
    }

    int CreateStepUI(S_USBSTEPCONTAIN* step, QWidget** window) override {
        I_ZVUSBStep* object = nullptr;
        if (!FindStepByAction(step->ActionName, &object, 0)) return 0;
        try {
            object->CreateStepUI(step, window);
        } catch (...) {
            return 0;
        }
        return 1;
    }

    int GetStepSetting(const char* actionName, S_USBSTEPCONTAIN* step) override {
        I_ZVUSBStep* object = nullptr;
        if (!FindStepByAction(actionName, &object, 0)) return 0;
        object->GetStepSetting(step);
        return 1;
    }

    // Just stores the values, so it may be called before or after the libraries are loaded.
    int SetToolInfo(std::uint32_t toolVersion, std::uint16_t toolId) override {
        m_toolVersion = toolVersion;
        m_toolId = toolId;
        return 1;
    }

    int CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) override {
        I_ZVUSBStep* object = nullptr;
        if (!FindStepByAction(step->ActionName, &object, 0)) {
            C_CLString text;
            text.FormatText("Action '%s' not found!", step->ActionName);
            message->SetString(text.c_str());
            return kCheckActionNotFound;
        }
        // Set at every check, because the kept object was made at load time and may hold older
        // values.
        object->SetToolInfo(m_toolVersion, m_toolId);
        return object->CheckStep(step, message);
    }

private:
    ~C_ZVUSBStepManager() override = default;

    void LoadAllStepLibraries(const std::string& programFolder) {
        for (const std::string& path : steps::StepFolderLibraries(programFolder)) LoadStepLibrary(path);
    }

    // A file that does not load is dropped silently, and loading goes on with the next one.
    void LoadStepLibrary(const std::string& path) {
        auto loader = new (std::nothrow) C_ZVStepLibLoader;
        if (loader == nullptr) return;
        if (loader->LoadStepLibrary(path))
            m_loaders.Add(loader);
        else
            delete loader;
    }

    // The first loader in load order that offers the name, with case, answers;
    // later loaders are not asked even when its factory fails.
    int FindStepByAction(const char* actionName, I_ZVUSBStep** object, int fresh) {
        *object = nullptr;
        for (int i = 0; i < m_loaders.GetCount(); ++i) {
            C_ZVStepLibLoader* loader = m_loaders.GetAt(i);
            if (loader->HasAction(actionName)) return loader->GetStepInstance(fresh, object);
        }
        return 0;
    }

    static void Show(I_ZVUSBUSBStepProgress* progress, const char* text) {
        if (progress != nullptr) progress->ShowMessage(text, kMessageNormal, kSinkAll);
    }

    // An exception without a usable text, such as one not derived from std::exception, gets the
    // general message.
    static void ShowException(I_ZVUSBUSBStepProgress* progress, const char* what) {
        if (what == nullptr || what[0] == '\0') {
            Show(progress, "Unexpected asynchronous error");
            return;
        }
        C_CLString text;
        text.FormatText("Unexpected error: %s", what);
        Show(progress, text.c_str());
    }

    C_CLArray<C_ZVStepLibLoader*, C_ZVStepLibLoader*, 1> m_loaders;  // owns them, in load order
    std::uint32_t m_toolVersion = 0;
    std::uint16_t m_toolId = 0;
};

}  // namespace

// The answer is 1 even when memory ran out; callers must test the pointer, which is null then.
int CreateUSBStepManager(I_ZVUSBStepManager** manager) {
    *manager = new (std::nothrow) C_ZVUSBStepManager;
    return 1;
}

// One loaded step plug-in file: its library, its factory, its action names
// and the one step object kept for checks, settings windows and names.
#pragma once

#include <cl/cl_string_array.h>
#include <os/dynamic_library.h>
#include <stepcontract/step_interface.h>

#include <string>

class C_ZVStepLibLoader {
public:
    C_ZVStepLibLoader() = default;
    // Empties the action names, releases the kept object, unloads the library.
    virtual ~C_ZVStepLibLoader();
    C_ZVStepLibLoader(const C_ZVStepLibLoader&) = delete;
    C_ZVStepLibLoader& operator=(const C_ZVStepLibLoader&) = delete;

    // Loads the library at an absolute path, makes the kept object and asks
    // it for its action names. 0 leaves neither library nor object.
    int LoadStepLibrary(const std::string& path);

    // The name among the action names, with case (double-byte aware).
    bool HasAction(const char* actionName) const;

    // The kept object (fresh 0) or a new one from the factory (fresh 1, owned
    // by the caller). 0 with a null object when the factory fails.
    int GetStepInstance(int fresh, I_ZVUSBStep** step);

    // Adds the action names, in the plug-in's order, to the list.
    void CopyActionNames(I_CLStringArray* names) const;

private:
    void Unload();

    os::LibraryHandle m_module = nullptr;
    C_CLStringArray m_actionNames;
    I_ZVUSBStep* m_keptStep = nullptr;
    CreateStepInterFaceFunction m_factory = nullptr;
};

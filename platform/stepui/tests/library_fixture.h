// Loads a library of the step folder the way the steps do, by absolute path,
// and gives the tests a Qt application when the build has windows.
#pragma once

#include <gtest/gtest.h>
#include <os/dynamic_library.h>

#ifdef STEPUI_WITH_WINDOWS
#include <QApplication>
#endif

class LoadedLibrary {
public:
    explicit LoadedLibrary(const char* path) : handle_(os::LoadLibrary(path)) {}
    ~LoadedLibrary() {
        if (handle_ != nullptr) os::FreeLibrary(handle_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    template <typename Function>
    Function Find(const char* name) const {
        return handle_ ? os::FindFunction<Function>(handle_, name) : nullptr;
    }

private:
    os::LibraryHandle handle_;
};

#ifdef STEPUI_WITH_WINDOWS
// One application per test process; QT_QPA_PLATFORM=offscreen keeps it headless.
inline QApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "stepui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}
#endif

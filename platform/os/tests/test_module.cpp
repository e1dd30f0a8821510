// Loaded by the loader tests.
extern "C" __attribute__((visibility("default"))) int OsTestModuleAnswer() {
    return 42;
}

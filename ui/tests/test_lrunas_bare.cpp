// An LRunas that lacks its entry points.
extern "C" __attribute__((visibility("default"))) int SomethingElse() {
    return 0;
}

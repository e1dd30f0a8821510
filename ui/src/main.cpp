// Fabrino: programs many USB devices at once. See ProgramUsage for the
// command line.
#include <QApplication>
#include <cstdio>

#include "app_shell.h"

int main(int argc, char** argv) {
    // Checked before Qt starts: it aborts where there is no display.
    const QStringList arguments = ProgramArguments(argc, argv);
    if (arguments.contains(QStringLiteral("--help"))) {
        std::fputs(ProgramUsage(), stdout);
        return 0;
    }
    S_ProgramOptions options;
    std::string error;
    const auto refuse = [&error] {
        std::fprintf(stderr, "Fabrino: %s\n%s", error.c_str(), ProgramUsage());
        return 2;
    };
    if (!ParseProgramOptions(arguments, &options, &error)) return refuse();
    if (!HasQtPlatform(argc, argv)) {
        std::fputs(NoDisplayText(), stderr);
        return 2;
    }
    QuietQtNoise();
    QApplication application(argc, argv);  // takes Qt's own options, such as -platform
    QApplication::setApplicationName(QStringLiteral("Fabrino"));
    // Qt has taken its own options out: anything else with one dash is ours
    // to refuse.
    if (!ParseProgramOptions(QApplication::arguments(), &options, &error)) return refuse();
    return CFabrinoApp(options,
                       [] {
                           I_ZVUSBToolCore* core = nullptr;
                           CreateUSBToolCore(&core);
                           return core;
                       })
        .InitInstance();
}

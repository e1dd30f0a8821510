// Fabrino: programs many USB devices at once. See ProgramUsage for the
// command line.
#include <QApplication>
#include <cstdio>

#include "app_shell.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);  // takes Qt's own options, such as -platform
    QApplication::setApplicationName(QStringLiteral("Fabrino"));
    const QStringList arguments = QApplication::arguments();
    if (arguments.contains(QStringLiteral("--help"))) {
        std::fputs(ProgramUsage(), stdout);
        return 0;
    }
    S_ProgramOptions options;
    std::string error;
    if (!ParseProgramOptions(arguments, &options, &error)) {
        std::fprintf(stderr, "Fabrino: %s\n%s", error.c_str(), ProgramUsage());
        return 2;
    }
    return CFabrinoApp(options,
                       [] {
                           I_ZVUSBToolCore* core = nullptr;
                           CreateUSBToolCore(&core);
                           return core;
                       })
        .InitInstance();
}

/*
 * Reads the command line in two passes, one before Qt starts and one after. ProgramArguments
 * leaves out options of one dash with their values, so that ParseProgramOptions can refuse a bad
 * option of the program without a display. Once Qt has taken its own options, the same parser runs
 * over what is left and refuses any one-dash option among it. Both passes fill the same structure,
 * so the second writes the same values again.
 */
#include "program_options.h"

#include <QtGlobal>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Qt's options that take a value (QGuiApplication and QApplication).
constexpr const char* kQtOptionsWithValue[] = {"-platform",
                                               "-platformpluginpath",
                                               "-platformtheme",
                                               "-plugin",
                                               "-qwindowgeometry",
                                               "-qwindowicon",
                                               "-qwindowtitle",
                                               "-display",
                                               "-geometry",
                                               "-style",
                                               "-stylesheet",
                                               "-session",
                                               "-name",
                                               "-title",
                                               "-qmljsdebugger"};

// The whole text must match. "-style=fusion" carries its value within itself, does not match, and
// so the argument after it is not swallowed.
bool TakesValue(const char* option) {
    for (const char* name : kQtOptionsWithValue)
        if (std::strcmp(option, name) == 0) return true;
    return false;
}

// A variable set to an empty text counts as not set.
bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

QtMessageHandler g_qtHandler = nullptr;

void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Both the type and the text must match, so a critical message with the same words still gets
    // through.
    if (type == QtWarningMsg && (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")) ||
                                 message.contains(QLatin1String("propagateSizeHints"))))
        return;
    // Null until QuietQtNoise has stored the earlier handler; a message arriving in between is
    // dropped.
    if (g_qtHandler != nullptr) g_qtHandler(type, context, message);
}

// Moves the caller's index onto the value, so the caller's loop goes on with the next option. At
// the end of the list the index stays and the error names the option.
bool TakeValue(const QStringList& arguments, int* i, QString* value, std::string* error) {
    if (*i + 1 >= arguments.size()) {
        *error = arguments[*i].toStdString() + " needs a value";
        return false;
    }
    *value = arguments[++*i];
    return true;
}

}  // namespace

const char* ProgramUsage() {
    // The defaults named here, 600 seconds and yes, repeat those of S_ProgramOptions and must
    // change with them.
    return "Usage: Fabrino [-platform offscreen] [--batch [--timeout SECONDS] [--png FILE]\n"
           "               [--screen-png FILE] [--answer yes|no]]\n"
           "  --batch            start the download once, wait for every device (or the time-out),\n"
           "                     stop, print each row, save a picture of the window, and exit:\n"
           "                     0 when every device finished, 1 otherwise\n"
           "  --timeout SECONDS  how long --batch waits for the devices (default 600)\n"
           "  --png FILE         where --batch saves the window (default Fabrino.png next to the\n"
           "                     program folder)\n"
           "  --screen-png FILE  also save the whole screen\n"
           "  --answer yes|no    the answer --batch gives to every question (default yes)\n";
}

// Values are stored as they are read: after a failure the options before the bad one are already
// set, and of a repeated option the last one counts.
bool ParseProgramOptions(const QStringList& arguments, S_ProgramOptions* options, std::string* error) {
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        QString value;
        if (option == QLatin1String("--batch")) {
            options->Batch = true;
        } else if (option == QLatin1String("--timeout")) {
            if (!TakeValue(arguments, &i, &value, error)) return false;
            bool ok = false;
            options->TimeoutSeconds = value.toInt(&ok);
            // toInt clears ok for text that is no number and for one too large for an int, such as
            // 5000000000. "0" and "-5" convert but are refused by the second test.
            if (!ok || options->TimeoutSeconds <= 0) {
                *error = "--timeout needs a positive number of seconds";
                return false;
            }
        } else if (option == QLatin1String("--png")) {
            if (!TakeValue(arguments, &i, &value, error)) return false;
            options->WindowPng = value.toStdString();
        } else if (option == QLatin1String("--screen-png")) {
            if (!TakeValue(arguments, &i, &value, error)) return false;
            options->ScreenPng = value.toStdString();
        } else if (option == QLatin1String("--answer")) {
            if (!TakeValue(arguments, &i, &value, error)) return false;
            if (value != QLatin1String("yes") && value != QLatin1String("no")) {
                *error = "--answer takes yes or no";
                return false;
            }
            options->AnswerYes = value == QLatin1String("yes");
        } else {
            *error = "unknown option " + option.toStdString();
            return false;
        }
    }
    return true;
}

QStringList ProgramArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        // A lone "-" and options of two dashes are kept. "Fabrino -platform offscreen --batch"
        // becomes "Fabrino", "--batch".
        const bool qtOption = i > 0 && argument[0] == '-' && argument[1] != '-' && argument[1] != '\0';
        if (!qtOption) {
            arguments << QString::fromLocal8Bit(argument);
        } else if (TakesValue(argument)) {
            // Skips the value too, which would otherwise be refused as an unknown option. If the
            // option comes last, the index passes argc and the loop ends.
            ++i;
        }
    }
    return arguments;
}

// Tells only that a platform is named, not that Qt can start on it.
bool HasQtPlatform(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0) return true;
    return IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

const char* NoDisplayText() {
    return "Fabrino: there is no display (DISPLAY and WAYLAND_DISPLAY are not set).\n"
           "Run it without one on Qt's offscreen platform:\n"
           "  Fabrino -platform offscreen --batch\n";
}

void QuietQtNoise() {
    // To be called once, before the QApplication is made: a second call would get QuietHandler
    // itself back as the earlier handler, and each message passed on would call it without end.
    g_qtHandler = qInstallMessageHandler(QuietHandler);
}

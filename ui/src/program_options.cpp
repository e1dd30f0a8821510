#include "program_options.h"

namespace {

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

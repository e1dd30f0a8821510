// Narrow texts of the ANSI code page (the engine's texts) to and from Qt.
#pragma once

#include <QString>
#include <string>
#include <string_view>

QString FromAnsi(std::string_view text);
std::string ToAnsi(const QString& text);

// Narrow texts of the ANSI code page (the engine's texts and the step
// records' text fields) to and from Qt.
#pragma once

#include <QString>
#include <cstddef>
#include <string>
#include <string_view>

QString FromAnsi(std::string_view text);
std::string ToAnsi(const QString& text);

// A record's text field of size bytes, read up to its terminating zero or
// its end, whichever comes first.
QString FromRecordText(const char* field, std::size_t size);
// Into a record's text field: cut to the whole characters that fit with the
// terminating zero, the rest of the field zeroed.
void ToRecordText(const QString& text, char* field, std::size_t size);

template <std::size_t N>
QString FromRecordText(const char (&field)[N]) {
    return FromRecordText(field, N);
}
template <std::size_t N>
void ToRecordText(const QString& text, char (&field)[N]) {
    ToRecordText(text, field, N);
}

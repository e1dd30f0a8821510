/*
 * Keeps a calendar time and its two ready-made texts in step. Both constructors store the fields
 * and then call MakeTexts, while CopyFrom takes over the fields and both finished texts, so
 * nothing is formatted again.
 */
#include "cl/cl_time.h"

#include <ctime>

C_CLTime::C_CLTime() : m_time{} {
    MakeTexts();
}

C_CLTime::C_CLTime(const os::SystemTime& time) : m_time(time) {
    MakeTexts();
}

C_CLTime C_CLTime::CurrentLocalTime() {
    return C_CLTime(os::LocalTime());
}

void C_CLTime::CopyFrom(const C_CLTime& other) {
    m_time = other.m_time;
    m_text.CopyFrom(other.m_text);
    m_textMs.CopyFrom(other.m_textMs);
}

int64_t C_CLTime::GetTime64() const {
    std::tm fields{};
    fields.tm_year = m_time.year - 1900;
    fields.tm_mon = m_time.month - 1;
    fields.tm_mday = m_time.day;
    fields.tm_hour = m_time.hour;
    fields.tm_min = m_time.minute;
    fields.tm_sec = m_time.second;
    fields.tm_isdst = -1;  // the record has no flag: let the zone's rules decide
    return static_cast<int64_t>(std::mktime(&fields));
}

void C_CLTime::MakeTexts() {
    const int hour = m_time.hour;
    const char* half = hour <= 11 ? "AM" : "PM";
    // Midnight stays 00 and noon stays 12: hour 0 gives AM 00, 12 gives PM 12, 13 gives PM 01.
    const int hour12 = hour <= 12 ? hour : hour - 12;
    m_text.FormatText("%04d/%02d/%02d %s %02d:%02d:%02d", m_time.year, m_time.month, m_time.day, half, hour12,
                      m_time.minute, m_time.second);
    // Two digits are a minimum: 7 gives :07, 123 gives :123.
    m_textMs.FormatText("%s:%02d", m_text.c_str(), m_time.milliseconds);
}

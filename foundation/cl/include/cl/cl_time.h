// A local calendar time with its two ready texts, as the logs and lock traces
// print it.
#pragma once

#include <cstdint>

#include "cl/cl_string.h"
#include "os/local_time.h"

class I_CLTime {
public:
    virtual uint16_t GetYear() const = 0;
    virtual uint16_t GetMonth() const = 0;
    virtual uint16_t GetDayOfWeek() const = 0;
    virtual uint16_t GetDay() const = 0;
    virtual uint16_t GetHour() const = 0;
    virtual uint16_t GetMinute() const = 0;
    virtual uint16_t GetSecond() const = 0;
    virtual uint16_t GetMilliseconds() const = 0;
    // "2012/03/04 PM 01:05:06"
    virtual const char* GetTimeString() const = 0;
    // "2012/03/04 PM 01:05:06:07", the milliseconds last
    virtual const char* GetTimeStringMs() const = 0;
    virtual ~I_CLTime() = default;
};

class C_CLTime : public I_CLTime {
public:
    C_CLTime();  // the zero time
    explicit C_CLTime(const os::SystemTime& time);

    static C_CLTime CurrentLocalTime();

    uint16_t GetYear() const override { return m_time.year; }
    uint16_t GetMonth() const override { return m_time.month; }
    uint16_t GetDayOfWeek() const override { return m_time.day_of_week; }
    uint16_t GetDay() const override { return m_time.day; }
    uint16_t GetHour() const override { return m_time.hour; }
    uint16_t GetMinute() const override { return m_time.minute; }
    uint16_t GetSecond() const override { return m_time.second; }
    uint16_t GetMilliseconds() const override { return m_time.milliseconds; }
    const char* GetTimeString() const override { return m_text.c_str(); }
    const char* GetTimeStringMs() const override { return m_textMs.c_str(); }

    void CopyFrom(const C_CLTime& other);

    // Seconds since 1970, the fields read as local time (the day of the week
    // is ignored); -1 when the fields name no time.
    int64_t GetTime64() const;

private:
    void MakeTexts();

    os::SystemTime m_time;
    C_CLString m_text;
    C_CLString m_textMs;
};

static_assert(sizeof(I_CLTime) == sizeof(void*), "I_CLTime is its table pointer alone");

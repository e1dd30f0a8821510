// Holds a critical section for as long as it lives.
#pragma once

#include "cl/cri_section.h"

class C_CriSectionHold {
public:
    explicit C_CriSectionHold(C_ZVCriSection& section) : m_section(section) { m_section.Lock(); }
    ~C_CriSectionHold() { m_section.Unlock(); }
    C_CriSectionHold(const C_CriSectionHold&) = delete;
    C_CriSectionHold& operator=(const C_CriSectionHold&) = delete;

private:
    C_ZVCriSection& m_section;
};

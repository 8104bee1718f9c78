#pragma once

#include <QString>

// Text inspection helpers shared by the HTTP client and the string toolkit.
// Texts are QString, so lengths and positions count UTF-16 code units.
class ZBInspection
{
public:
    // True for a null or zero-length text; whitespace is not empty here.
    static bool zbStringIsEmpty(const QString &text);
    // Plain case-sensitive search; an empty needle is never found.
    static bool zbContainsSubstring(const QString &haystack, const QString &needle);
};

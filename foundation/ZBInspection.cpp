#include "ZBInspection.h"

bool ZBInspection::zbStringIsEmpty(const QString &text)
{
    return text.isEmpty();
}

bool ZBInspection::zbContainsSubstring(const QString &haystack, const QString &needle)
{
    return !needle.isEmpty() && haystack.contains(needle, Qt::CaseSensitive);
}

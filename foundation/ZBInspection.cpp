#include "ZBInspection.h"

#include "Manipulation.h"

bool ZBInspection::zbStringIsEmpty(const QString &text)
{
    return text.isEmpty();
}

bool ZBInspection::zbStringIsEmptyOrAllWhitespace(const QString &text)
{
    return zbStringIsEmpty(text) || zbStringIsEmpty(Manipulation::zbStringByTrimmingWhitespaceAndNewlines(text));
}

bool ZBInspection::zbContainsString(const QString &text, const QString &needle, quint32 options, ZBRange range)
{
    const quint64 length = quint64(text.size());
    if (needle.isEmpty() || range.location > length || range.length > length - range.location)
        return false;
    const QStringView searched = QStringView(text).sliced(qsizetype(range.location), qsizetype(range.length));
    const Qt::CaseSensitivity sensitivity = (options & caseInsensitiveSearch) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (options & anchoredSearch) {
        return (options & backwardsSearch) ? searched.endsWith(needle, sensitivity)
                                           : searched.startsWith(needle, sensitivity);
    }
    return searched.contains(needle, sensitivity);
}

bool ZBInspection::zbContainsSubstring(const QString &text, const QString &needle, quint32 options)
{
    return zbContainsString(text, needle, options, ZBRange { 0, quint64(text.size()) });
}

bool ZBInspection::zbContainsSubstring(const QString &haystack, const QString &needle)
{
    return zbContainsSubstring(haystack, needle, 0);
}

bool ZBInspection::zbContainsSubstringIgnoringCase(const QString &text, const QString &needle)
{
    return zbContainsSubstring(text, needle, caseInsensitiveSearch);
}

// The first occurrence is at 0 exactly when there is one at 0.
bool ZBInspection::zbHasPrefixIgnoringCase(const QString &text, const QString &needle)
{
    return zbContainsSubstring(text, needle, caseInsensitiveSearch | anchoredSearch);
}

bool ZBInspection::zbIsEqualToStringIgnoringCase(const QString &text, const QString &other)
{
    return QString::compare(text, other, Qt::CaseInsensitive) == 0;
}

bool ZBIsEmptyString(const QString &text)
{
    return ZBInspection::zbStringIsEmpty(text);
}

bool ZBIsBlankString(const QString &text)
{
    return ZBInspection::zbStringIsEmptyOrAllWhitespace(text);
}

bool ZBStringContains(const QString &text, const QString &needle)
{
    return ZBInspection::zbContainsSubstring(text, needle);
}

bool ZBStringContainsIgnoringCase(const QString &text, const QString &needle)
{
    return ZBInspection::zbContainsSubstringIgnoringCase(text, needle);
}

#pragma once

#include <QString>

// A stretch of a text: where it starts and how many code units it spans.
struct ZBRange
{
    quint64 location = 0;
    quint64 length = 0;
};

// Tests on texts: emptiness, containment and case-insensitive comparisons.
// Texts are QString, so lengths and positions count UTF-16 code units; a null
// QString is a missing text, distinct from the empty one where that matters.
class ZBInspection
{
public:
    // Search option bits, passed through from callers as one unsigned value.
    static constexpr quint32 caseInsensitiveSearch = 1;
    static constexpr quint32 literalSearch = 2; // code units are always compared literally
    static constexpr quint32 backwardsSearch = 4;
    static constexpr quint32 anchoredSearch = 8;

    // True for a null or zero-length text; whitespace is not empty here.
    static bool zbStringIsEmpty(const QString &text);
    // True for a null or zero-length text, or one of whitespace and line breaks only.
    static bool zbStringIsEmptyOrAllWhitespace(const QString &text);
    // Whether the needle occurs within the range of the text. An empty needle,
    // or a range reaching beyond the text, is never a match.
    static bool zbContainsString(const QString &text, const QString &needle, quint32 options, ZBRange range);
    static bool zbContainsSubstring(const QString &text, const QString &needle, quint32 options);
    // Plain case-sensitive search; an empty needle is never found.
    static bool zbContainsSubstring(const QString &haystack, const QString &needle);
    static bool zbContainsSubstringIgnoringCase(const QString &text, const QString &needle);
    static bool zbHasPrefixIgnoringCase(const QString &text, const QString &needle);
    static bool zbIsEqualToStringIgnoringCase(const QString &text, const QString &other);
};

// The same tests for callers that hold a text rather than ask one.
bool ZBIsEmptyString(const QString &text);
bool ZBIsBlankString(const QString &text);
bool ZBStringContains(const QString &text, const QString &needle);
bool ZBStringContainsIgnoringCase(const QString &text, const QString &needle);

#pragma once

class QString;
class ZBCharacterSet;

// In-place edits of a text that the caller owns.
class ZBExtensions
{
public:
    // Every occurrence, found ignoring case; a null replacement deletes.
    static void replaceCaseInsensitiveOccurencesOfString(
        QString &text, const QString &target, const QString &replacement);
    // Appends the addition unless it is null or empty.
    static void zbAppendStringIfNotNil(QString &text, const QString &addition);
    // Every occurrence, found case-sensitively.
    static void zbReplaceOccurrencesOfString(QString &text, const QString &target, const QString &replacement);
    // Every maximal run of characters from the set becomes one copy of the
    // replacement; everything else, whitespace included, stays as it was.
    static void zbReplaceCharacterRunsFromSet(QString &text, const ZBCharacterSet &set, const QString &replacement);
};

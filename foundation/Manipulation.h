#pragma once

#include <QString>
#include <QStringList>

class ZBCharacterSet;

// Texts derived from a text: replacing, deleting, trimming, line-ending
// conversion and splitting. The text asked is never changed. "Whitespace and
// newlines" is ZBCharacterSet::whitespaceAndNewlineCharacterSet().
class Manipulation
{
public:
    // Every non-overlapping occurrence, left to right, case-sensitively; a null
    // replacement gives the text unchanged.
    static QString stringByReplacingOccurencesOfString(
        const QString &text, const QString &target, const QString &replacement);
    static QString stringByDeletingOccurencesOfString(const QString &text, const QString &target);
    static QString stringByDeletingCharactersInSet(const QString &text, const ZBCharacterSet &set);
    static QString zbStringByDeletingWhitespaceAndNewlines(const QString &text);
    static QString zbStringByTrimmingWhitespaceAndNewlines(const QString &text);
    // Prefix and suffix are compared ignoring case.
    static QString zbStringByDeletingSuffix(const QString &text, const QString &suffix);
    static QString zbStringByDeletingPrefix(const QString &text, const QString &prefix);
    // The pieces between separators, each trimmed; pieces of length 0 are left
    // out, pieces that trim to nothing stay as empty texts.
    static QStringList zbWhitespaceTrimmedComponentsSeparatedByString(const QString &text, const QString &separator);
    // CR LF and lone CR and LF all become CR LF; NEXT LINE is left alone.
    static QString zbStringByReplacingLineEndingsWithCRLFCharacters(const QString &text);
    // CR LF, lone CR and NEXT LINE all become LF.
    static QString zbStringByReplacingLineEndingsWithLineFeedCharacters(const QString &text);
    // The lines of the text at any line ending, a final line ending giving a
    // final empty line.
    static QStringList zbComponentsSeparatedByLineEndings(const QString &text);
};

// The same edits for callers that hold a text rather than ask one.
QString ZBStringByAppending(const QString &text, const QString &other);
// Like stringByReplacingOccurencesOfString, but a null replacement deletes.
QString ZBStringByReplacingAll(const QString &text, const QString &target, const QString &replacement);

/*
 * Derives new texts from a text, each function editing a copy of its input. Replacing and deleting
 * hand the copy to ZBExtensions, while trimming and splitting work on indices. Both line-ending
 * conversions first pass through withUnixLineEndings, so every ending is a lone LF before the
 * final form is applied.
 */
#include "Manipulation.h"

#include "ZBCharacterSet.h"
#include "ZBExtensions.h"

namespace {

constexpr char16_t carriageReturn = u'\r';
constexpr char16_t lineFeed = u'\n';
constexpr char16_t nextLine = u'\u0085';

// CR LF and lone CR as LF, the first two steps of both line-ending conversions.
QString withUnixLineEndings(const QString &text)
{
    QString converted = text;
    // CR LF must go first; turning lone CRs first would make each "\r\n" two line feeds.
    converted.replace(QStringLiteral("\r\n"), QString(QChar(lineFeed)));
    converted.replace(QChar(carriageReturn), QChar(lineFeed));
    return converted;
}

} // namespace

QString Manipulation::stringByReplacingOccurencesOfString(
    const QString &text, const QString &target, const QString &replacement)
{
    if (replacement.isNull())
        return text;
    QString replaced = text;
    ZBExtensions::zbReplaceOccurrencesOfString(replaced, target, replacement);
    return replaced;
}

QString Manipulation::stringByDeletingOccurencesOfString(const QString &text, const QString &target)
{
    // An empty literal rather than a null text, since a null replacement would leave the text
    // unchanged.
    return stringByReplacingOccurencesOfString(text, target, QStringLiteral(""));
}

QString Manipulation::stringByDeletingCharactersInSet(const QString &text, const ZBCharacterSet &set)
{
    QString remaining = text;
    ZBExtensions::zbReplaceCharacterRunsFromSet(remaining, set, QString());
    return remaining;
}

QString Manipulation::zbStringByDeletingWhitespaceAndNewlines(const QString &text)
{
    return stringByDeletingCharactersInSet(text, ZBCharacterSet::whitespaceAndNewlineCharacterSet());
}

QString Manipulation::zbStringByTrimmingWhitespaceAndNewlines(const QString &text)
{
    const ZBCharacterSet whitespace = ZBCharacterSet::whitespaceAndNewlineCharacterSet();
    qsizetype begin = 0;
    qsizetype end = text.size();
    // In an all-whitespace text the two ends meet and the result is the empty text.
    while (begin < end && whitespace.contains(text.at(begin)))
        ++begin;
    while (end > begin && whitespace.contains(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

QString Manipulation::zbStringByDeletingSuffix(const QString &text, const QString &suffix)
{
    // An empty suffix matches every text and deletes nothing; "Report.TXT" with ".txt" gives
    // "Report".
    if (!text.endsWith(suffix, Qt::CaseInsensitive))
        return text;
    return text.first(text.size() - suffix.size());
}

QString Manipulation::zbStringByDeletingPrefix(const QString &text, const QString &prefix)
{
    if (!text.startsWith(prefix, Qt::CaseInsensitive))
        return text;
    return text.sliced(prefix.size());
}

QStringList Manipulation::zbWhitespaceTrimmedComponentsSeparatedByString(const QString &text, const QString &separator)
{
    // An empty separator separates nothing: the text is its one piece.
    const QStringList pieces = separator.isEmpty() ? QStringList { text } : text.split(separator);
    QStringList components;
    for (const QString &piece : pieces) {
        // With separator ",", "a, ,b," gives "a", "" and "b": the final empty piece is dropped,
        // while the blank one is kept and trimmed.
        if (!piece.isEmpty())
            components.append(zbStringByTrimmingWhitespaceAndNewlines(piece));
    }
    return components;
}

QString Manipulation::zbStringByReplacingLineEndingsWithCRLFCharacters(const QString &text)
{
    // "a\rb\r\nc" becomes "a\nb\nc" and then "a\r\nb\r\nc".
    return withUnixLineEndings(text).replace(QChar(lineFeed), QStringLiteral("\r\n"));
}

QString Manipulation::zbStringByReplacingLineEndingsWithLineFeedCharacters(const QString &text)
{
    return withUnixLineEndings(text).replace(QChar(nextLine), QChar(lineFeed));
}

QStringList Manipulation::zbComponentsSeparatedByLineEndings(const QString &text)
{
    // "a\r\nb\n" splits into "a", "b" and "".
    return zbStringByReplacingLineEndingsWithLineFeedCharacters(text).split(QChar(lineFeed));
}

QString ZBStringByAppending(const QString &text, const QString &other)
{
    return text + other;
}

QString ZBStringByReplacingAll(const QString &text, const QString &target, const QString &replacement)
{
    // A null replacement is turned into an empty literal so the replacing step deletes instead of
    // returning the text unchanged.
    return Manipulation::stringByReplacingOccurencesOfString(
        text, target, replacement.isNull() ? QStringLiteral("") : replacement);
}

/*
 * Edits a text in place. It replaces case-sensitively or case-insensitively, leaving the text
 * alone for an empty target. It appends only non-empty additions and collapses each run of a set's
 * characters into one replacement.
 */
#include "ZBExtensions.h"

#include "ZBCharacterSet.h"

#include <QString>

namespace {

// An empty target has no occurrences; QString::replace would instead insert
// the replacement between every two code units.
void replaceOccurrences(
    QString &text, const QString &target, const QString &replacement, Qt::CaseSensitivity sensitivity)
{
    if (!target.isEmpty())
        text.replace(target, replacement, sensitivity);
}

} // namespace

void ZBExtensions::replaceCaseInsensitiveOccurencesOfString(
    QString &text, const QString &target, const QString &replacement)
{
    replaceOccurrences(text, target, replacement, Qt::CaseInsensitive);
}

void ZBExtensions::zbAppendStringIfNotNil(QString &text, const QString &addition)
{
    if (!addition.isEmpty())
        text.append(addition);
}

void ZBExtensions::zbReplaceOccurrencesOfString(QString &text, const QString &target, const QString &replacement)
{
    replaceOccurrences(text, target, replacement, Qt::CaseSensitive);
}

void ZBExtensions::zbReplaceCharacterRunsFromSet(QString &text, const ZBCharacterSet &set, const QString &replacement)
{
    QString result;
    result.reserve(text.size());
    // inRun makes only the first member of a run emit the replacement, so with the whitespace set
    // and "-", "a  \tb c" becomes "a-b-c".
    bool inRun = false;
    for (const QChar character : std::as_const(text)) {
        const bool member = set.contains(character);
        if (member && !inRun)
            result.append(replacement);
        else if (!member)
            result.append(character);
        inRun = member;
    }
    // The result is built anew, so an empty replacement deletes each run outright.
    text = result;
}

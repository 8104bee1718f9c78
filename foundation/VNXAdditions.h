#pragma once

#include "ZBCharacterSet.h"

#include <QStringList>

class QString;

// Ready-made line-ending and whitespace sets, and which characters of a text
// belong to a set. Every set-maker returns a new set of the caller's own.
class VNXAdditions
{
public:
    // CR.
    static ZBCharacterSet carriageReturnCharacterSet();
    // LF and CR.
    static ZBCharacterSet lineEndingCharacterSet();
    // LF.
    static ZBCharacterSet unixLineEndingCharacterSet();
    // The whitespace set with LF added (CR stays out).
    static ZBCharacterSet whitespaceAndUnixLineEndingCharacterSet();

    // Every distinct code unit of the text that belongs to the set, each as a
    // text of its own, in order of first appearance.
    static QStringList arrayOfCharactersInString(const ZBCharacterSet &set, const QString &text);
};

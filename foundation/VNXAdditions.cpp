/*
 * Hands out line-ending sets built on ZBCharacterSet, and lists which characters of a text a set
 * holds, each character once.
 */
#include "VNXAdditions.h"

#include <QSet>
#include <QString>

ZBCharacterSet VNXAdditions::carriageReturnCharacterSet()
{
    return ZBCharacterSet::fromCharacters(u"\r");
}

ZBCharacterSet VNXAdditions::lineEndingCharacterSet()
{
    return ZBCharacterSet::fromCharacters(u"\n\r");
}

ZBCharacterSet VNXAdditions::unixLineEndingCharacterSet()
{
    return ZBCharacterSet::fromCharacters(u"\n");
}

ZBCharacterSet VNXAdditions::whitespaceAndUnixLineEndingCharacterSet()
{
    // A copy of the shared whitespace set; uniting into it leaves the built-in set unchanged.
    ZBCharacterSet set = ZBCharacterSet::whitespaceCharacterSet();
    set.unite(unixLineEndingCharacterSet());
    return set;
}

QStringList VNXAdditions::arrayOfCharactersInString(const ZBCharacterSet &set, const QString &text)
{
    QSet<char16_t> seen;
    QStringList characters;
    for (const QChar character : text) {
        // Each code unit is added once, so for "a\r\n\r" and the line-ending set the list is "\r",
        // "\n".
        if (set.contains(character) && !seen.contains(character.unicode())) {
            seen.insert(character.unicode());
            characters.append(QString(character));
        }
    }
    return characters;
}

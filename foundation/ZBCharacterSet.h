#pragma once

#include <QBitArray>
#include <QStringView>

// A set of UTF-16 code units with a membership test: the character-set type
// the text helpers trim, scan and delete with. Copies share their storage until
// one of them changes, so handing out a fresh set is cheap.
class ZBCharacterSet
{
public:
    ZBCharacterSet();

    // Every code unit of the text.
    static ZBCharacterSet fromCharacters(QStringView characters);
    // Space separators (Unicode category Zs) and the tab.
    static ZBCharacterSet whitespaceCharacterSet();
    // The whitespace set with the line and paragraph separators (Zl, Zp), the
    // code units U+000A to U+000D and NEXT LINE (U+0085).
    static ZBCharacterSet whitespaceAndNewlineCharacterSet();

    bool contains(QChar character) const { return mMembers.testBit(character.unicode()); }
    void insert(QChar character) { mMembers.setBit(character.unicode()); }
    void insert(QStringView characters);
    void unite(const ZBCharacterSet &other);

    friend bool operator==(const ZBCharacterSet &, const ZBCharacterSet &) = default;

private:
    QBitArray mMembers;
};

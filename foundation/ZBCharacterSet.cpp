#include "ZBCharacterSet.h"

#include <algorithm>

namespace {

// One bit for every UTF-16 code unit.
constexpr qsizetype codeUnitCount = 0x10000;

void insertCodeUnitsOfCategories(ZBCharacterSet &set, std::initializer_list<QChar::Category> categories)
{
    for (char32_t unit = 0; unit < codeUnitCount; ++unit) {
        if (std::find(categories.begin(), categories.end(), QChar::category(unit)) != categories.end())
            set.insert(QChar(char16_t(unit)));
    }
}

ZBCharacterSet buildWhitespaceSet()
{
    ZBCharacterSet set;
    insertCodeUnitsOfCategories(set, { QChar::Separator_Space });
    set.insert(QChar(u'\t'));
    return set;
}

// A superset of the whitespace set: trimming and deleting "whitespace and
// newlines" takes tabs too.
ZBCharacterSet buildWhitespaceAndNewlineSet()
{
    ZBCharacterSet set = buildWhitespaceSet();
    insertCodeUnitsOfCategories(set, { QChar::Separator_Line, QChar::Separator_Paragraph });
    set.insert(u"\n\v\f\r\u0085");
    return set;
}

} // namespace

ZBCharacterSet::ZBCharacterSet()
    : mMembers(codeUnitCount)
{ }

ZBCharacterSet ZBCharacterSet::fromCharacters(QStringView characters)
{
    ZBCharacterSet set;
    set.insert(characters);
    return set;
}

// Both built-in sets are computed once from the Unicode tables; callers get
// copies that share the storage.
ZBCharacterSet ZBCharacterSet::whitespaceCharacterSet()
{
    static const ZBCharacterSet set = buildWhitespaceSet();
    return set;
}

ZBCharacterSet ZBCharacterSet::whitespaceAndNewlineCharacterSet()
{
    static const ZBCharacterSet set = buildWhitespaceAndNewlineSet();
    return set;
}

void ZBCharacterSet::insert(QStringView characters)
{
    for (const QChar character : characters)
        insert(character);
}

void ZBCharacterSet::unite(const ZBCharacterSet &other)
{
    mMembers |= other.mMembers;
}

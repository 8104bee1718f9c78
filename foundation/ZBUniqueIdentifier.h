#pragma once

class QString;

// Fresh identifiers for things that need a name nobody else has.
class ZBUniqueIdentifier
{
public:
    // A new random UUID as 36 upper-case characters: 8-4-4-4-12 hex digits.
    static QString zbUniqueIdentifierString();
};

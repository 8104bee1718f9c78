#pragma once

#include <optional>

class QString;

// The user's own card, the desktop's personal e-mail settings: KDE's
// "emaildefaults" (the default profile's EmailAddress), else $EMAIL.
class ZBUserCard
{
public:
    // Absent when neither names a non-empty address.
    static std::optional<QString> primaryEmailAddress();
};

#pragma once

class QByteArray;
class QString;

// C++ names as their source spells them, from the mangled form that symbol tables and crash logs carry.
class ZBDemangler
{
public:
    // The demangled name, or the name itself when it is not a mangled C++ name.
    static QString demangled(const QByteArray &name);
    // The crash log with the function name of each frame line ("#3   0x… name + 12 (module + 0x…)", or without the
    // offset in the function) demangled; every other byte stays as it was.
    static QString withDemangledFrames(const QString &crashLog);
};

#pragma once

#include <QList>
#include <QString>

#include <memory>

struct Dwfl;
struct Dwfl_Module;

// Where in the source an address of a module lies: its function, file and line.
struct ZBSourceLocation
{
    QString function;
    QString file; // empty when only the symbol table named the function
    int line = 0;
};

// The debug information of one module, opened once and asked for any number of addresses.
class ZBModuleDebugInfo
{
public:
    // Null when the file cannot be read as ELF.
    static std::unique_ptr<ZBModuleDebugInfo> open(const QString &debugFilePath, const QString &moduleName);
    ~ZBModuleDebugInfo();
    ZBModuleDebugInfo(const ZBModuleDebugInfo &) = delete;
    ZBModuleDebugInfo &operator=(const ZBModuleDebugInfo &) = delete;

    // The code at the offset from the module's load address (its first byte as mapped), innermost first: each
    // function inlined there, then the function they were inlined into. Empty when nothing is known. A return
    // address is looked up one byte back, inside its call.
    QList<ZBSourceLocation> locationsAt(quint64 moduleOffset, bool isReturnAddress) const;

private:
    ZBModuleDebugInfo(Dwfl *session, Dwfl_Module *module, quint64 loadAddress);

    std::unique_ptr<Dwfl, void (*)(Dwfl *)> mSession;
    Dwfl_Module *mModule;
    quint64 mLoadAddress;
};

#include "ZBModuleDebugInfo.h"

#include "ZBDemangler.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

namespace {

// The module is reported by path; nothing else is looked for, so that no file without a checked build ID is read.
int findNothing(Dwfl_Module *, void **, const char *, Dwarf_Addr, const char *, const char *, GElf_Word, char **)
{
    return -1;
}

int findNoElf(Dwfl_Module *, void **, const char *, Dwarf_Addr, char **, Elf **)
{
    return -1;
}

const Dwfl_Callbacks kCallbacks = {
    .find_elf = findNoElf,
    .find_debuginfo = findNothing,
    .section_address = dwfl_offline_section_address,
    .debuginfo_path = nullptr,
};

// The linkage name says which overload or class member it is; the plain name is all some compilers give.
QString functionName(Dwarf_Die *function)
{
    Dwarf_Attribute attribute;
    for (const int name : { DW_AT_linkage_name, DW_AT_MIPS_linkage_name }) {
        if (const char *linkageName = dwarf_formstring(dwarf_attr_integrate(function, name, &attribute)))
            return ZBDemangler::demangled(QByteArray(linkageName));
    }
    const char *plainName = dwarf_diename(function);
    return plainName ? QString::fromUtf8(plainName) : QString();
}

// Source paths are often relative to the folder the compiler ran in.
QString sourcePath(const char *file, const char *compilationFolder)
{
    const QString path = QString::fromUtf8(file);
    if (path.startsWith(QLatin1Char('/')) || !compilationFolder || !*compilationFolder)
        return path;
    return QDir::cleanPath(QString::fromUtf8(compilationFolder) + QLatin1Char('/') + path);
}

// Where the inlined function was called from: the place in its caller.
void callSite(Dwarf_Die *unit, Dwarf_Die *inlined, QString &file, int &line)
{
    Dwarf_Attribute attribute;
    Dwarf_Word fileIndex = 0;
    Dwarf_Word lineNumber = 0;
    Dwarf_Files *files = nullptr;
    size_t fileCount = 0;
    file.clear();
    line = 0;
    if (dwarf_formudata(dwarf_attr(inlined, DW_AT_call_line, &attribute), &lineNumber) == 0)
        line = static_cast<int>(lineNumber);
    if (dwarf_formudata(dwarf_attr(inlined, DW_AT_call_file, &attribute), &fileIndex) == 0
        && dwarf_getsrcfiles(unit, &files, &fileCount) == 0 && fileIndex < fileCount) {
        if (const char *name = dwarf_filesrc(files, fileIndex, nullptr, nullptr))
            file = sourcePath(name, dwarf_formstring(dwarf_attr(unit, DW_AT_comp_dir, &attribute)));
    }
}

bool isFunction(int tag)
{
    return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine;
}

// The function or inlined function whose code holds the address. Its scopes as dwarf_getscopes() gives them go on
// with the inlined function's definition, not with the code it was inlined into.
bool innermostFunction(Dwarf_Die *unit, Dwarf_Addr address, Dwarf_Die &function)
{
    Dwarf_Die *scopes = nullptr;
    const int scopeCount = dwarf_getscopes(unit, address, &scopes);
    bool found = false;
    for (int i = 0; i < scopeCount && !found; ++i) {
        if (isFunction(dwarf_tag(&scopes[i]))) {
            function = scopes[i];
            found = true;
        }
    }
    std::free(scopes);
    return found;
}

} // namespace

std::unique_ptr<ZBModuleDebugInfo> ZBModuleDebugInfo::open(const QString &debugFilePath, const QString &moduleName)
{
    Dwfl *session = dwfl_begin(&kCallbacks);
    if (!session)
        return nullptr;
    dwfl_report_begin(session);
    Dwfl_Module *module = dwfl_report_elf(
        session, moduleName.toUtf8().constData(), QFile::encodeName(debugFilePath).constData(), -1, 0, false);
    dwfl_report_end(session, nullptr, nullptr);
    Dwarf_Addr low = 0;
    if (module && dwfl_module_info(module, nullptr, &low, nullptr, nullptr, nullptr, nullptr, nullptr))
        return std::unique_ptr<ZBModuleDebugInfo>(new ZBModuleDebugInfo(session, module, low));
    dwfl_end(session);
    return nullptr;
}

ZBModuleDebugInfo::ZBModuleDebugInfo(Dwfl *session, Dwfl_Module *module, quint64 loadAddress)
    : mSession(session, &dwfl_end)
    , mModule(module)
    , mLoadAddress(loadAddress)
{ }

ZBModuleDebugInfo::~ZBModuleDebugInfo() = default;

QList<ZBSourceLocation> ZBModuleDebugInfo::locationsAt(quint64 moduleOffset, bool isReturnAddress) const
{
    const Dwarf_Addr address = mLoadAddress + moduleOffset - (isReturnAddress && moduleOffset > 0 ? 1 : 0);
    QList<ZBSourceLocation> locations;
    QString file;
    int line = 0;
    if (Dwfl_Line *lineEntry = dwfl_module_getsrc(mModule, address)) {
        if (const char *name = dwfl_lineinfo(lineEntry, nullptr, &line, nullptr, nullptr, nullptr))
            file = sourcePath(name, dwfl_line_comp_dir(lineEntry));
    }
    Dwarf_Addr bias = 0;
    Dwarf_Die *unit = dwfl_module_addrdie(mModule, address, &bias);
    Dwarf_Die innermost;
    if (unit && innermostFunction(unit, address - bias, innermost)) {
        // The function's own enclosing scopes lead through each caller it was inlined into.
        Dwarf_Die *scopes = nullptr;
        const int scopeCount = dwarf_getscopes_die(&innermost, &scopes);
        for (int i = 0; i < scopeCount; ++i) {
            const int tag = dwarf_tag(&scopes[i]);
            if (!isFunction(tag))
                continue;
            locations.append({ functionName(&scopes[i]), file, line });
            if (tag == DW_TAG_subprogram)
                break;
            callSite(unit, &scopes[i], file, line);
        }
        std::free(scopes);
    }
    if (locations.isEmpty()) {
        if (const char *symbol = dwfl_module_addrname(mModule, address))
            locations.append({ ZBDemangler::demangled(QByteArray(symbol)), file, line });
    }
    return locations;
}

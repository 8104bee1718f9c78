#include "ZBCrashLogSymbolicator.h"

#include "ZBDebugFileFinder.h"
#include "ZBModuleDebugInfo.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// "7f1c2a000000-7f1c2a100000 r-xp 00028000 4f3a…91 /usr/lib/x86_64-linux-gnu/libc.so.6", or without the mapping
// where the log comes from systemd-coredump, which records none: "4f3a…91 libc.so.6".
const QRegularExpression &binaryImagePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(?:[0-9a-f]+-[0-9a-f]+ \S+ [0-9a-f]+ )?((?:[0-9a-f]{2}){4,}|no-build-id) (.+)$)"));
    return pattern;
}

// "#3   0x000055d0c0de1234 name + 12 (host + 0x1234)", "#3   0x000055d0c0de1234 name (host + 0x1234)" or, unnamed,
// "#3   0x000055d0c0de1234 (host + 0x1234)".
const QRegularExpression &framePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(#(\d+) +0x[0-9a-f]+ ).*\(([^()]+) \+ 0x([0-9a-f]+)\)$)"));
    return pattern;
}

QString fileName(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

// Module name (as frames call it) to build ID, from the "Binary Images" lines; the first mapping of a name counts.
QHash<QString, QString> buildIdsByModule(const QStringList &lines)
{
    QHash<QString, QString> buildIds;
    QString executableName;
    QString executablePath;
    bool inImages = false;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Process:")))
            executableName = line.mid(8).trimmed().section(QLatin1String(" ["), 0, 0);
        else if (line.startsWith(QLatin1String("Path:")))
            executablePath = line.mid(5).trimmed();
        else if (line == QLatin1String("Binary Images:"))
            inImages = true;
        if (!inImages)
            continue;
        const QRegularExpressionMatch image = binaryImagePattern().match(line);
        if (image.hasMatch() && image.captured(1) != QLatin1String("no-build-id")
            && !buildIds.contains(fileName(image.captured(2))))
            buildIds.insert(fileName(image.captured(2)), image.captured(1));
    }
    // Frames name the executable by its process name, which may differ from its file's.
    if (!executableName.isEmpty() && !buildIds.contains(executableName) && buildIds.contains(fileName(executablePath)))
        buildIds.insert(executableName, buildIds.value(fileName(executablePath)));
    return buildIds;
}

// The frame line's number and address kept, the innermost function first and each caller it was inlined into
// on a line of its own below.
QString rewrittenFrame(
    const QString &prefix, const QString &module, const QString &offset, const QList<ZBSourceLocation> &locations)
{
    QString text;
    for (qsizetype i = 0; i < locations.size(); ++i) {
        const ZBSourceLocation &location = locations[i];
        if (i == 0)
            text += prefix + location.function + QStringLiteral(" (%1 + 0x%2)").arg(module, offset);
        else
            text += QLatin1Char('\n') + QString(prefix.size(), QLatin1Char(' ')) + QStringLiteral("inlined into ")
                + location.function;
        if (!location.file.isEmpty())
            text += QStringLiteral(" at %1:%2").arg(location.file).arg(location.line);
    }
    return text;
}

} // namespace

ZBCrashLogSymbolicator::ZBCrashLogSymbolicator(ZBDebugFileFinder &finder)
    : mFinder(finder)
{ }

ZBCrashLogSymbolicator::~ZBCrashLogSymbolicator() = default;

QString ZBCrashLogSymbolicator::symbolicated(const QString &crashLog)
{
    QStringList lines = crashLog.split(QLatin1Char('\n'));
    const QHash<QString, QString> buildIds = buildIdsByModule(lines);
    for (QString &line : lines) {
        const QRegularExpressionMatch frame = framePattern().match(line);
        if (!frame.hasMatch())
            continue;
        const QString module = frame.captured(3);
        const QString buildId = buildIds.value(module);
        ZBModuleDebugInfo *debugInfo = buildId.isEmpty() ? nullptr : debugInfoFor(module, buildId);
        bool isOffset = false;
        const quint64 offset = frame.captured(4).toULongLong(&isOffset, 16);
        if (!debugInfo || !isOffset)
            continue;
        // The first frame is where the fault happened; every other one is a return address.
        const bool isReturnAddress = frame.captured(2) != QLatin1String("0");
        const QList<ZBSourceLocation> locations = debugInfo->locationsAt(offset, isReturnAddress);
        if (!locations.isEmpty())
            line = rewrittenFrame(frame.captured(1), module, frame.captured(4), locations);
    }
    return lines.join(QLatin1Char('\n'));
}

ZBModuleDebugInfo *ZBCrashLogSymbolicator::debugInfoFor(const QString &moduleName, const QString &buildId)
{
    auto known = mModules.constFind(buildId);
    if (known != mModules.constEnd())
        return known->get();
    std::shared_ptr<ZBModuleDebugInfo> opened;
    if (const std::optional<QString> path = mFinder.find(buildId, moduleName))
        opened = ZBModuleDebugInfo::open(*path, moduleName);
    mModules.insert(buildId, opened);
    return opened.get();
}

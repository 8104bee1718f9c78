#include "ZBCoredumpCrashLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <cstring>
#include <utility>

namespace {

// The client library's labels are padded to this width.
constexpr qsizetype kLabelWidth = 17;
constexpr char kDeletedSuffix[] = " (deleted)";
constexpr char kNoBuildId[] = "no-build-id";

// systemd-coredump's own words for an unknown function or module.
constexpr char kUnknown[] = "n/a";

QString field(const char *label, const QString &value)
{
    return QString::fromLatin1(label).leftJustified(kLabelWidth) + value + u'\n';
}

QString fileName(const QString &path)
{
    return path.section(u'/', -1);
}

// "2026-12-16 10:15:00.123 +0100", local time as the client library writes it.
QString dateText(const QDateTime &date)
{
    const QDateTime local = date.toLocalTime();
    const int offsetMinutes = local.offsetFromUtc() / 60;
    const int absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + (offsetMinutes < 0 ? u'-' : u'+')
        + QStringLiteral("%1%2")
              .arg(absolute / 60, 2, 10, QLatin1Char('0'))
              .arg(absolute % 60, 2, 10, QLatin1Char('0'));
}

// "SIGSEGV (11), Segmentation fault".
QString signalText(int signalNumber)
{
    const char *abbreviation = sigabbrev_np(signalNumber);
    const char *description = sigdescr_np(signalNumber);
    QString text = abbreviation ? QStringLiteral("SIG") + QString::fromLatin1(abbreviation) : QStringLiteral("signal");
    text += QStringLiteral(" (%1)").arg(signalNumber);
    if (description)
        text += QStringLiteral(", ") + QString::fromLatin1(description);
    return text;
}

QString header(const ZBCoredumpCrashLog::Record &record)
{
    const QString name
        = record.executablePath.isEmpty() ? record.command : ZBCoredumpCrashLog::executableName(record.executablePath);
    QString text = field("Process:", QStringLiteral("%1 [%2]").arg(name).arg(record.processIdentifier));
    if (!record.executablePath.isEmpty())
        text += field("Path:", record.executablePath);
    if (record.date.isValid())
        text += field("Date/Time:", dateText(record.date));
    if (!record.hostName.isEmpty())
        text += field("Host Name:", record.hostName);
    return text;
}

QString signalSection(const ZBCoredumpCrashLog::Record &record)
{
    QString text;
    if (record.signalNumber > 0)
        text += field("Signal:", signalText(record.signalNumber));
    return text + field("Recorded By:", QStringLiteral("systemd-coredump")) + u'\n';
}

const QRegularExpression &threadPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^Stack trace of thread (\d+):$)"));
    return pattern;
}

// "#0  0x00007f3c1a2b3c4d raise (libc.so.6 + 0x3c4d)", systemd-coredump's frame.
const QRegularExpression &framePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^#(\d+) +0x([0-9a-f]+) (.+) \((.+) \+ 0x([0-9a-f]+)\)$)"));
    return pattern;
}

// The client library lines up the addresses of frames up to #999.
int spacesAfterIndex(int index)
{
    return index < 10 ? 3 : index < 100 ? 2 : 1;
}

// The frame as the client library writes it: "#0   0x00007f3c1a2b3c4d raise (libc.so.6 + 0x3c4d)", the
// function left out where it is unknown, "???" for an address in no module.
QString frameLine(const QRegularExpressionMatch &frame)
{
    const int index = frame.captured(1).toInt();
    QString text = u'#' + QString::number(index) + QString(spacesAfterIndex(index), u' ') + QStringLiteral("0x")
        + frame.captured(2).rightJustified(16, u'0') + u' ';
    const QString module = frame.captured(4);
    if (module == QLatin1String(kUnknown))
        return text + QStringLiteral("???\n");
    if (frame.captured(3) != QLatin1String(kUnknown))
        text += frame.captured(3) + u' ';
    return text + QStringLiteral("(%1 + 0x%2)\n").arg(fileName(module), frame.captured(5));
}

// The threads in the order systemd-coredump lists them, the one that received the signal first, as the kernel
// writes it into the core.
QString threadsSection(const QStringList &lines, QString *crashedThread)
{
    QString text;
    for (const QString &line : lines) {
        if (const QRegularExpressionMatch thread = threadPattern().match(line); thread.hasMatch()) {
            if (crashedThread->isEmpty())
                *crashedThread = thread.captured(1);
            else
                text += u'\n';
            text += QStringLiteral("Thread %1%2:\n")
                        .arg(thread.captured(1), text.isEmpty() ? QStringLiteral(" Crashed") : QString());
        } else if (const QRegularExpressionMatch frame = framePattern().match(line);
                   frame.hasMatch() && !text.isEmpty()) {
            text += frameLine(frame);
        }
    }
    return text;
}

bool isBuildId(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(?:[0-9a-f]{2}){4,}$)"));
    return pattern.match(text).hasMatch();
}

struct Module
{
    QString name;
    QString buildId; // empty where unknown
};

void noteModule(QList<Module> &modules, const QString &name, const QString &buildId)
{
    for (Module &module : modules) {
        if (module.name != name)
            continue;
        if (module.buildId.isEmpty())
            module.buildId = buildId;
        return;
    }
    modules.append({ name, buildId });
}

// systemd-coredump's module lines: "Module NAME without build-id.", "Module NAME with build-id ID" (before 252),
// "Module NAME from deb PACKAGE-VERSION.ARCH" with ", build-id=ID" where the package says too little.
void modulesOfMessage(const QStringList &lines, QList<Module> &modules)
{
    static const QRegularExpression withoutId(QStringLiteral(R"(^Module (.+) without build-id\.$)"));
    static const QRegularExpression withId(QStringLiteral(R"(^Module (.+) with build-id ([0-9a-f]+)$)"));
    static const QRegularExpression packaged(
        QStringLiteral(R"(^Module (.+?)(?: from .+?)?(?:, build-id=([0-9a-f]+))?$)"));
    for (const QString &line : lines) {
        if (const QRegularExpressionMatch missing = withoutId.match(line); missing.hasMatch())
            noteModule(modules, fileName(missing.captured(1)), QLatin1String(kNoBuildId));
        else if (const QRegularExpressionMatch older = withId.match(line); older.hasMatch())
            noteModule(modules, fileName(older.captured(1)), older.captured(2));
        else if (const QRegularExpressionMatch module = packaged.match(line); module.hasMatch())
            noteModule(modules, fileName(module.captured(1)), module.captured(2));
    }
}

// {"libc.so.6":{"type":"deb",…,"buildId":"…"},"elfType":"coredump",…}: the build IDs of packaged modules,
// which the message leaves out once it names the package and its version.
void modulesOfPackageMetadata(const QByteArray &json, QList<Module> &modules)
{
    const QJsonObject metadata = QJsonDocument::fromJson(json).object();
    for (auto entry = metadata.constBegin(); entry != metadata.constEnd(); ++entry) {
        const QString buildId = entry.value().toObject().value(QLatin1String("buildId")).toString();
        if (!buildId.isEmpty())
            noteModule(modules, fileName(entry.key()), buildId);
    }
}

QString binaryImagesSection(const ZBCoredumpCrashLog::Record &record, const QStringList &lines)
{
    QList<Module> modules;
    modulesOfMessage(lines, modules);
    modulesOfPackageMetadata(record.packageMetadata, modules);
    QString text = QStringLiteral("Binary Images:\n");
    for (const Module &module : std::as_const(modules)) {
        // Only what systemd-coredump said: a module it named without an ID may well have one.
        if (module.buildId == QLatin1String(kNoBuildId) || isBuildId(module.buildId))
            text += module.buildId + u' ' + module.name + u'\n';
    }
    return text;
}

} // namespace

QString ZBCoredumpCrashLog::text(const Record &record)
{
    const QStringList lines = record.message.value_or(QString()).split(u'\n');
    QString crashedThread;
    const QString threads = threadsSection(lines, &crashedThread);
    QString text = header(record);
    if (!crashedThread.isEmpty())
        text += field("Crashed Thread:", crashedThread);
    text += u'\n' + signalSection(record);
    text += threads.isEmpty() ? QStringLiteral("(systemd-coredump recorded no stack trace)\n") : threads;
    return text + u'\n' + binaryImagesSection(record, lines);
}

QString ZBCoredumpCrashLog::executableName(const QString &executablePath)
{
    const QString name = fileName(executablePath);
    return name.endsWith(QLatin1String(kDeletedSuffix)) ? name.chopped(qstrlen(kDeletedSuffix)) : name;
}

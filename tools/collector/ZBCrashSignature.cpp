#include "ZBCrashSignature.h"

#include "ZBDemangler.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>

namespace {

constexpr qsizetype kGroupIdDigits = 16;

// The client library's module: its frames are the crash handler's, the same in every crash.
const QLatin1String kCrashHandlerModule("libcrash-reporter-client.so");

// "#3   0x000055d0c0de1234 <rest>" as the client library writes frames and the symbolizer rewrites them.
const QRegularExpression &framePattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^#\d+ +0x[0-9a-f]+ (.*)$)"));
    return pattern;
}

// The rest of a frame line: "name + 12 (module + 0x1234)", "(module + 0x1234)", or, symbolized,
// "name(int) const (module + 0x1234) at file.cpp:12". The name may hold parentheses of its own, so the module
// is the last parenthesized part before an optional source location.
const QRegularExpression &locationPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(.*?) *\(([^()]+) \+ 0x([0-9a-f]+)\)(?: at .*)?$)"));
    return pattern;
}

// "Document::load(QString const&) const [clone .cold]" -> "Document::load": what stays the same across builds and
// overloads of one function.
QString functionName(const QString &symbol)
{
    QString name = ZBDemangler::demangled(symbol.toUtf8());
    const qsizetype clone = name.indexOf(QLatin1String(" [clone "));
    if (clone > 0)
        name.truncate(clone);
    const qsizetype close = name.lastIndexOf(QLatin1Char(')'));
    if (close < 0)
        return name.trimmed();
    int depth = 0;
    for (qsizetype i = close; i >= 0; --i) {
        if (name.at(i) == QLatin1Char(')'))
            ++depth;
        else if (name.at(i) == QLatin1Char('(') && --depth == 0)
            return i > 0 ? name.left(i).trimmed() : name.trimmed();
    }
    return name.trimmed();
}

// The frame's part of the signature, or empty for a frame of the crash handler.
QString frameText(const QString &rest)
{
    const QRegularExpressionMatch location = locationPattern().match(rest);
    if (!location.hasMatch())
        return rest.trimmed();
    const QString module = location.captured(2);
    if (module.startsWith(kCrashHandlerModule))
        return QString();
    // The raw log's "name + 12": the offset within the function changes with every build.
    const QString symbol = location.captured(1).section(QLatin1String(" + "), 0, 0).trimmed();
    if (symbol.isEmpty())
        return QStringLiteral("%1 + 0x%2").arg(module, location.captured(3));
    return functionName(symbol);
}

QString signalName(const QStringList &lines)
{
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Signal:"))) {
            const QString name = line.mid(7).trimmed().section(QLatin1Char(' '), 0, 0);
            if (!name.isEmpty())
                return name;
        }
    }
    return QStringLiteral("unknown signal");
}

QStringList crashedThreadFrames(const QStringList &lines)
{
    static const QRegularExpression crashedThread(QStringLiteral(R"(^Thread \d+ Crashed:$)"));
    QStringList frames;
    qsizetype line = 0;
    while (line < lines.size() && !crashedThread.match(lines.at(line)).hasMatch())
        ++line;
    // Frames run to the first line that is neither a frame nor the symbolizer's "inlined into" line below one.
    for (++line; line < lines.size() && frames.size() < ZBCrashSignature::kFrameCount; ++line) {
        const QRegularExpressionMatch frame = framePattern().match(lines.at(line));
        if (!frame.hasMatch()) {
            if (lines.at(line).trimmed().startsWith(QLatin1String("inlined into ")))
                continue;
            break;
        }
        const QString text = frameText(frame.captured(1));
        if (!text.isEmpty())
            frames.append(text);
    }
    return frames;
}

} // namespace

ZBCrashSignature::ZBCrashSignature(const QString &crashLog)
{
    const QStringList lines = crashLog.split(QLatin1Char('\n'));
    QStringList frames = crashedThreadFrames(lines);
    if (frames.isEmpty())
        frames.append(QStringLiteral("no crashed thread in the log"));
    mText = (QStringList { signalName(lines) } + frames).join(QLatin1String(" | "));
    // Stored as text, which PostgreSQL keeps without NUL characters; a log a stranger wrote may hold them.
    mText.remove(QChar(u'\0'));
}

QString ZBCrashSignature::groupId() const
{
    return QString::fromLatin1(
        QCryptographicHash::hash(mText.toUtf8(), QCryptographicHash::Sha256).toHex().left(kGroupIdDigits));
}

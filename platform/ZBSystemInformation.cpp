/*
 * Gathers what a crash report says about the machine. systemVersionDictionary reads the first
 * decodable os-release file in the Sources, parses its NAME=value lines, adds ProductVersion and
 * ProductBuildVersion, and caches the result that the two version getters read. machineModelName
 * takes the first non-empty model text, and memory comes from sysconf. temporaryFilename creates a
 * file exclusively under a randomly filled template, retrying on name clashes up to a limit.
 */
#include "ZBSystemInformation.h"

#include "ZBLog.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

const QString ZBSystemInformation::productVersionKey = QStringLiteral("ProductVersion");
const QString ZBSystemInformation::productBuildVersionKey = QStringLiteral("ProductBuildVersion");
const QString ZBSystemInformation::temporaryFilenameTemplate = QStringLiteral("ZBCrashReporter-XXXXXX");

namespace {

// Name clashes with six random characters out of 62 are rare; this many in a
// row means the folder is not usable, and the caller gets a logged failure
// instead of a loop without end.
constexpr int kMaximumNameAttempts = 10000;

constexpr quint64 kBytesPerMegabyte = 1024 * 1024;

// Bytes that are not valid UTF-8 read as no text.
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // The decoder carries nothing between calls, so hasError() judges this file's bytes alone.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A value of os-release(5): unquoted, or in single or double quotes, where a
// backslash inside double quotes escapes the next character as in the shell.
QString unquotedValue(const QString &raw)
{
    // A value under two characters, or with different first and last characters, has no enclosing
    // quotes and is kept as written.
    if (raw.size() < 2 || raw.front() != raw.back())
        return raw;
    const QChar quote = raw.front();
    const QString inner = raw.mid(1, raw.size() - 2);
    if (quote == QLatin1Char('\''))
        return inner;
    if (quote != QLatin1Char('"'))
        return raw;
    QString value;
    value.reserve(inner.size());
    // A backslash drops out and the next character is kept whatever it is, so an inner a\"b gives
    // a"b. A backslash ending the inner text has no follower and stays.
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner.at(i) == QLatin1Char('\\') && i + 1 < inner.size())
            ++i;
        value.append(inner.at(i));
    }
    return value;
}

QVariantMap parseOSRelease(const QString &text)
{
    // A name starts with a letter or underscore, so comments and blank lines fail to match and are
    // skipped. The name holds no "=", so the first "=" splits.
    static const QRegularExpression assignment(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)=(.*)$"));
    QVariantMap fields;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        // Trimming first lets indented lines and lines ending in a carriage return still match.
        const QRegularExpressionMatch match = assignment.match(line.trimmed());
        if (match.hasMatch())
            fields.insert(match.captured(1), unquotedValue(match.captured(2)));
    }
    return fields;
}

QString kernelRelease()
{
    struct utsname names = {};
    if (::uname(&names) != 0)
        return QString();
    return QString::fromUtf8(names.release);
}

QString randomlyFilledName(const QString &pathTemplate)
{
    static const QLatin1String alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString path = pathTemplate;
    // Only the run of X at the very end is filled, right to left; each X becomes one of 62
    // characters from the system generator.
    for (qsizetype i = path.size() - 1; i >= 0 && path.at(i) == QLatin1Char('X'); --i)
        path[i] = alphabet.at(QRandomGenerator::system()->bounded(int(alphabet.size())));
    return path;
}

} // namespace

ZBSystemInformation::ZBSystemInformation()
    : ZBSystemInformation(Sources {
        { QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release") },
        { QStringLiteral("/sys/class/dmi/id/product_name"), QStringLiteral("/sys/firmware/devicetree/base/model") },
    })
{ }

ZBSystemInformation::ZBSystemInformation(Sources sources)
    : mSources(std::move(sources))
{ }

ZBSystemInformation &ZBSystemInformation::shared()
{
    static ZBSystemInformation information;
    return information;
}

std::optional<QVariantMap> ZBSystemInformation::systemVersionDictionary()
{
    if (mSystemVersionDictionary)
        return mSystemVersionDictionary;
    for (const QString &path : std::as_const(mSources.osReleasePaths)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const std::optional<QString> text = decodeUtf8(file.readAll());
        if (!text)
            continue;
        QVariantMap dictionary = parseOSRelease(*text);
        // Without VERSION_ID no ProductVersion is added, and systemProductVersion gives the null
        // text.
        if (dictionary.contains(QStringLiteral("VERSION_ID")))
            dictionary.insert(productVersionKey, dictionary.value(QStringLiteral("VERSION_ID")));
        const QString build = dictionary.value(QStringLiteral("BUILD_ID")).toString();
        // An absent or empty BUILD_ID falls back to the running kernel's release.
        dictionary.insert(productBuildVersionKey, build.isEmpty() ? kernelRelease() : build);
        mSystemVersionDictionary = std::move(dictionary);
        return mSystemVersionDictionary;
    }
    return std::nullopt;
}

QString ZBSystemInformation::systemProductVersion()
{
    // value_or gives an empty map when no file is readable; a missing key then gives an invalid
    // QVariant whose toString() is the null text.
    return systemVersionDictionary().value_or(QVariantMap()).value(productVersionKey).toString();
}

QString ZBSystemInformation::systemProductBuildVersion()
{
    return systemVersionDictionary().value_or(QVariantMap()).value(productBuildVersionKey).toString();
}

QString ZBSystemInformation::machineModelName() const
{
    for (const QString &path : mSources.modelNamePaths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The kernel ends the DMI name with a line feed, the device tree's with a NUL.
        const std::optional<QString> name = decodeUtf8(file.readAll());
        // remove(QChar(0)) strips the device tree's NUL. An undecodable file counts as empty, so
        // the next path is tried.
        const QString trimmed = name.value_or(QString()).remove(QChar(0)).trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    ZBLog(QStringLiteral("No machine model name in %1").arg(mSources.modelNamePaths.join(QLatin1String(", "))));
    // This is an empty but non-null text, unlike the null text the version getters return.
    return QLatin1String("");
}

quint64 ZBSystemInformation::machinePhysicalMemoryInMegabytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        ZBLog(QStringLiteral("sysconf() gave no physical memory size: %1 pages of %2 bytes").arg(pages).arg(pageSize));
        return 0;
    }
    // Multiplying in 64 bits keeps the byte count from overflowing. For example, 4194304 pages of
    // 4096 bytes gives 16384 MB, and a partial megabyte is dropped.
    return quint64(pages) * quint64(pageSize) / kBytesPerMegabyte;
}

QString ZBSystemInformation::temporaryFilename()
{
    // QDir::tempPath() is empty when $TMPDIR names no existing folder; the C
    // library then falls back to /tmp, and so do we rather than use the
    // current folder.
    const QString folder = QDir::tempPath();
    return temporaryFilename(folder.isEmpty() ? QStringLiteral("/tmp") : folder, randomlyFilledName);
}

QString ZBSystemInformation::temporaryFilename(const QString &folder, const NameFiller &fillName)
{
    const QString pathTemplate = QDir(folder).filePath(temporaryFilenameTemplate);
    for (int attempt = 1;; ++attempt) {
        const QString path = fillName(pathTemplate);
        // With O_EXCL the open fails with EEXIST instead of reusing an existing file, so a
        // returned path is always one this call created. The descriptor serves only to create the
        // file.
        const int descriptor
            = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_RDONLY | O_CLOEXEC, 0700);
        if (descriptor >= 0) {
            ::close(descriptor);
            return path;
        }
        const int error = errno;
        // Any error other than a clash ends at once. Clashes retry with a fresh name until attempt
        // 10000, which logs its path and errno.
        if (error != EEXIST || attempt == kMaximumNameAttempts) {
            ZBLog(QStringLiteral("open() for %1 returned %2").arg(path).arg(error));
            return QString();
        }
    }
}

/*
 * Reads one string value from an INI-style key file such as a desktop entry: lines are trimmed,
 * comments and blanks skipped, group headers decide whether later keys count, and the first
 * matching key in the wanted group comes back with its escapes undone.
 */
#include "ZBKeyFile.h"

#include <QFile>
#include <QString>

namespace {

// Files of this kind are a few kilobytes; a larger one is not a key file.
constexpr qint64 maximumKeyFileSize = 1024 * 1024;

QString unescaped(QStringView value)
{
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            result.append(c);
            continue;
        }
        switch (value.at(++i).unicode()) {
        case 's':
            result.append(QLatin1Char(' '));
            break;
        case 'n':
            result.append(QLatin1Char('\n'));
            break;
        case 't':
            result.append(QLatin1Char('\t'));
            break;
        case 'r':
            result.append(QLatin1Char('\r'));
            break;
        // Any other escaped character stands for itself, so a doubled backslash gives one.
        default:
            result.append(value.at(i));
            break;
        }
    }
    return result;
}

// "Key" and "Key[$e]" name the same key; "Key[de]" is a translation of it.
QStringView keyWithoutFlags(QStringView key)
{
    const qsizetype flags = key.indexOf(QLatin1String("[$"));
    return (flags >= 0 && key.endsWith(QLatin1Char(']'))) ? key.left(flags) : key;
}

} // namespace

std::optional<QString> ZBKeyFile::stringValue(const QString &path, const QString &group, const QString &key)
{
    QFile file(path);
    // A file that cannot be opened or is over the size limit gives no value, just as a missing key
    // does.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumKeyFileSize)
        return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll());
    bool inGroup = false;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // A header for another group turns matching off until the next header; keys before any
            // header never match.
            inGroup = keyWithoutFlags(line.mid(1, line.size() - 2)) == group;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inGroup || equals < 0)
            continue;
        if (keyWithoutFlags(line.left(equals).trimmed()) == key)
            return unescaped(line.mid(equals + 1).trimmed());
    }
    return std::nullopt;
}

#include "ZBConsoleLogFile.h"

#include "ZBLibraryFolders.h"
#include "ZBOwnedFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// Reading in pieces keeps memory bounded for a console file of any size; the whole file is still checked
// for UTF-8.
constexpr qint64 kReadChunkSize = 256 * 1024;

QString userConsoleFolder()
{
    return ZBLibraryFolders::localLibraryFolder() + QStringLiteral("/Logs/Console/");
}

QString loginName()
{
    const long suggestedSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggestedSize > 0 ? size_t(suggestedSize) : size_t(16384));
    passwd entry {};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return QString::fromLocal8Bit(found->pw_name);
}

// How many bytes at the end of bytes begin a UTF-8 sequence that they do not complete.
qsizetype incompleteSequenceLength(QByteArrayView bytes)
{
    // A sequence is at most four bytes long, so its lead byte is at most three bytes back.
    for (qsizetype back = 1; back <= std::min<qsizetype>(3, bytes.size()); ++back) {
        const uchar byte = uchar(bytes.at(bytes.size() - back));
        if ((byte & 0xC0) == 0x80)
            continue;
        const qsizetype sequenceLength = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return sequenceLength > back ? back : 0;
    }
    return 0;
}

std::optional<QString> readUtf8(QFile &file)
{
    QString text;
    QByteArray pending;
    while (!file.atEnd()) {
        QByteArray chunk = pending + file.read(kReadChunkSize);
        if (file.error() != QFile::NoError)
            return std::nullopt;
        const qsizetype incomplete = incompleteSequenceLength(chunk);
        pending = chunk.last(incomplete);
        chunk.chop(incomplete);
        if (!QByteArrayView(chunk).isValidUtf8())
            return std::nullopt;
        if (text.size() <= ZBConsoleLogFile::kMaximumLength)
            text += QString::fromUtf8(chunk);
    }
    if (!pending.isEmpty())
        return std::nullopt;
    return text;
}

void capLength(QString &text)
{
    if (text.size() <= ZBConsoleLogFile::kMaximumLength)
        return;
    text.truncate(ZBConsoleLogFile::kMaximumLength);
    // Never end on half a character.
    if (text.back().isHighSurrogate())
        text.chop(1);
}

} // namespace

QString ZBConsoleLogFile::chosenPath()
{
    const QString byUserId = userConsoleFolder() + QString::number(getuid()) + QStringLiteral("/console.log");
    if (QFileInfo::exists(byUserId))
        return byUserId;
    const QString login = loginName();
    const QString byLoginName = userConsoleFolder() + login + QStringLiteral("/console.log");
    if (!login.isEmpty() && QFileInfo::exists(byLoginName))
        return byLoginName;
    return QStringLiteral("/var/tmp/console.log");
}

// The shared fallback lies in a folder every user can write: a link there is
// not followed, and a file another user made is not taken (ZBOwnedFile). Only
// a plain file: a pipe or a device would never end.
std::optional<QString> ZBConsoleLogFile::contentsOfFile(const QString &path)
{
    const std::unique_ptr<QFile> file = ZBOwnedFile::open(path);
    if (!file)
        return std::nullopt;
    std::optional<QString> text = readUtf8(*file);
    if (text)
        capLength(*text);
    return text;
}

std::optional<QString> ZBConsoleLogFile::contents()
{
    return contentsOfFile(chosenPath());
}

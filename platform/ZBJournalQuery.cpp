#include "ZBJournalQuery.h"

#include "ZBJournalReader.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <algorithm>
#include <ctime>
#include <systemd/sd-journal.h>

namespace {

// The program's own name for itself, and the kernel's name of its command: the sender is the first
// that an entry has.
constexpr char kIdentifierField[] = "SYSLOG_IDENTIFIER";
constexpr char kCommandField[] = "_COMM";
constexpr char kPriorityField[] = "PRIORITY";
constexpr char kMessageField[] = "MESSAGE";

constexpr quint64 kMicrosecondsPerSecond = 1000000;

// Opening succeeds even when no file may be read (no journald, or unreadable files): then there is no
// system log to ask, and the console file has to stand in.
ZBJournalReader::Handle openJournal()
{
    ZBJournalReader::Handle journal = ZBJournalReader::open();
    if (!journal || !ZBJournalReader::holdsReadableFiles(journal.get()))
        return {};
    return journal;
}

std::optional<QString> senderName(sd_journal *journal)
{
    // The program's own identifier decides even when only its command name would match.
    if (std::optional<QString> identifier = ZBJournalReader::fieldText(journal, kIdentifierField))
        return identifier;
    return ZBJournalReader::fieldText(journal, kCommandField);
}

bool nameMatches(const QString &sender, const QString &applicationName)
{
    return sender.contains(applicationName, Qt::CaseInsensitive);
}

// The "FIELD=value" assignments among the field's distinct values whose value contains the application
// name: matching only these lets the journal's indexes find the entries instead of a walk through the hour.
std::optional<QList<QByteArray>> matchingAssignments(
    sd_journal *journal, const char *field, const QString &applicationName)
{
    if (sd_journal_query_unique(journal, field) < 0)
        return std::nullopt;
    QList<QByteArray> assignments;
    const void *data = nullptr;
    size_t length = 0;
    while (sd_journal_enumerate_available_unique(journal, &data, &length) > 0) {
        const QByteArrayView value = ZBJournalReader::valueOfAssignment(data, length, field);
        if (value.isValidUtf8() && nameMatches(QString::fromUtf8(value), applicationName))
            assignments.append(QByteArray(static_cast<const char *>(data), qsizetype(length)));
    }
    return assignments;
}

bool addMatches(sd_journal *journal, const QList<QByteArray> &assignments)
{
    for (const QByteArray &assignment : assignments) {
        if (sd_journal_add_match(journal, assignment.constData(), size_t(assignment.size())) < 0)
            return false;
    }
    return true;
}

// Values of one field are alternatives already; the disjunction makes the command names a second,
// independent alternative instead of a further condition.
bool addSenderMatches(sd_journal *journal, const QList<QByteArray> &identifiers, const QList<QByteArray> &commands)
{
    if (!addMatches(journal, identifiers))
        return false;
    if (!identifiers.isEmpty() && !commands.isEmpty() && sd_journal_add_disjunction(journal) < 0)
        return false;
    return addMatches(journal, commands);
}

// The date as the report shows it: local time and the zone's offset, "2010-03-01 10:15:00 +0100". The C
// library's conversion, because Qt's looks at the zone file again for every date.
QString dateDescription(time_t secondsSinceEpoch)
{
    tm local {};
    char text[64];
    if (!localtime_r(&secondsSinceEpoch, &local) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0)
        return QString();
    return QString::fromLatin1(text);
}

// The current entry's line, or nothing when it is not the application's or lacks a level or a text.
std::optional<QString> entryLine(sd_journal *journal, const QString &applicationName, quint64 startMicroseconds)
{
    uint64_t microseconds = 0;
    if (sd_journal_get_realtime_usec(journal, &microseconds) < 0 || microseconds < startMicroseconds)
        return std::nullopt;
    const std::optional<QString> sender = senderName(journal);
    if (!sender || !nameMatches(*sender, applicationName))
        return std::nullopt;
    const std::optional<QString> level = ZBJournalReader::fieldText(journal, kPriorityField);
    const std::optional<QString> message = ZBJournalReader::fieldText(journal, kMessageField);
    if (!level || !message)
        return std::nullopt;
    return dateDescription(time_t(microseconds / kMicrosecondsPerSecond)) + u'[' + *level + QStringLiteral("]: ")
        + *message + u'\n';
}

} // namespace

std::optional<QString> ZBJournalQuery::gatherMessages(const QString &applicationName, const QDateTime &startDate)
{
    const ZBJournalReader::Handle journal = openJournal();
    if (!journal)
        return std::nullopt;
    // The zone may have changed since the last report: one look per gathering, not one per line.
    tzset();
    const auto identifiers = matchingAssignments(journal.get(), kIdentifierField, applicationName);
    const auto commands = matchingAssignments(journal.get(), kCommandField, applicationName);
    if (!identifiers || !commands)
        return std::nullopt;
    QString text;
    // Without a single matching sender there is nothing to find, and no match would mean every entry.
    if (identifiers->isEmpty() && commands->isEmpty())
        return text;
    if (!addSenderMatches(journal.get(), *identifiers, *commands))
        return std::nullopt;
    const quint64 startMicroseconds = quint64(std::max<qint64>(startDate.toMSecsSinceEpoch(), 0)) * 1000;
    if (sd_journal_seek_realtime_usec(journal.get(), startMicroseconds) < 0)
        return std::nullopt;
    // The files' entries are interleaved, so an entry just before the start can follow the seek point.
    while (sd_journal_next(journal.get()) > 0) {
        if (const std::optional<QString> line = entryLine(journal.get(), applicationName, startMicroseconds))
            text += *line;
    }
    return text;
}

#include "ZBJournalReader.h"

#include <QByteArray>
#include <QString>

#include <systemd/sd-journal.h>

namespace {

// Points every reader at the journal files of one directory instead of this machine's journal.
constexpr char kJournalDirectoryVariable[] = "ZB_JOURNAL_DIR";

} // namespace

void ZBJournalReader::Closer::operator()(sd_journal *journal) const
{
    sd_journal_close(journal);
}

ZBJournalReader::Handle ZBJournalReader::open()
{
    sd_journal *journal = nullptr;
    const QByteArray directory = qgetenv(kJournalDirectoryVariable);
    // Only this machine's files: the system's and the user's own, as far as the user may read them.
    const int result = directory.isEmpty() ? sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY)
                                           : sd_journal_open_directory(&journal, directory.constData(), 0);
    if (result < 0)
        return {};
    Handle handle(journal);
    // Whole fields: by default a compressed field beyond 64 KiB comes back cut.
    sd_journal_set_data_threshold(journal, 0);
    return handle;
}

bool ZBJournalReader::holdsReadableFiles(sd_journal *journal)
{
    uint64_t usage = 0;
    return sd_journal_get_usage(journal, &usage) >= 0 && usage != 0;
}

std::optional<QByteArrayView> ZBJournalReader::fieldValue(sd_journal *journal, const char *field)
{
    const void *data = nullptr;
    size_t length = 0;
    if (sd_journal_get_data(journal, field, &data, &length) < 0)
        return std::nullopt;
    return valueOfAssignment(data, length, field);
}

QByteArrayView ZBJournalReader::valueOfAssignment(const void *data, size_t length, const char *field)
{
    const QByteArrayView assignment(static_cast<const char *>(data), qsizetype(length));
    return assignment.sliced(qstrlen(field) + 1);
}

std::optional<QString> ZBJournalReader::fieldText(sd_journal *journal, const char *field)
{
    const std::optional<QByteArrayView> value = fieldValue(journal, field);
    if (!value || !value->isValidUtf8())
        return std::nullopt;
    return QString::fromUtf8(*value);
}

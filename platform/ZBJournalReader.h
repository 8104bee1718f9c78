#pragma once

#include <QByteArrayView>

#include <cstddef>

#include <memory>
#include <optional>

class QString;
struct sd_journal;

// The systemd journal as the reporter reads it: this machine's files (the system's and the user's own, as far
// as the user may read them), or those of the directory that ZB_JOURNAL_DIR names, and the fields of the current
// entry by name.
class ZBJournalReader
{
public:
    struct Closer
    {
        void operator()(sd_journal *journal) const;
    };
    using Handle = std::unique_ptr<sd_journal, Closer>;

    ZBJournalReader() = delete;

    // Nothing when the journal cannot be opened. Fields come back whole, however long.
    static Handle open();
    // Whether the opened journal holds a file this user may read: opening succeeds without one.
    static bool holdsReadableFiles(sd_journal *journal);

    // One field of the current entry, without its "FIELD=" prefix; the bytes are the journal's own and stay valid
    // only until the next read of the journal.
    static std::optional<QByteArrayView> fieldValue(sd_journal *journal, const char *field);
    // The value of a "FIELD=value" assignment as the journal hands it out.
    static QByteArrayView valueOfAssignment(const void *data, size_t length, const char *field);
    // The same as text; bytes that are not UTF-8 read as no text.
    static std::optional<QString> fieldText(sd_journal *journal, const char *field);
};

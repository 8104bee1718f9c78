#pragma once

#include <optional>

class QDateTime;
class QString;

// The host's recent messages from the systemd journal, one line each in the form the report shows:
// "2010-03-01 10:15:00 +0100[3]: text\n". The journal read is this machine's (the system's and the
// user's own files, as far as the user may read them), or the directory that ZB_JOURNAL_DIR names.
class ZBJournalQuery
{
public:
    // The messages logged at or after startDate whose sender (SYSLOG_IDENTIFIER, else _COMM) contains
    // applicationName, ignoring case, oldest first; entries without PRIORITY or MESSAGE are left out.
    // Nothing when the journal cannot be opened or holds no file this user may read; an empty text
    // when it holds no such message.
    static std::optional<QString> gatherMessages(const QString &applicationName, const QDateTime &startDate);
};

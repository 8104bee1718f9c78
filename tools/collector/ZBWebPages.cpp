/*
 * Answers the collector's page requests. answer() strips the query and serves /healthz to anyone.
 * Other paths are served only when a token was given and the Authorization header carries it: /
 * goes to the group list, /groups/<id> to a group, /reports/<id> to one report, and the same paths
 * under /api/ give JSON. Each of these three builders reads the shared store, answers a failed
 * read with 500 and an unknown id with 404, and wraps escaped stored text in the html() or json()
 * helpers. Every answer passes through withSafetyHeaders, and the class holds only a store
 * reference and a fixed token, so calls share no changing state.
 */
#include "ZBWebPages.h"

#include "ZBCollectedReport.h"
#include "ZBCrashGroup.h"
#include "ZBLog.h"
#include "ZBReportStore.h"
#include "ZBStoredReport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Notes on a group page are cut to this many characters after their whitespace is collapsed.
constexpr qsizetype kNotesExcerptLength = 120;

// Text answers name UTF-8 because every body here is made with toUtf8(), and JSON documents are
// UTF-8 as well.
const QByteArray kHtmlType = "text/html; charset=utf-8";
const QByteArray kJsonType = "application/json";
const QByteArray kTextType = "text/plain; charset=utf-8";

// One style sheet in the page: nothing is loaded from elsewhere.
const QString kStyle = QStringLiteral(
    "body{font-family:sans-serif;margin:2em;color:#222}"
    "table{border-collapse:collapse}th,td{padding:.3em .8em;border-bottom:1px solid #ddd;text-align:left;"
    "vertical-align:top}td.count{text-align:right}"
    "code,pre{font-family:monospace}pre{white-space:pre-wrap;background:#f5f5f5;padding:1em}");

// Plain text with nosniff added later is not rendered as HTML, so ids echoed into these messages
// go in unescaped.
ZBWebAnswer text(int status, const QString &body)
{
    return { status, kTextType, body.toUtf8(), {} };
}

// This is also the answer for every page while no token is set, so the pages look absent rather
// than locked.
ZBWebAnswer notFound()
{
    return text(404, QStringLiteral("Not found: crash reports are posted to /."));
}

// Given when the store returns no result at all; an empty result is a 404 instead.
ZBWebAnswer unreadable()
{
    return text(500, QStringLiteral("The crash reports cannot be read now. Please try again later."));
}

// Only the title is escaped here, and the body is inserted as HTML, so each caller escapes every
// stored field it puts in.
ZBWebAnswer html(const QString &title, const QString &body)
{
    // The parts are joined rather than filled in with arg(): a report's text may hold "%1" of its own.
    return { 200, kHtmlType,
        (QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>")
            + title.toHtmlEscaped() + QStringLiteral("</title><style>") + kStyle
            + QStringLiteral("</style></head><body>\n") + body + QStringLiteral("</body></html>\n"))
            .toUtf8(),
        {} };
}

ZBWebAnswer json(const QJsonObject &object)
{
    return { 200, kJsonType, QJsonDocument(object).toJson(QJsonDocument::Indented), {} };
}

// Both time formats convert to UTC first, so a time stored with any offset shows the same; the
// JSON form keeps milliseconds.
QString shownTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

QString jsonTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// The content goes in unescaped, and attributes must begin with a space, as the count column's do.
QString cell(const QString &content, const QString &attributes = QString())
{
    return QStringLiteral("<td") + attributes + QLatin1Char('>') + content + QStringLiteral("</td>");
}

// The href and the label are both escaped, so a signature or id holding < or a quote cannot leave
// the attribute or the element.
QString link(const QString &path, const QString &label)
{
    return QStringLiteral("<a href=\"") + path.toHtmlEscaped() + QStringLiteral("\">") + label.toHtmlEscaped()
        + QStringLiteral("</a>");
}

// The heading is inserted as HTML, and the callers pass only literals; the content is escaped and
// keeps its line breaks inside the pre block.
QString preformatted(const QString &heading, const QString &content)
{
    return QStringLiteral("<h2>") + heading + QStringLiteral("</h2>\n<pre>") + content.toHtmlEscaped()
        + QStringLiteral("</pre>\n");
}

// Shared by the group list and a group's JSON, so both name the fields alike.
QJsonObject groupObject(const ZBCrashGroup &group)
{
    return { { QStringLiteral("id"), group.id }, { QStringLiteral("signature"), group.signature },
        { QStringLiteral("count"), group.count }, { QStringLiteral("firstSeen"), jsonTime(group.firstSeen) },
        { QStringLiteral("lastSeen"), jsonTime(group.lastSeen) } };
}

QString notesExcerpt(const QString &notes)
{
    // simplified() turns each run of whitespace, newlines included, into one space and trims the
    // ends, so the excerpt fits one table row; a 300-character note becomes its first 120
    // characters plus the ellipsis, 121 in all.
    const QString line = notes.simplified();
    return line.size() > kNotesExcerptLength ? line.left(kNotesExcerptLength) + QChar(u'…') : line;
}

// "Basic" with any user name and the token as password (the browser asks for it by itself), or "Bearer <token>".
QByteArray presentedToken(const QByteArray &authorization)
{
    const QByteArray value = authorization.trimmed();
    const qsizetype space = value.indexOf(' ');
    // A value with no space, such as a bare "Basic" or an empty header, presents no token.
    if (space < 0)
        return QByteArray();
    // The scheme is compared case-insensitively, so "BEARER abc" yields "abc".
    const QByteArray scheme = value.left(space).toLower();
    const QByteArray credentials = value.mid(space + 1).trimmed();
    if (scheme == "bearer")
        return credentials;
    if (scheme != "basic")
        return QByteArray();
    // Malformed base64 stops decoding, and decoded text without a colon is refused. Otherwise
    // everything after the first colon is the token, so the token may itself contain colons while
    // the user name is ignored.
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(credentials, QByteArray::AbortOnBase64DecodingErrors);
    const qsizetype colon = decoded ? decoded.decoded.indexOf(':') : -1;
    return colon < 0 ? QByteArray() : decoded.decoded.mid(colon + 1);
}

// Digests of equal length compared in full: the time taken says nothing about how much of a guess was right.
bool sameSecret(const QByteArray &given, const QByteArray &expected)
{
    // Hashing both sides gives two 32-byte digests, so the loop over a's size stays inside b
    // whatever length the guess had.
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    unsigned char difference = 0;
    // Every differing byte sets bits that the OR keeps, and the loop never exits early, so the
    // result is zero only when all 32 bytes match.
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

// Reports are private and the pages are not to be framed, cached or sniffed into another type.
ZBWebAnswer withSafetyHeaders(ZBWebAnswer answer)
{
    // This policy blocks every load, script and image and allows only inline style, which the
    // style sheet inside each HTML page needs.
    answer.headers.append(
        qMakePair(QByteArray("Content-Security-Policy"), QByteArray("default-src 'none'; style-src 'unsafe-inline'")));
    answer.headers.append(qMakePair(QByteArray("X-Content-Type-Options"), QByteArray("nosniff")));
    answer.headers.append(qMakePair(QByteArray("X-Frame-Options"), QByteArray("DENY")));
    answer.headers.append(qMakePair(QByteArray("Referrer-Policy"), QByteArray("no-referrer")));
    answer.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    return answer;
}

} // namespace

ZBWebPages::ZBWebPages(const ZBReportStore &store, const std::optional<QByteArray> &token)
    : mStore(store)
    , mToken(token)
{ }

std::optional<QByteArray> ZBWebPages::tokenFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ZBLog(QStringLiteral("Cannot read the admin token file %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // Checked after opening: group or other read permission rejects the file even though it was
    // readable; mode 600 passes.
    if (file.permissions() & (QFile::ReadGroup | QFile::ReadOther)) {
        ZBLog(QStringLiteral("Refusing the admin token file %1: others than its owner can read it (chmod 600)")
                  .arg(path));
        return std::nullopt;
    }
    // trimmed() drops the trailing newline a text editor adds, and any leading whitespace, so the
    // password typed in the browser matches.
    const QByteArray token = file.readAll().trimmed();
    if (token.isEmpty()) {
        ZBLog(QStringLiteral("The admin token file %1 is empty").arg(path));
        return std::nullopt;
    }
    return token;
}

ZBWebAnswer ZBWebPages::answer(const QByteArray &target, const QByteArray &authorization) const
{
    // The query string plays no part in routing, so /?x=1 is the group list.
    const qsizetype query = target.indexOf('?');
    const QByteArray path = query < 0 ? target : target.first(query);
    // Answered before any token check, so it needs no credentials and works even when the pages
    // are off; it gives 503 when the store's answers() is false.
    if (path == "/healthz") {
        return withSafetyHeaders(mStore.answers() ? text(200, QStringLiteral("ok"))
                                                  : text(503, QStringLiteral("The report store does not answer.")));
    }
    // Without a token, every other path is a 404 and the Authorization header is not even looked
    // at.
    if (!mToken)
        return withSafetyHeaders(notFound());
    if (!authorized(authorization)) {
        // The Basic challenge makes a browser prompt for a user name and password; only the
        // password is checked.
        ZBWebAnswer refusal = text(401, QStringLiteral("Authorization required: the admin token is the password."));
        refusal.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"crash reports\"")));
        return withSafetyHeaders(refusal);
    }
    const bool isJson = path.startsWith("/api/");
    // Dropping the four characters of "/api" maps /api/groups/abc to /groups/abc and /api/ to /,
    // so both forms share the routes below.
    const QByteArray page = isJson ? path.mid(4) : path;
    const QByteArray groupPrefix = "/groups/";
    const QByteArray reportPrefix = "/reports/";
    // A bare /groups is a route only under /api/; as an HTML path it falls through to the 404.
    if (page == "/" || (isJson && page == "/groups"))
        return withSafetyHeaders(groupList(isJson));
    // The size check makes a bare /groups/ a 404 rather than a lookup of an empty id; the rest of
    // the path, read as UTF-8, is the id.
    if (page.startsWith(groupPrefix) && page.size() > groupPrefix.size())
        return withSafetyHeaders(groupPage(QString::fromUtf8(page.mid(groupPrefix.size())), isJson));
    if (page.startsWith(reportPrefix) && page.size() > reportPrefix.size())
        return withSafetyHeaders(reportPage(QString::fromUtf8(page.mid(reportPrefix.size())), isJson));
    return withSafetyHeaders(notFound());
}

bool ZBWebPages::authorized(const QByteArray &authorization) const
{
    const QByteArray given = presentedToken(authorization);
    // An empty presented token is refused before any comparison, so a blank password never
    // matches.
    return !given.isEmpty() && sameSecret(given, *mToken);
}

ZBWebAnswer ZBWebPages::groupList(bool isJson) const
{
    const std::optional<QList<ZBCrashGroup>> groups = mStore.groups();
    // A missing result means the store could not be read; an empty list is a valid answer with no
    // groups.
    if (!groups)
        return unreadable();
    // The JSON form has no special case for zero groups: it sends an empty array.
    if (isJson) {
        QJsonArray list;
        for (const ZBCrashGroup &group : *groups)
            list.append(groupObject(group));
        return json({ { QStringLiteral("groups"), list } });
    }
    QString body = QStringLiteral("<h1>Crash groups</h1>\n");
    // With no groups, the page gets a message and no table.
    if (groups->isEmpty())
        return html(QStringLiteral("Crash groups"), body + QStringLiteral("<p>No crash reports yet.</p>\n"));
    body += QStringLiteral(
        "<table>\n<tr><th>Reports</th><th>Signature</th><th>First seen</th><th>Last seen</th></tr>\n");
    for (const ZBCrashGroup &group : *groups) {
        body += QStringLiteral("<tr>") + cell(QString::number(group.count), QStringLiteral(" class=\"count\""))
            + cell(QStringLiteral("<code>") + link(QStringLiteral("/groups/") + group.id, group.signature)
                + QStringLiteral("</code>"))
            + cell(shownTime(group.firstSeen)) + cell(shownTime(group.lastSeen)) + QStringLiteral("</tr>\n");
    }
    return html(QStringLiteral("Crash groups"), body + QStringLiteral("</table>\n"));
}

ZBWebAnswer ZBWebPages::groupPage(const QString &groupId, bool isJson) const
{
    const std::optional<QList<ZBCrashGroup>> groups = mStore.groups(groupId);
    if (!groups)
        return unreadable();
    // An empty list means no group has this id; otherwise its first element is the group.
    if (groups->isEmpty())
        return text(404, QStringLiteral("No crash group %1.").arg(groupId));
    const ZBCrashGroup &group = groups->first();
    // Fetched only after the group is known to exist, and capped at kReportsPerGroupPage.
    const std::optional<QList<ZBStoredReport>> reports = mStore.groupReports(groupId, kReportsPerGroupPage);
    if (!reports)
        return unreadable();
    if (isJson) {
        QJsonArray list;
        for (const ZBStoredReport &stored : *reports) {
            list.append(QJsonObject { { QStringLiteral("id"), stored.id },
                { QStringLiteral("received"), jsonTime(stored.report.received()) },
                { QStringLiteral("userNotes"), stored.report.field(QStringLiteral("userNotes")) },
                { QStringLiteral("userEmail"), stored.report.field(QStringLiteral("userEmail")) } });
        }
        QJsonObject object = groupObject(group);
        object.insert(QStringLiteral("reports"), list);
        return json(object);
    }
    QString body = QStringLiteral("<p>") + link(QStringLiteral("/"), QStringLiteral("All crash groups"))
        + QStringLiteral("</p>\n<h1>Crash group</h1>\n<p><code>") + group.signature.toHtmlEscaped()
        + QStringLiteral("</code></p>\n<p>%1, first seen %2, last seen %3.</p>\n")
              .arg(group.count == 1 ? QStringLiteral("1 report") : QStringLiteral("%1 reports").arg(group.count),
                  shownTime(group.firstSeen), shownTime(group.lastSeen));
    // The group's count can exceed the capped list: a group of 350 reports gets "Showing the
    // newest 200 of 350 reports."
    if (group.count > reports->size()) {
        body += QStringLiteral("<p>Showing the newest %1 of %2 reports.</p>\n")
                    .arg(QString::number(reports->size()), QString::number(group.count));
    }
    body += QStringLiteral("<table>\n<tr><th>Received</th><th>Report</th><th>Description</th><th>E-mail</th></tr>\n");
    for (const ZBStoredReport &stored : *reports) {
        body += QStringLiteral("<tr>") + cell(shownTime(stored.report.received()))
            + cell(link(QStringLiteral("/reports/") + stored.id, stored.id))
            + cell(notesExcerpt(stored.report.field(QStringLiteral("userNotes"))).toHtmlEscaped())
            + cell(stored.report.field(QStringLiteral("userEmail")).toHtmlEscaped()) + QStringLiteral("</tr>\n");
    }
    return html(QStringLiteral("Crash group"), body + QStringLiteral("</table>\n"));
}

ZBWebAnswer ZBWebPages::reportPage(const QString &reportId, bool isJson) const
{
    const std::optional<QList<ZBStoredReport>> reports = mStore.reportsWithId(reportId);
    if (!reports)
        return unreadable();
    if (reports->isEmpty())
        return text(404, QStringLiteral("No report %1.").arg(reportId));
    // Only the first report with this id is shown.
    const ZBStoredReport &stored = reports->first();
    const ZBCollectedReport &report = stored.report;
    if (isJson) {
        // The report's own JSON is parsed back into an object so that groupId can be added beside
        // its fields.
        QJsonObject object = QJsonDocument::fromJson(report.toJson(stored.id)).object();
        object.insert(QStringLiteral("groupId"), stored.groupId);
        return json(object);
    }
    QString body = QStringLiteral("<p>")
        + link(QStringLiteral("/groups/") + stored.groupId, QStringLiteral("Its crash group"))
        + QStringLiteral("</p>\n<h1>Report ") + stored.id.toHtmlEscaped() + QStringLiteral("</h1>\n<p>Received ")
        + shownTime(report.received()) + QStringLiteral(", e-mail address: ")
        + report.field(QStringLiteral("userEmail")).toHtmlEscaped() + QStringLiteral("</p>\n");
    body += preformatted(QStringLiteral("Description"), report.field(QStringLiteral("userNotes")));
    // A null symbolized log leaves out the section, but an empty non-null one still gets its
    // heading.
    if (!report.symbolizedCrashLog().isNull())
        body += preformatted(QStringLiteral("Crash log, symbolized"), report.symbolizedCrashLog());
    body += preformatted(QStringLiteral("Crash log"), report.field(QStringLiteral("crashLog")));
    body += preformatted(QStringLiteral("Console log"), report.field(QStringLiteral("consoleLog")));
    // html() escapes the id as part of the title.
    return html(QStringLiteral("Report ") + stored.id, body);
}

/*
 * Builds HTTP/1.x messages and parses response headers. responseHeader splits the bytes into lines
 * and reads the start line through parseStatusLine. It then passes each completed field to
 * addReceivedField, which merges repeated names before setHeaderField checks and stores them.
 * Fields live in an ordered list that indexOfHeaderField searches case-insensitively, so lookup,
 * replacement and removal all match names the same way. serializedHeader writes the start line and
 * then each field in list order, splitting Set-Cookie values back into one line per cookie.
 */
#include "ZBHTTPMessage.h"

#include <QString>

#include <algorithm>

namespace {

bool isDigit(char character)
{
    return character >= '0' && character <= '9';
}

// tchar of RFC 9110 5.6.2.
bool isTokenCharacter(char character)
{
    static const QByteArray punctuation = QByteArrayLiteral("!#$%&'*+-.^_`|~");
    return isDigit(character) || (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z')
        || punctuation.contains(character);
}

bool isToken(const QByteArray &name)
{
    // An empty name is not a token, so neither a method nor a field name can be empty.
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), isTokenCharacter);
}

} // namespace

const QByteArray ZBHTTPMessage::http10 = QByteArrayLiteral("HTTP/1.0");
const QByteArray ZBHTTPMessage::http11 = QByteArrayLiteral("HTTP/1.1");

std::optional<ZBHTTPMessage> ZBHTTPMessage::request(
    const QByteArray &method, const QUrl &url, const QByteArray &version)
{
    if (!isToken(method))
        return std::nullopt;
    ZBHTTPMessage message;
    message.m_method = method;
    message.m_url = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    message.m_version = version;
    return message;
}

std::optional<ZBHTTPMessage> ZBHTTPMessage::responseHeader(const QByteArray &headerBytes)
{
    // Splitting on '\n' and chopping '\r' accepts both CRLF and bare LF endings: "HTTP/1.1 200
    // OK\r\nA: b\r\n\r\n" gives "HTTP/1.1 200 OK", "A: b", "", "".
    QList<QByteArray> lines = headerBytes.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // split returns at least one element even for empty bytes; an empty first line then fails the
    // status-line check.
    std::optional<ZBHTTPMessage> message = parseStatusLine(lines.constFirst());
    if (!message)
        return std::nullopt;

    // The field being assembled is stored only when the next field starts or the header ends, so
    // folded lines can still join it.
    QByteArray name;
    QByteArray value;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.isEmpty())
            break;
        // Folding applies only once a named field is pending; otherwise the line is read as a
        // field of its own.
        if ((line.startsWith(' ') || line.startsWith('\t')) && !name.isEmpty()) {
            // Obsolete line folding (RFC 9112 5.2): the continuation is part of
            // the field before it, joined by one space.
            value += ' ' + line.trimmed();
            continue;
        }
        // Stores the previous field; on the first pass the name is empty and nothing is stored.
        message->addReceivedField(name, value);
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or one that starts with it, gets an empty name and is dropped when
        // stored.
        name = colon > 0 ? line.left(colon).trimmed() : QByteArray();
        value = colon > 0 ? line.mid(colon + 1).trimmed() : QByteArray();
    }
    // The last field is still pending when the loop ends at the empty line or the end of the
    // bytes.
    message->addReceivedField(name, value);
    return message;
}

std::optional<ZBHTTPMessage> ZBHTTPMessage::parseStatusLine(const QByteArray &statusLine)
{
    const qsizetype firstSpace = statusLine.indexOf(' ');
    if (!statusLine.startsWith("HTTP/") || firstSpace < 0)
        return std::nullopt;
    const qsizetype secondSpace = statusLine.indexOf(' ', firstSpace + 1);
    // For "HTTP/1.1 404 Not Found", firstSpace is 8 and secondSpace is 12, so mid(9, 3) gives
    // "404"; for "HTTP/1.1 204" the length -1 takes the rest.
    const QByteArray code = statusLine.mid(firstSpace + 1, secondSpace < 0 ? -1 : secondSpace - firstSpace - 1);
    // Exactly three digits: "20" or "2x0" is refused.
    if (code.size() != 3 || !std::all_of(code.begin(), code.end(), isDigit))
        return std::nullopt;

    ZBHTTPMessage message;
    message.m_isRequest = false;
    message.m_version = statusLine.left(firstSpace);
    message.m_statusCode = code.toInt();
    message.m_reasonPhrase = secondSpace < 0 ? QByteArray() : statusLine.mid(secondSpace + 1);
    return message;
}

void ZBHTTPMessage::addReceivedField(const QByteArray &name, const QByteArray &value)
{
    if (name.isEmpty())
        return;
    // Repeated fields fold into one comma-separated value (RFC 9110 5.3);
    // Set-Cookie cannot be folded that way, so its values are kept one per line.
    const std::optional<QByteArray> previous = headerField(name);
    // Stored through setHeaderField, so a received name that is not a token, or a value with a
    // zero byte, is dropped.
    if (!previous)
        setHeaderField(name, value);
    else if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
        m_headerFields[indexOfHeaderField(name)].second = *previous + '\n' + value;
    else
        setHeaderField(name, *previous + ", " + value);
}

qsizetype ZBHTTPMessage::indexOfHeaderField(const QByteArray &name) const
{
    // Names are unique, since setHeaderField replaces in place, so the first match is the only
    // one.
    for (qsizetype i = 0; i < m_headerFields.size(); ++i) {
        if (m_headerFields.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool ZBHTTPMessage::setHeaderField(const QByteArray &name, const QByteArray &value)
{
    // Refusing CR and LF keeps a value from starting a line of its own in serializedHeader.
    if (!isToken(name) || value.contains('\r') || value.contains('\n') || value.contains('\0'))
        return false;
    const qsizetype index = indexOfHeaderField(name);
    if (index < 0)
        m_headerFields.append({ name, value });
    else
        m_headerFields[index].second = value;
    return true;
}

void ZBHTTPMessage::removeHeaderField(const QByteArray &name)
{
    const qsizetype index = indexOfHeaderField(name);
    if (index >= 0)
        m_headerFields.removeAt(index);
}

std::optional<QByteArray> ZBHTTPMessage::headerField(const QByteArray &name) const
{
    const qsizetype index = indexOfHeaderField(name);
    if (index < 0)
        return std::nullopt;
    return m_headerFields.at(index).second;
}

void ZBHTTPMessage::addBasicAuthentication(const QString &username, const QString &password, bool forProxy)
{
    // RFC 7617: user-id ":" password, UTF-8, Base64.
    const QByteArray credentials = (username + QLatin1Char(':') + password).toUtf8().toBase64();
    // Replaces any existing field of that name; "Basic " plus Base64 never holds a line break, so
    // the field is accepted.
    setHeaderField(forProxy ? QByteArrayLiteral("Proxy-Authorization") : QByteArrayLiteral("Authorization"),
        "Basic " + credentials);
}

QByteArray ZBHTTPMessage::requestTarget() const
{
    const QByteArray path
        = m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveQuery | QUrl::RemoveFragment);
    const QByteArray target = path.isEmpty() ? QByteArrayLiteral("/") : path;
    return m_url.hasQuery() ? target + '?' + m_url.query(QUrl::FullyEncoded).toLatin1() : target;
}

QByteArray ZBHTTPMessage::serializedHeader() const
{
    QByteArray header;
    if (m_isRequest)
        header = m_method + ' ' + requestTarget() + ' ' + m_version + "\r\n";
    else
        header = m_version + ' ' + QByteArray::number(m_statusCode) + ' ' + m_reasonPhrase + "\r\n";
    for (const HeaderField &field : m_headerFields) {
        // Only received Set-Cookie values hold line feeds, one cookie per line.
        for (const QByteArray &value : field.second.split('\n'))
            header += field.first + ": " + value + "\r\n";
    }
    // The empty line ends the header; serialized appends the body right after it.
    header += "\r\n";
    return header;
}

QByteArray ZBHTTPMessage::serialized() const
{
    return serializedHeader() + m_body;
}

#include "ZBHTTPMessage.h"

#include <QString>

const QByteArray ZBHTTPMessage::http10 = QByteArrayLiteral("HTTP/1.0");
const QByteArray ZBHTTPMessage::http11 = QByteArrayLiteral("HTTP/1.1");

ZBHTTPMessage ZBHTTPMessage::request(const QByteArray &method, const QUrl &url, const QByteArray &version)
{
    ZBHTTPMessage message;
    message.m_method = method;
    message.m_url = url;
    message.m_version = version;
    return message;
}

std::optional<ZBHTTPMessage> ZBHTTPMessage::responseHeader(const QByteArray &headerBytes)
{
    QList<QByteArray> lines = headerBytes.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    if (lines.isEmpty())
        return std::nullopt;

    const QByteArray &statusLine = lines.constFirst();
    const qsizetype firstSpace = statusLine.indexOf(' ');
    if (!statusLine.startsWith("HTTP/") || firstSpace < 0)
        return std::nullopt;
    const qsizetype secondSpace = statusLine.indexOf(' ', firstSpace + 1);
    const QByteArray code = statusLine.mid(firstSpace + 1, secondSpace < 0 ? -1 : secondSpace - firstSpace - 1);
    bool ok = false;
    const int statusCode = code.toInt(&ok);
    if (!ok || code.size() != 3)
        return std::nullopt;

    ZBHTTPMessage message;
    message.m_isRequest = false;
    message.m_version = statusLine.left(firstSpace);
    message.m_statusCode = statusCode;
    message.m_reasonPhrase = secondSpace < 0 ? QByteArray() : statusLine.mid(secondSpace + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Repeated fields fold into one comma-separated value (RFC 9110 5.3);
        // Set-Cookie cannot be folded that way, so its values are kept one per line.
        const std::optional<QByteArray> previous = message.headerField(name);
        if (!previous)
            message.setHeaderField(name, value);
        else if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
            message.setHeaderField(name, *previous + '\n' + value);
        else
            message.setHeaderField(name, *previous + ", " + value);
    }
    return message;
}

qsizetype ZBHTTPMessage::indexOfHeaderField(const QByteArray &name) const
{
    for (qsizetype i = 0; i < m_headerFields.size(); ++i) {
        if (m_headerFields.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void ZBHTTPMessage::setHeaderField(const QByteArray &name, const QByteArray &value)
{
    const qsizetype index = indexOfHeaderField(name);
    if (index < 0)
        m_headerFields.append({ name, value });
    else
        m_headerFields[index].second = value;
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
    setHeaderField(forProxy ? QByteArrayLiteral("Proxy-Authorization") : QByteArrayLiteral("Authorization"),
        "Basic " + credentials);
}

QByteArray ZBHTTPMessage::requestTarget() const
{
    const QByteArray target = m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    return target.isEmpty() ? QByteArrayLiteral("/") : target;
}

QByteArray ZBHTTPMessage::serializedHeader() const
{
    QByteArray header;
    if (m_isRequest)
        header = m_method + ' ' + requestTarget() + ' ' + m_version + "\r\n";
    else
        header = m_version + ' ' + QByteArray::number(m_statusCode) + ' ' + m_reasonPhrase + "\r\n";
    for (const HeaderField &field : m_headerFields)
        header += field.first + ": " + field.second + "\r\n";
    header += "\r\n";
    return header;
}

QByteArray ZBHTTPMessage::serialized() const
{
    return serializedHeader() + m_body;
}

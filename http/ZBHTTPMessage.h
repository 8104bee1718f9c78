#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <optional>

// One HTTP/1.x message as it goes on the wire: a request (method, URL, version)
// or a response header (version, status code, reason), header fields with one
// value per case-insensitive name, and a body. Setting a name again replaces
// its value and keeps its place. A field that would break the message's framing
// is refused, so the message always serializes to what its fields say.
class ZBHTTPMessage
{
public:
    using HeaderField = QPair<QByteArray, QByteArray>;

    static const QByteArray http10;
    static const QByteArray http11;

    // Absent when the method is not an HTTP token. The URL is kept without user
    // information and fragment: neither goes on the wire, and credentials
    // travel only in header fields.
    static std::optional<ZBHTTPMessage> request(const QByteArray &method, const QUrl &url, const QByteArray &version);
    // Parses a status line and header fields (up to and including the empty line
    // or the end of the bytes); absent when the status line is not HTTP/x.y NNN.
    // Folded continuation lines join the field before them.
    static std::optional<ZBHTTPMessage> responseHeader(const QByteArray &headerBytes);

    bool isRequest() const { return m_isRequest; }
    const QByteArray &method() const { return m_method; }
    const QUrl &url() const { return m_url; }
    const QByteArray &version() const { return m_version; }
    int statusCode() const { return m_statusCode; }
    const QByteArray &reasonPhrase() const { return m_reasonPhrase; }

    // False, and nothing changes, when the name is not an HTTP token or the
    // value holds a line break or a zero byte.
    bool setHeaderField(const QByteArray &name, const QByteArray &value);
    void removeHeaderField(const QByteArray &name);
    std::optional<QByteArray> headerField(const QByteArray &name) const;
    const QList<HeaderField> &headerFields() const { return m_headerFields; }

    // Adds "Authorization" (or "Proxy-Authorization") with Basic credentials.
    void addBasicAuthentication(const QString &username, const QString &password, bool forProxy);

    // Implicitly shared, so handing the body to the transport copies nothing.
    void setBody(const QByteArray &body) { m_body = body; }
    const QByteArray &body() const { return m_body; }

    // The request target: the path and query of the URL, the path "/" when empty.
    QByteArray requestTarget() const;
    // Start line and header fields, ending with the empty line; no body.
    QByteArray serializedHeader() const;
    // The whole message as it goes on the wire.
    QByteArray serialized() const;

private:
    static std::optional<ZBHTTPMessage> parseStatusLine(const QByteArray &statusLine);
    void addReceivedField(const QByteArray &name, const QByteArray &value);
    qsizetype indexOfHeaderField(const QByteArray &name) const;

    bool m_isRequest = true;
    QByteArray m_method;
    QUrl m_url;
    QByteArray m_version = http11;
    int m_statusCode = 0;
    QByteArray m_reasonPhrase;
    QList<HeaderField> m_headerFields;
    QByteArray m_body;
};

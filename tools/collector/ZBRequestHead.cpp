#include "ZBRequestHead.h"

#include <QByteArrayList>

#include <algorithm>

namespace {

// RFC 9110's tchar: what a method or a header name is made of.
bool isTokenCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView bytes)
{
    return !bytes.isEmpty() && std::all_of(bytes.begin(), bytes.end(), isTokenCharacter);
}

bool isVisible(char c)
{
    return c > ' ' && c < '\x7f';
}

// Field values: visible characters, spaces, tabs and (obsolete but harmless) bytes beyond ASCII; no controls.
bool isFieldValue(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= ' ' && byte != 0x7f);
    });
}

bool isDigits(QByteArrayView bytes)
{
    return !bytes.isEmpty() && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits as a number, kUnboundedLength where they would not fit.
qint64 lengthValue(QByteArrayView digits)
{
    qint64 value = 0;
    for (const char digit : digits) {
        if (value > (ZBRequestHead::kUnboundedLength - 9) / 10)
            return ZBRequestHead::kUnboundedLength;
        value = value * 10 + (digit - '0');
    }
    return value;
}

bool hasToken(QByteArrayView list, QByteArrayView token)
{
    const QByteArrayList items = list.toByteArray().split(',');
    return std::any_of(items.begin(), items.end(),
        [token](const QByteArray &item) { return item.trimmed().compare(token, Qt::CaseInsensitive) == 0; });
}

} // namespace

std::optional<ZBRequestHead> ZBRequestHead::parse(QByteArrayView bytes, int *status)
{
    *status = 400;
    if (bytes.size() > kMaximumBytes) {
        *status = 431;
        return std::nullopt;
    }
    // Empty lines before a request line are allowed, as a client may send one after a body.
    while (bytes.startsWith("\r\n"))
        bytes = bytes.sliced(2);
    if (!bytes.endsWith("\r\n\r\n"))
        return std::nullopt;
    const QByteArrayList lines = bytes.chopped(4).toByteArray().split('\n');
    if (lines.size() - 1 > kMaximumHeaderLines) {
        *status = 431;
        return std::nullopt;
    }
    ZBRequestHead head;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Every line but the last ends in CR LF; a bare CR or LF anywhere is refused.
        QByteArrayView line = lines.at(i);
        if (i + 1 < lines.size()) {
            if (!line.endsWith('\r'))
                return std::nullopt;
            line.chop(1);
        }
        if (line.contains('\r'))
            return std::nullopt;
        if (!(i == 0 ? head.readRequestLine(line) : head.readHeaderLine(line)))
            return std::nullopt;
    }
    // HTTP/1.1 names its host exactly once.
    if (head.mHttp11 && head.headerCount("Host") != 1)
        return std::nullopt;
    if (!head.readBodyLength(status))
        return std::nullopt;
    return head;
}

bool ZBRequestHead::readRequestLine(QByteArrayView line)
{
    const QByteArrayList parts = line.toByteArray().split(' ');
    if (parts.size() != 3 || !isToken(parts.at(0)) || parts.at(1).isEmpty()
        || !std::all_of(parts.at(1).begin(), parts.at(1).end(), isVisible))
        return false;
    if (parts.at(2) != "HTTP/1.1" && parts.at(2) != "HTTP/1.0")
        return false;
    mMethod = parts.at(0);
    mTarget = parts.at(1);
    mHttp11 = parts.at(2) == "HTTP/1.1";
    return true;
}

bool ZBRequestHead::readHeaderLine(QByteArrayView line)
{
    // A line that starts with white space continues the one before (obs-fold),
    // and a name with white space before its colon is another name to a
    // lenient reader: both fail the token test.
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || !isToken(line.first(colon)))
        return false;
    const QByteArrayView value = line.sliced(colon + 1).trimmed();
    if (!isFieldValue(value))
        return false;
    mHeaders.append({ line.first(colon).toByteArray(), value.toByteArray() });
    return true;
}

bool ZBRequestHead::readBodyLength(int *status)
{
    QByteArrayList lengths;
    for (const auto &[name, value] : std::as_const(mHeaders)) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            lengths.append(value);
    }
    if (lengths.isEmpty())
        return true;
    // Repeated, even with the same value, or beside Transfer-Encoding, a length
    // is read differently by different servers: request smuggling's way in.
    if (lengths.size() > 1 || !isDigits(lengths.first()) || hasTransferEncoding()) {
        *status = 400;
        return false;
    }
    mContentLength = lengthValue(lengths.first());
    return true;
}

QByteArray ZBRequestHead::path() const
{
    const qsizetype query = mTarget.indexOf('?');
    return query < 0 ? mTarget : mTarget.first(query);
}

qsizetype ZBRequestHead::headerCount(QByteArrayView name) const
{
    return std::count_if(mHeaders.cbegin(), mHeaders.cend(),
        [name](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

bool ZBRequestHead::hasHeader(QByteArrayView name) const
{
    return headerCount(name) > 0;
}

QByteArray ZBRequestHead::header(QByteArrayView name) const
{
    for (const auto &[headerName, value] : mHeaders) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

bool ZBRequestHead::expectsContinue() const
{
    return mHttp11 && header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;
}

bool ZBRequestHead::keepsAlive() const
{
    return mHttp11 && !hasToken(header("Connection"), "close");
}

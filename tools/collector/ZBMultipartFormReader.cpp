#include "ZBMultipartFormReader.h"

#include <QByteArrayList>
#include <QIODevice>

namespace {

constexpr qint64 kSliceBytes = 64 * 1024;
// A section's own headers are a line or three.
constexpr qsizetype kMaximumSectionHeadBytes = 8 * 1024;

// A parameter of a header value such as `form-data; name="crashLog"`, unquoted.
QByteArray parameter(const QByteArray &value, QByteArrayView name)
{
    const QByteArrayList parts = value.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals < 0 || part.first(equals).trimmed().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray text = part.sliced(equals + 1).trimmed();
        return text.size() >= 2 && text.startsWith('"') && text.endsWith('"') ? text.sliced(1, text.size() - 2) : text;
    }
    return QByteArray();
}

} // namespace

ZBMultipartFormReader::ZBMultipartFormReader(QIODevice &body, const QByteArray &boundary)
    : mBody(body)
    , mDelimiter("\r\n--" + boundary)
    // The first delimiter has no line end before it unless there is a preamble.
    , mBuffer("\r\n")
{ }

QByteArray ZBMultipartFormReader::boundaryOf(const QByteArray &contentType)
{
    return parameter(contentType, "boundary");
}

std::optional<QMultiHash<QString, QByteArray>> ZBMultipartFormReader::read(const QStringList &names)
{
    QMultiHash<QString, QByteArray> sections;
    if (!readContentInto(nullptr)) // the preamble
        return std::nullopt;
    for (;;) {
        while (mBuffer.size() < 2 && fill()) { }
        if (mBuffer.startsWith("--"))
            return sections;
        // Transport padding, then the line end before the section's headers.
        while (mBuffer.startsWith(' ') || mBuffer.startsWith('\t'))
            mBuffer.remove(0, 1);
        if (!mBuffer.startsWith("\r\n"))
            return std::nullopt;
        mBuffer.remove(0, 2);
        const std::optional<QString> name = readSectionName();
        if (!name)
            return std::nullopt;
        if (!names.contains(*name)) {
            if (!readContentInto(nullptr))
                return std::nullopt;
            continue;
        }
        QByteArray content;
        // Room for the rest of the body spares copies as a large section
        // grows; the pages are only taken as they are written.
        content.reserve(qsizetype(mBody.bytesAvailable() + mBuffer.size()));
        if (!readContentInto(&content))
            return std::nullopt;
        sections.insert(*name, content);
    }
}

bool ZBMultipartFormReader::fill()
{
    const QByteArray slice = mBody.read(kSliceBytes);
    mBuffer += slice;
    return !slice.isEmpty();
}

bool ZBMultipartFormReader::readContentInto(QByteArray *content)
{
    for (;;) {
        const qsizetype end = mBuffer.indexOf(mDelimiter);
        // Whatever cannot be the start of a delimiter is content.
        const qsizetype taken = end >= 0 ? end : std::max<qsizetype>(0, mBuffer.size() - mDelimiter.size() + 1);
        if (content)
            content->append(mBuffer.first(taken));
        if (end >= 0) {
            mBuffer.remove(0, end + mDelimiter.size());
            return true;
        }
        mBuffer.remove(0, taken);
        if (!fill())
            return false;
    }
}

std::optional<QString> ZBMultipartFormReader::readSectionName()
{
    qsizetype end = -1;
    while ((end = mBuffer.indexOf("\r\n\r\n")) < 0 && mBuffer.size() <= kMaximumSectionHeadBytes && fill()) { }
    // A section without headers has no name.
    if (end < 0 || end > kMaximumSectionHeadBytes || mBuffer.startsWith("\r\n"))
        return std::nullopt;
    const QByteArrayList headers = mBuffer.first(end).split('\n');
    mBuffer.remove(0, end + 4);
    for (const QByteArray &header : headers) {
        const qsizetype colon = header.indexOf(':');
        if (colon < 0 || header.first(colon).trimmed().compare("Content-Disposition", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray value = header.sliced(colon + 1).trimmed();
        const QByteArray name = parameter(value, "name");
        if (!value.startsWith("form-data") || name.isEmpty())
            return std::nullopt;
        return QString::fromUtf8(name);
    }
    return std::nullopt;
}

#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// Inflates a complete gzip-encoded response body in memory: the gzip member
// header is stripped here, the deflate data behind it goes to zlib. Output is
// bounded, so that a small hostile body cannot inflate without end.
class ZBGzipDecoder
{
public:
    // Far beyond any answer a report server gives, far below the memory of a
    // desktop: a body that would inflate past it is left as received.
    static constexpr qsizetype defaultMaximumInflatedSize = qsizetype(256) * 1024 * 1024;

    explicit ZBGzipDecoder(qsizetype maximumInflatedSize = defaultMaximumInflatedSize);

    void setDataToDecode(const QByteArray &data);
    // The bytes after a valid gzip member header, or the data itself when it
    // does not start with a header this decoder accepts.
    static QByteArray removeGzipHeader(const QByteArray &data);
    // Absent when the held data is empty, is no complete deflate stream or
    // inflates past the bound.
    std::optional<QByteArray> inflate() const;

private:
    // Zero when the data does not start with a header this decoder accepts.
    static qsizetype gzipHeaderLength(const QByteArray &data);

    QByteArray _dataToDecode;
    qsizetype mHeaderLength = 0;
    qsizetype mMaximumInflatedSize;
};

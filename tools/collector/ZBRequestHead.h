#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <limits>
#include <optional>

// The head of one HTTP/1.x request, read to the letter of RFC 9112: a request
// line of three parts, header lines "name: value" with nothing folded, no
// white space before a colon, and a body length that cannot be read two ways.
// A front proxy that reads a head more leniently than we do could otherwise
// take bytes we read as a body for a request of its own.
class ZBRequestHead
{
public:
    // Heads larger than this, or with more header lines, are refused with 431;
    // the reporter's heads are a tenth of it.
    static constexpr qsizetype kMaximumBytes = 16 * 1024;
    static constexpr int kMaximumHeaderLines = 100;
    // A Content-Length too long to hold: larger than any body limit.
    static constexpr qint64 kUnboundedLength = std::numeric_limits<qint64>::max();

    // The head in bytes, up to and including the empty line that ends it.
    // Absent, with the status to refuse it with in status (400 or 431), when
    // it is not a well-formed request head.
    static std::optional<ZBRequestHead> parse(QByteArrayView bytes, int *status);

    QByteArray method() const { return mMethod; }
    // As received: path and query.
    QByteArray target() const { return mTarget; }
    QByteArray path() const;
    // The value of the one header of this name, empty when there is none.
    QByteArray header(QByteArrayView name) const;
    // The announced body length; absent when there is no Content-Length.
    std::optional<qint64> contentLength() const { return mContentLength; }
    bool hasHeader(QByteArrayView name) const;
    bool hasTransferEncoding() const { return hasHeader("Transfer-Encoding"); }
    bool expectsContinue() const;
    // Whether the client lets the connection stay open after the answer.
    bool keepsAlive() const;

private:
    bool readRequestLine(QByteArrayView line);
    bool readHeaderLine(QByteArrayView line);
    bool readBodyLength(int *status);
    qsizetype headerCount(QByteArrayView name) const;

    QByteArray mMethod;
    QByteArray mTarget;
    bool mHttp11 = true;
    QList<QPair<QByteArray, QByteArray>> mHeaders;
    std::optional<qint64> mContentLength;
};

#pragma once

#include <QtGlobal>

class QByteArray;
class QString;

// Readable forms of byte data for logs and diagnostics: a hexadecimal dump with
// the printable characters beside it, and a compact hexadecimal text.
class ZBHexDump
{
public:
    // Bytes shown by a dump unless the caller asks for another count.
    static constexpr quint64 defaultByteCount = 1024;

    static QString description(const QByteArray &data);
    // A negative offset counts from the end of the data.
    static QString descriptionFromOffset(const QByteArray &data, qint64 offset);
    static QString descriptionFromOffset(const QByteArray &data, qint64 offset, quint64 byteCount);
    // Two upper-case hexadecimal digits per byte, nothing between them.
    static QString zbHexString(const QByteArray &data);
};

#pragma once

#include <QByteArray>
#include <QMultiHash>
#include <QString>
#include <QStringList>

#include <optional>

class QIODevice;

// Reads a multipart/form-data body (RFC 7578) from a device a slice at a time,
// so that a body on disk is never in memory whole: only the sections asked for
// are kept, byte for byte.
class ZBMultipartFormReader
{
public:
    ZBMultipartFormReader(QIODevice &body, const QByteArray &boundary);

    // The boundary named by a Content-Type header's parameter; empty when it
    // names none.
    static QByteArray boundaryOf(const QByteArray &contentType);

    // The contents of the sections with these names, each as often as it
    // occurs; absent when the body is not well-formed.
    std::optional<QMultiHash<QString, QByteArray>> read(const QStringList &names);

private:
    bool fill();
    bool readContentInto(QByteArray *content);
    std::optional<QString> readSectionName();

    QIODevice &mBody;
    const QByteArray mDelimiter;
    QByteArray mBuffer;
};

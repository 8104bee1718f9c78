/*
 * Formats byte arrays for logs. descriptionFromOffset picks a window of the data and builds one
 * text line per 16 bytes through byteLine, under a heading that gives the total length.
 * description and the two-argument form only supply offset 0 and defaultByteCount. zbHexString is
 * separate and renders the whole array.
 */
#include "ZBHexDump.h"

#include <QByteArray>
#include <QString>

namespace {

constexpr qint64 bytesPerLine = 16;

// Renders the bytes from start up to end, at most 16 of them. Columns past end become three
// spaces, so the bar of a short last line sits under the bars of full lines.
QString byteLine(const QByteArray &data, qint64 start, qint64 end)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    QString hexColumns;
    QString characters;
    for (qint64 column = 0; column < bytesPerLine; ++column) {
        const qint64 index = start + column;
        if (index >= end) {
            hexColumns += QLatin1String("   ");
            continue;
        }
        const auto byte = static_cast<unsigned char>(data.at(index));
        hexColumns += QLatin1Char(hexDigits[byte >> 4]);
        hexColumns += QLatin1Char(hexDigits[byte & 0xF]);
        hexColumns += QLatin1Char(' ');
        characters += byte >= 0x20 && byte <= 0x7F ? QLatin1Char(char(byte)) : QLatin1Char('.');
    }
    return hexColumns + QLatin1String("| ") + characters;
}

} // namespace

QString ZBHexDump::description(const QByteArray &data)
{
    return descriptionFromOffset(data, 0);
}

QString ZBHexDump::descriptionFromOffset(const QByteArray &data, qint64 offset)
{
    return descriptionFromOffset(data, offset, defaultByteCount);
}

QString ZBHexDump::descriptionFromOffset(const QByteArray &data, qint64 offset, quint64 byteCount)
{
    const qint64 length = data.size();
    // For example, -20 on 100 bytes starts the window at 80.
    if (offset < 0)
        offset += length;
    // An offset still before the data after counting from its end shows from the start.
    offset = qMax<qint64>(offset, 0);
    const qint64 bytesAfterOffset = length - offset;
    // With 3000 bytes, offset 100 and count 1024, 2900 bytes remain, which is more than 1024, so
    // end is 1124. With offset 2500 only 500 remain, so end is 3000. An offset past the end gives
    // the heading alone.
    const qint64 end
        = bytesAfterOffset > 0 && quint64(bytesAfterOffset) > byteCount ? offset + qint64(byteCount) : length;

    // The note appears only when the window is not the whole data.
    const QString rangeNote = offset > 0 || end < length
        ? QStringLiteral(" (showing bytes %1 through %2)").arg(offset).arg(end)
        : QString();
    QString text = QStringLiteral("NSData %1 bytes%2:\n").arg(length).arg(rangeNote);
    for (qint64 lineStart = offset; lineStart < end; lineStart += bytesPerLine) {
        if (lineStart > offset)
            text += QLatin1Char('\n');
        text += byteLine(data, lineStart, end);
    }
    return text;
}

QString ZBHexDump::zbHexString(const QByteArray &data)
{
    return QString::fromLatin1(data.toHex().toUpper());
}

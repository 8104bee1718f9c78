#include "ZBGzipDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

// RFC 1952 2.3: the fixed part of a member header and its flag bits.
constexpr qsizetype fixedHeaderLength = 10;
constexpr quint8 gzipMagic1 = 0x1F;
constexpr quint8 gzipMagic2 = 0x8B;
constexpr quint8 methodDeflate = 8;
constexpr quint8 flagHeaderCRC = 0x02;
constexpr quint8 flagExtra = 0x04;
constexpr quint8 flagName = 0x08;
constexpr quint8 flagComment = 0x10;
constexpr quint8 flagsReserved = 0xE0;

// zlib counts in 32 bits; larger buffers are handed over in pieces.
constexpr qsizetype largestZlibCount = std::numeric_limits<uInt>::max();

quint8 byteAt(const QByteArray &data, qsizetype index)
{
    return quint8(data.at(index));
}

// Moves past a zero-terminated field; false when no zero byte follows.
bool skipZeroTerminated(const QByteArray &data, qsizetype &position)
{
    const qsizetype zero = data.indexOf('\0', position);
    if (zero < 0)
        return false;
    position = zero + 1;
    return true;
}

// Owns one raw-deflate inflate stream.
class InflateStream
{
public:
    InflateStream() { m_initialised = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~InflateStream()
    {
        if (m_initialised)
            inflateEnd(&stream);
    }
    InflateStream(const InflateStream &) = delete;
    InflateStream &operator=(const InflateStream &) = delete;

    bool isInitialised() const { return m_initialised; }
    bool end()
    {
        m_initialised = false;
        return inflateEnd(&stream) == Z_OK;
    }

    z_stream stream {};

private:
    bool m_initialised = false;
};

} // namespace

ZBGzipDecoder::ZBGzipDecoder(qsizetype maximumInflatedSize)
    : mMaximumInflatedSize(maximumInflatedSize)
{ }

void ZBGzipDecoder::setDataToDecode(const QByteArray &data)
{
    // The body is shared, not copied: the decoder only reads past the header.
    _dataToDecode = data;
    mHeaderLength = gzipHeaderLength(data);
}

QByteArray ZBGzipDecoder::removeGzipHeader(const QByteArray &data)
{
    const qsizetype headerLength = gzipHeaderLength(data);
    return headerLength == 0 ? data : data.mid(headerLength);
}

qsizetype ZBGzipDecoder::gzipHeaderLength(const QByteArray &data)
{
    const qsizetype length = data.size();
    if (length < fixedHeaderLength)
        return 0;
    if (byteAt(data, 0) != gzipMagic1 || byteAt(data, 1) != gzipMagic2 || byteAt(data, 2) != methodDeflate)
        return 0;
    const quint8 flags = byteAt(data, 3);
    if (flags & flagsReserved)
        return 0;

    qsizetype position = fixedHeaderLength;
    if (flags & flagExtra) {
        if (length - position < 2)
            return 0;
        const qsizetype extraLength = byteAt(data, position) | (byteAt(data, position + 1) << 8);
        if (length - position < extraLength + 2)
            return 0;
        position += 2 + extraLength;
    }
    if ((flags & flagName) && !skipZeroTerminated(data, position))
        return 0;
    if ((flags & flagComment) && !skipZeroTerminated(data, position))
        return 0;
    if (flags & flagHeaderCRC) {
        if (length - position < 2)
            return 0;
        position += 2;
    }
    return position;
}

std::optional<QByteArray> ZBGzipDecoder::inflate() const
{
    const qsizetype inputLength = _dataToDecode.size() - mHeaderLength;
    if (inputLength == 0)
        return std::nullopt;
    InflateStream inflater;
    if (!inflater.isInitialised())
        return std::nullopt;
    z_stream &stream = inflater.stream;

    // One byte more than the bound, so that output of exactly the bound can
    // still reach its end and anything longer is seen to be too long.
    const qsizetype capacityLimit = mMaximumInflatedSize + 1;
    QByteArray output;
    output.resize(std::min(inputLength + inputLength / 2, capacityLimit));
    qsizetype produced = 0;
    qsizetype consumed = 0;
    for (;;) {
        if (produced == output.size()) {
            if (output.size() == capacityLimit)
                return std::nullopt;
            // Doubling keeps the total copying linear in the output size.
            output.resize(std::min(output.size() * 2, capacityLimit));
        }
        if (stream.avail_in == 0) {
            stream.next_in
                = reinterpret_cast<Bytef *>(const_cast<char *>(_dataToDecode.constData() + mHeaderLength + consumed));
            stream.avail_in = uInt(std::min(inputLength - consumed, largestZlibCount));
        }
        const uInt inputOffered = stream.avail_in;
        const uInt outputOffered = uInt(std::min(output.size() - produced, largestZlibCount));
        stream.next_out = reinterpret_cast<Bytef *>(output.data() + produced);
        stream.avail_out = outputOffered;
        const int result = ::inflate(&stream, Z_SYNC_FLUSH);
        consumed += inputOffered - stream.avail_in;
        produced += outputOffered - stream.avail_out;
        if (result == Z_STREAM_END)
            break;
        if (result != Z_OK)
            return std::nullopt;
    }
    if (!inflater.end() || produced > mMaximumInflatedSize)
        return std::nullopt;
    output.truncate(produced);
    output.squeeze();
    return output;
}

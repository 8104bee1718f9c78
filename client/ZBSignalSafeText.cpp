/*
 * Builds text in a caller-owned fixed buffer without allocating, one byte at a time through put,
 * which every append goes through. When the buffer is about to fill, put flushes it to the
 * descriptor with zbWriteAll and starts again at the start of the buffer. With no descriptor, or
 * when the write fails, the byte is dropped and lostText turns true. The buffer is NUL-terminated
 * after every change, so text() can be read at any point.
 */
#include "ZBSignalSafeText.h"

#include <cerrno>
#include <unistd.h>

namespace {

// Length of the well-formed UTF-8 sequence at `text`, or 0. Overlong forms, surrogates and values above U+10FFFF
// are refused as a strict decoder refuses them.
size_t utf8SequenceLength(const unsigned char *text)
{
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only start overlong two-byte forms, so two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 with a second byte below A0 would be overlong, and ED with one above 9F would encode
        // a surrogate.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 with a second byte below 90 would be overlong, and F4 with one above 8F would pass
        // U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A NUL here or in the loop below is under 0x80 and fails, so the scan never reads past the
    // terminator.
    if (text[1] < low || text[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

ZBSignalSafeText::ZBSignalSafeText(char *buffer, size_t capacity, int descriptor)
    : mBuffer(buffer)
    , mCapacity(capacity)
    , mDescriptor(descriptor)
{
    // The buffer needs room for at least this terminator, and text() is valid from construction.
    mBuffer[0] = '\0';
}

void ZBSignalSafeText::put(char character)
{
    // One byte is kept for the terminator, so with capacity 8 a flush comes before the eighth
    // byte. A failed write still empties the buffer, so what it held is gone along with this byte.
    if (mSize + 1 >= mCapacity && !flush()) {
        mLostText = true;
        return;
    }
    mBuffer[mSize++] = character;
    mBuffer[mSize] = '\0';
}

ZBSignalSafeText &ZBSignalSafeText::append(const char *text)
{
    while (text && *text)
        put(*text++);
    return *this;
}

ZBSignalSafeText &ZBSignalSafeText::append(const char *bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        put(bytes[i]);
    return *this;
}

ZBSignalSafeText &ZBSignalSafeText::appendUtf8(const char *text)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    while (bytes && *bytes) {
        const size_t length = utf8SequenceLength(bytes);
        if (length == 0) {
            // Only the first byte of a bad sequence becomes "?", and the scan resumes at the next
            // byte, so "\xE2\x28" gives "?(".
            put('?');
            ++bytes;
            continue;
        }
        append(reinterpret_cast<const char *>(bytes), length);
        bytes += length;
    }
    return *this;
}

ZBSignalSafeText &ZBSignalSafeText::appendDecimal(int64_t value, int minimumDigits)
{
    char digits[24];
    int count = 0;
    // Negated digit by digit so that the smallest value does not overflow.
    const bool negative = value < 0;
    do {
        // With -42, % gives -2 and / gives -4, so the digits come out "2", "4" and are written
        // reversed after the sign; minimumDigits 3 gives "-042".
        const int digit = static_cast<int>(value % 10);
        digits[count++] = static_cast<char>('0' + (negative ? -digit : digit));
        value /= 10;
    } while (value != 0);
    // Zero padding stops at the array's 24 digits.
    while (count < minimumDigits && count < static_cast<int>(sizeof digits))
        digits[count++] = '0';
    if (negative)
        put('-');
    while (count > 0)
        put(digits[--count]);
    return *this;
}

ZBSignalSafeText &ZBSignalSafeText::appendHex(uint64_t value, int minimumDigits)
{
    char digits[16];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    // 0xAB with minimumDigits 4 gives "0x00ab"; padding stops at 16 digits.
    while (count < minimumDigits && count < static_cast<int>(sizeof digits))
        digits[count++] = '0';
    append("0x");
    while (count > 0)
        put(digits[--count]);
    return *this;
}

ZBSignalSafeText &ZBSignalSafeText::appendPadded(const char *text, size_t width)
{
    size_t written = 0;
    for (const char *character = text; character && *character; ++character, ++written)
        put(*character);
    // Longer text is not cut, so it runs past its column.
    for (; written < width; ++written)
        put(' ');
    return *this;
}

bool ZBSignalSafeText::flush()
{
    // With no descriptor nothing is written and the buffer is kept, which put takes as a full
    // buffer.
    if (mDescriptor < 0)
        return false;
    const bool written = zbWriteAll(mDescriptor, mBuffer, mSize);
    mSize = 0;
    mBuffer[0] = '\0';
    return written;
}

void ZBSignalSafeText::clear()
{
    mSize = 0;
    mBuffer[0] = '\0';
    mLostText = false;
}

bool zbWriteAll(int descriptor, const char *bytes, size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, so the loop cannot spin.
        if (written <= 0)
            return false;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

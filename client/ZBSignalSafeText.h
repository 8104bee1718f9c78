#pragma once

#include <cstddef>
#include <cstdint>

// Text assembled in a fixed buffer without allocating, so that a signal handler can format a crash log. With a
// file descriptor it writes the buffer out whenever it fills; without one it keeps what fits and notes the loss.
class ZBSignalSafeText
{
public:
    ZBSignalSafeText(char *buffer, size_t capacity, int descriptor = -1);

    ZBSignalSafeText &append(const char *text);
    ZBSignalSafeText &append(const char *bytes, size_t count);
    // Bytes that are not UTF-8 become "?", so that the reporter, which reads logs as UTF-8, still reads this one.
    ZBSignalSafeText &appendUtf8(const char *text);
    ZBSignalSafeText &appendDecimal(int64_t value, int minimumDigits = 1);
    // "0x" followed by at least `minimumDigits` lower-case hexadecimal digits.
    ZBSignalSafeText &appendHex(uint64_t value, int minimumDigits = 1);
    // Left-aligned in a column of `width` characters.
    ZBSignalSafeText &appendPadded(const char *text, size_t width);

    // Writes out what is buffered; false when the descriptor refused it.
    bool flush();

    // NUL-terminated.
    const char *text() const { return mBuffer; }
    size_t size() const { return mSize; }
    bool lostText() const { return mLostText; }
    void clear();

private:
    void put(char character);

    char *mBuffer;
    size_t mCapacity;
    size_t mSize = 0;
    int mDescriptor;
    bool mLostText = false;
};

// write(2) until everything is out, across interruptions and short writes.
bool zbWriteAll(int descriptor, const char *bytes, size_t count);

// The text, or null when it is null or empty: an empty setting counts as none.
inline const char *zbNonEmpty(const char *text)
{
    return text && *text ? text : nullptr;
}

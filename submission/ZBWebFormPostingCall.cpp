#include "ZBWebFormPostingCall.h"

#include "ZBHexDump.h"

#include <QRandomGenerator>
#include <QStringEncoder>

namespace {

const QLatin1String crlf("\r\n");
const QLatin1String delimiterDashes("--");

// Letters and digits only: RFC 2046 allows them, and no parser needs them quoted.
const QLatin1String boundaryAlphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
const QLatin1String randomBoundaryPrefix("HarrowmintFormBoundary");
// 190 bits: content written to match a boundary cannot guess it.
constexpr int randomBoundaryCharacters = 32;

QString delimiterLine(const QString &boundary)
{
    return delimiterDashes + boundary + crlf;
}

ZBWebFormPostingCall::BoundaryStyle &defaultStyle()
{
    static ZBWebFormPostingCall::BoundaryStyle style = ZBWebFormPostingCall::BoundaryStyle::Fixed;
    return style;
}

} // namespace

const QString ZBWebFormPostingCall::fixedBoundary
    = QStringLiteral("----HarrowmintFormSubmissionBoundaryukkkkk99913444+-dsxxxparty+time+excellent!yzf");

ZBWebFormPostingCall::ZBWebFormPostingCall(const QUrl &url, QObject *parent)
    : ZBRESTCall(url, parent)
    , mFormData("")
{
    setHTTPMethod(QStringLiteral("POST"));
    setBoundaryString(defaultStyle() == BoundaryStyle::RFC2046 ? randomConformantBoundary() : fixedBoundary);
}

ZBWebFormPostingCall::BoundaryStyle ZBWebFormPostingCall::defaultBoundaryStyle()
{
    return defaultStyle();
}

void ZBWebFormPostingCall::setDefaultBoundaryStyle(BoundaryStyle style)
{
    defaultStyle() = style;
}

QString ZBWebFormPostingCall::randomConformantBoundary()
{
    QString boundary = randomBoundaryPrefix;
    QRandomGenerator *generator = QRandomGenerator::system();
    for (int i = 0; i < randomBoundaryCharacters; ++i)
        boundary += QLatin1Char(boundaryAlphabet.at(generator->bounded(int(boundaryAlphabet.size()))));
    return boundary;
}

void ZBWebFormPostingCall::setBoundaryString(const QString &boundary)
{
    if (boundary == mBoundaryString)
        return;
    mBoundaryString = boundary;
    // Delimiters written with an earlier boundary are content to a parser now.
    mDelimiters.clear();
    setContentType(QLatin1String("multipart/form-data; boundary=") + boundary);
}

void ZBWebFormPostingCall::addStringFormSection(const QString &name, const QString &value)
{
    const QString header = delimiterLine(mBoundaryString) + QLatin1String("Content-Disposition: form-data; name=\"")
        + name + QLatin1String("\"\r\n\r\n");
    appendStartingAtDelimiter(header, mFormDataLogPieces.size());
    appendToFormData(value);
    mFormData += "\r\n";
    mFormDataLogPieces << header << value << crlf;
}

void ZBWebFormPostingCall::addFileFormSection(
    const QString &name, const QString &fileName, const QString &mimeType, const QByteArray &fileData)
{
    QString header = delimiterLine(mBoundaryString) + QLatin1String("Content-Disposition: form-data; name=\"") + name
        + QLatin1String("\"; filename=\"") + fileName + QLatin1String("\"\r\n");
    if (!mimeType.isNull())
        header += QLatin1String("Content-Type: ") + mimeType + crlf;
    header += crlf;
    appendStartingAtDelimiter(header, mFormDataLogPieces.size());
    mFormData += fileData;
    mFormData += "\r\n";
    mFormDataLogPieces << header << QStringLiteral("[File data, %1 bytes first 1K shown]\n").arg(fileData.size())
                       << ZBHexDump::descriptionFromOffset(fileData, 0, loggedFileByteCount) << crlf;
}

void ZBWebFormPostingCall::createRequest()
{
    // A delimiter inside a value would end its section early at the server, and
    // what follows it could pose as further fields.
    while (contentHoldsDelimiter())
        replaceBoundary(randomConformantBoundary());
    appendStartingAtDelimiter(delimiterDashes + mBoundaryString + delimiterDashes + crlf, -1);
    // Shared, not copied: the message carries this very buffer.
    setPostData(mFormData);
    ZBRESTCall::createRequest();
}

std::optional<QString> ZBWebFormPostingCall::stringForLoggingRequestContent() const
{
    return mFormDataLogPieces.join(QString());
}

void ZBWebFormPostingCall::appendStartingAtDelimiter(const QString &text, qsizetype logPiece)
{
    mDelimiters.append({ mFormData.size(), logPiece });
    appendToFormData(text);
}

bool ZBWebFormPostingCall::contentHoldsDelimiter() const
{
    const QByteArray delimiter = (delimiterDashes + mBoundaryString).toUtf8();
    qsizetype own = 0;
    for (qsizetype at = mFormData.indexOf(delimiter); at >= 0; at = mFormData.indexOf(delimiter, at + 1)) {
        if (own == mDelimiters.size() || mDelimiters.at(own).offset != at)
            return true;
        ++own;
    }
    return false;
}

// Rewrites the call's own delimiter lines, in the body and in the log, and
// leaves every other byte as it was.
void ZBWebFormPostingCall::replaceBoundary(const QString &boundary)
{
    const QString oldDelimiter = delimiterDashes + mBoundaryString;
    const QString newDelimiter = delimiterDashes + boundary;
    const qsizetype oldLength = oldDelimiter.toUtf8().size();
    const QByteArray replacement = newDelimiter.toUtf8();
    QByteArray body;
    body.reserve(mFormData.size() + mDelimiters.size() * (replacement.size() - oldLength));
    qsizetype copied = 0;
    for (Delimiter &delimiter : mDelimiters) {
        body.append(mFormData.constData() + copied, delimiter.offset - copied);
        copied = delimiter.offset + oldLength;
        delimiter.offset = body.size();
        body.append(replacement);
        if (delimiter.logPiece >= 0)
            mFormDataLogPieces[delimiter.logPiece].replace(0, oldDelimiter.size(), newDelimiter);
    }
    body.append(mFormData.constData() + copied, mFormData.size() - copied);
    mFormData = body;
    mBoundaryString = boundary;
    setContentType(QLatin1String("multipart/form-data; boundary=") + boundary);
}

// Encodes straight into the body, so that a large value is converted once and
// never held a second time as a separate UTF-8 copy.
void ZBWebFormPostingCall::appendToFormData(const QString &text)
{
    QStringEncoder encoder(QStringEncoder::Utf8);
    const qsizetype start = mFormData.size();
    mFormData.resize(start + encoder.requiredSpace(text.size()));
    char *const end = encoder.appendToBuffer(mFormData.data() + start, text);
    mFormData.resize(end - mFormData.constData());
}

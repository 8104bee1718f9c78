#include "ZBWebFormPostingCall.h"

#include "ZBHexDump.h"

#include <QStringEncoder>

namespace {

const QLatin1String crlf("\r\n");

QString delimiterLine(const QString &boundary)
{
    return QLatin1String("--") + boundary + crlf;
}

} // namespace

const QString ZBWebFormPostingCall::fixedBoundary
    = QStringLiteral("----HarrowmintFormSubmissionBoundaryukkkkk99913444+-dsxxxparty+time+excellent!yzf");

ZBWebFormPostingCall::ZBWebFormPostingCall(const QUrl &url, QObject *parent)
    : ZBRESTCall(url, parent)
    , mFormData("")
{
    setHTTPMethod(QStringLiteral("POST"));
    setBoundaryString(fixedBoundary);
}

void ZBWebFormPostingCall::setBoundaryString(const QString &boundary)
{
    if (boundary == mBoundaryString)
        return;
    mBoundaryString = boundary;
    setContentType(QLatin1String("multipart/form-data; boundary=") + boundary);
}

void ZBWebFormPostingCall::addStringFormSection(const QString &name, const QString &value)
{
    const QString header = delimiterLine(mBoundaryString) + QLatin1String("Content-Disposition: form-data; name=\"")
        + name + QLatin1String("\"\r\n\r\n");
    appendToFormData(header);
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
    appendToFormData(header);
    mFormData += fileData;
    mFormData += "\r\n";
    mFormDataLogPieces << header << QStringLiteral("[File data, %1 bytes first 1K shown]\n").arg(fileData.size())
                       << ZBHexDump::descriptionFromOffset(fileData, 0, loggedFileByteCount) << crlf;
}

void ZBWebFormPostingCall::createRequest()
{
    appendToFormData(QLatin1String("--") + mBoundaryString + QLatin1String("--") + crlf);
    // Shared, not copied: the message carries this very buffer.
    setPostData(mFormData);
    ZBRESTCall::createRequest();
}

std::optional<QString> ZBWebFormPostingCall::stringForLoggingRequestContent() const
{
    return mFormDataLogPieces.join(QString());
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

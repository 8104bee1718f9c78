/*
 * Text helpers and meta-object calls behind the CorvaneExtras statics and the free ZB functions.
 * Word-limited cuts run a WordScanner over the text, and ellipsizing appends one ellipsis
 * character. Operations on objects are looked up by name and parameter count with methodNamed,
 * checked argument by argument, then invoked directly through QMetaMethod. The main-thread
 * variants queue a lambda on the application object that checks, through QPointer, that receiver
 * and argument still exist when it runs. Size strings fall from gigabytes down to bytes, each
 * level handing smaller counts to the next.
 */
#include "CorvaneExtras.h"

#include "Manipulation.h"
#include "ZBCharacterSet.h"
#include "ZBExtensions.h"
#include "ZBInspection.h"
#include "ZBNotificationCenter.h"

#include <QAssociativeIterable>
#include <QCoreApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QSequentialIterable>

#include <array>
#include <optional>

namespace {

constexpr char16_t wordSeparator = u' ';
constexpr char16_t ellipsis = u'\u2026';
constexpr quint64 kilobyte = 1024;
constexpr quint64 megabyte = 1024 * kilobyte;
constexpr quint64 gigabyte = 1024 * megabyte;

// Walks a text word by word. Whitespace and line breaks are passed over before
// each step, but only a space ends a word, so "a\tb" is one word.
class WordScanner
{
public:
    // The scanner keeps a reference, so the text must outlive it.
    explicit WordScanner(const QString &text)
        : mText(text)
    { }

    qsizetype position() const { return mPosition; }
    // Trailing whitespace counts as the end: "a  " is at its end once past "a".
    bool isAtEnd() const { return positionAfterWhitespace() == mText.size(); }

    void stepOverWord()
    {
        mPosition = positionAfterWhitespace();
        // Stops on the separator rather than past it, so position() is the end of the word just
        // stepped over.
        while (mPosition < mText.size() && mText.at(mPosition) != wordSeparator)
            ++mPosition;
    }

private:
    qsizetype positionAfterWhitespace() const
    {
        qsizetype position = mPosition;
        while (position < mText.size() && mWhitespace.contains(mText.at(position)))
            ++position;
        return position;
    }

    const QString &mText;
    const ZBCharacterSet mWhitespace = ZBCharacterSet::whitespaceAndNewlineCharacterSet();
    qsizetype mPosition = 0;
};

// The beginning of the text followed by an ellipsis; a cut that would split a
// surrogate pair keeps the whole pair out instead.
QString ellipsized(const QString &text, qsizetype keptLength)
{
    // A kept length of 0 gives the ellipsis alone.
    if (keptLength > 0 && text.at(keptLength - 1).isHighSurrogate())
        --keptLength;
    return text.first(keptLength) + QChar(ellipsis);
}

// The most derived method of that name and parameter count, as a subclass's
// own version of an operation comes after its base class's.
QMetaMethod methodNamed(const QObject *target, QByteArrayView name, int parameterCount)
{
    const QMetaObject *metaObject = target->metaObject();
    for (int index = metaObject->methodCount() - 1; index >= 0; --index) {
        const QMetaMethod method = metaObject->method(index);
        if (method.methodType() != QMetaMethod::Constructor && method.parameterCount() == parameterCount
            && method.name() == name)
            return method;
    }
    return {};
}

// The object a value holds, when it holds a QObject pointer or null.
std::optional<QObject *> objectIn(const QVariant &value)
{
    // A QVariant holding std::nullptr_t counts as a null object, which any QObject pointer
    // parameter accepts.
    if (value.metaType().id() == QMetaType::Nullptr)
        return nullptr;
    if (!(value.metaType().flags() & QMetaType::PointerToQObject))
        return std::nullopt;
    // The variant stores the pointer itself, so its data is read as a QObject pointer.
    return *static_cast<QObject *const *>(value.constData());
}

bool parameterAcceptsObject(const QMetaType &parameter, const QObject *argument)
{
    if (!(parameter.flags() & QMetaType::PointerToQObject))
        return false;
    const QMetaObject *parameterClass = parameter.metaObject();
    // Null fits any QObject pointer parameter; otherwise the argument's class must inherit the
    // parameter's class, and a parameter type without a meta-object refuses every non-null object.
    return !argument || (parameterClass && argument->metaObject()->inherits(parameterClass));
}

// No value at all, a null pointer or a null text.
bool holdsNothing(const QVariant &value)
{
    return !value.isValid() || value.isNull()
        || (value.metaType() == QMetaType::fromType<QString>() && value.toString().isNull());
}

QString sizeString(quint64 byteCount, quint64 unit, const char *unitName)
{
    // 1536 bytes with a unit of 1024 gives 1.5 and so "1.5 KB".
    return QStringLiteral("%1 %2").arg(ZBOneDecimalString(double(byteCount) / double(unit)), QLatin1String(unitName));
}

} // namespace

QString CorvaneExtras::replaceAll(const QString &text, const QString &target, const QString &replacement)
{
    return ZBStringByReplacingAll(text, target, replacement);
}

QString CorvaneExtras::substringToWordIndex(const QString &text, qint64 wordCount)
{
    WordScanner scanner(text);
    // wordCount 2 on "a b c" stops at position 3 and gives "a b"; on "a b" it reaches the end and
    // gives the text whole. A count of 0 or less gives the empty text unless the text is blank.
    for (; wordCount > 0 && !scanner.isAtEnd(); --wordCount)
        scanner.stepOverWord();
    return scanner.isAtEnd() ? text : text.first(scanner.position());
}

QString CorvaneExtras::ellipsizeToWholeWordsNotExceedingLength(const QString &text, quint64 maxLength)
{
    WordScanner scanner(text);
    // The end of the last word that ended before maxLength, 0 until one has.
    qsizetype lastFittingEnd = 0;
    while (!scanner.isAtEnd()) {
        scanner.stepOverWord();
        const quint64 wordEnd = quint64(scanner.position());
        // A word ending below maxLength leaves room for the ellipsis after it. For "one two three"
        // and maxLength 8, "one" ends at 3, "two" at 7 and "three" at 13, so the result is "one
        // two…", 8 characters.
        if (wordEnd < maxLength) {
            lastFittingEnd = scanner.position();
            continue;
        }
        // A last word ending exactly at maxLength needs no ellipsis, so "one two" fits 7 as it
        // stands.
        if (scanner.isAtEnd() && wordEnd == maxLength)
            return text;
        // With no room at all, not even the ellipsis fits.
        if (maxLength == 0)
            return QStringLiteral("");
        // When even the first word is too long it is cut inside the word: "abcdefg" with maxLength
        // 4 gives "abc…".
        return ellipsized(text, lastFittingEnd != 0 ? lastFittingEnd : qsizetype(maxLength - 1));
    }
    return text;
}

qint64 CorvaneExtras::countOfChar(const QString &text, char character)
{
    // A character outside ASCII takes several UTF-8 bytes, and each of them is compared on its
    // own.
    return text.toUtf8().count(character);
}

std::optional<QString> CorvaneExtras::stripFilename(const QString &path)
{
    if (ZBIsBlankString(path))
        return std::nullopt;
    if (path.endsWith(u'/'))
        return path;
    // "a/b/c.txt" gives "a/b/"; with no "/", lastIndexOf gives -1 and the cut at 0 gives the empty
    // text.
    return path.first(path.lastIndexOf(u'/') + 1);
}

QString CorvaneExtras::stripSuffix(const QString &text, const QString &suffix)
{
    return Manipulation::zbStringByDeletingSuffix(text, suffix);
}

QString CorvaneExtras::stripPrefix(const QString &text, const QString &prefix)
{
    return Manipulation::zbStringByDeletingPrefix(text, prefix);
}

QString CorvaneExtras::zbStringWithUnicodeCharacter(char16_t codeUnit)
{
    return QString(QChar(codeUnit));
}

bool CorvaneExtras::stringIsEmpty(const QString &text, bool collapseWhiteSpace)
{
    // Collapsing whitespace counts a blank text as empty; the one-argument form always does.
    return collapseWhiteSpace ? ZBIsBlankString(text) : ZBIsEmptyString(text);
}

bool CorvaneExtras::stringIsEmpty(const QString &text)
{
    return ZBIsBlankString(text);
}

void CorvaneExtras::safeAppendString(QString &text, const QString &addition)
{
    ZBExtensions::zbAppendStringIfNotNil(text, addition);
}

void CorvaneExtras::registerForNotifications(QObject *receiver)
{
    // With no arguments the template overload looks for a method without parameters.
    if (receiver)
        ZBPerformOperationIfOffered(receiver, "registerForNotifications");
}

void CorvaneExtras::sendNotification(QObject *sender, const QString &name)
{
    ZBNotificationCenter::defaultCenter()->postNotification(name, sender);
}

void CorvaneExtras::performSelector(QObject *receiver, const char *operation, const QList<QObject *> &objects)
{
    // Each object is offered on its own; a null receiver makes every call do nothing.
    for (QObject *object : objects)
        ZBPerformOperationIfOffered(receiver, operation, object);
}

void CorvaneExtras::makeDelegatePerformSelector(QObject *receiver, const char *operation)
{
    // A missing delegate property, or one not holding an object, converts to null, and a null
    // target does nothing.
    if (receiver)
        ZBPerformOperationIfOffered(receiver->property("delegate").value<QObject *>(), operation, receiver);
}

void CorvaneExtras::performSelectorOnMainThread(QObject *receiver, const char *operation)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!receiver || !application)
        return;
    // Queued on the application object, the lambda runs later from the event loop of the thread
    // that object lives in; the QPointer turns null if the receiver is deleted first.
    QMetaObject::invokeMethod(
        application,
        [target = QPointer<QObject>(receiver), name = QByteArray(operation)] {
            if (target)
                ZBPerformOperationIfOffered(target, name.constData());
        },
        Qt::QueuedConnection);
}

void CorvaneExtras::performSelectorOnMainThread(QObject *receiver, const char *operation, QObject *argument)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!receiver || !application)
        return;
    QMetaObject::invokeMethod(
        application,
        [target = QPointer<QObject>(receiver), name = QByteArray(operation), object = QPointer<QObject>(argument),
            hadArgument = argument != nullptr] {
            // hadArgument separates a null argument given from the start, which is still passed,
            // from one deleted while queued, which cancels the call.
            if (target && (object || !hadArgument))
                ZBPerformOperationIfOffered(target, name.constData(), object.data());
        },
        Qt::QueuedConnection);
}

QVariant CorvaneExtras::scriptingValueForSelector(QObject *receiver, const char *operation)
{
    const QMetaMethod method = receiver ? methodNamed(receiver, operation, 0) : QMetaMethod();
    QVariant result;
    if (method.isValid() && method.returnMetaType().id() != QMetaType::Void) {
        // A default value of the return type gives invoke storage to write the result into.
        result = QVariant(method.returnMetaType());
        method.invoke(receiver, Qt::DirectConnection, QGenericReturnArgument(method.typeName(), result.data()));
    } else if (method.isValid()) {
        method.invoke(receiver, Qt::DirectConnection);
    }
    // A missing method, a void one and a null result all come back as the empty text.
    return holdsNothing(result) ? QVariant(QStringLiteral("")) : result;
}

void ZBPerformOperationIfOffered(QObject *target, const char *operation, QObject *argument)
{
    // The result is dropped; a null argument still matches any QObject pointer parameter.
    ZBPerformOperationIfOffered(target, operation, QVariantList { QVariant::fromValue(argument) });
}

bool ZBPerformOperationIfOffered(QObject *target, const char *operation, const QVariantList &arguments)
{
    constexpr qsizetype kMostArguments = 10; // what QMetaMethod::invoke takes
    // More arguments than invoke can pass are refused before any lookup.
    if (!target || arguments.size() > kMostArguments)
        return false;
    const QMetaMethod method = methodNamed(target, operation, int(arguments.size()));
    if (!method.isValid())
        return false;
    // QGenericArgument holds pointers only, so the object pointers and type names live in these
    // arrays until invoke returns. Unused slots stay default-constructed with no type name, which
    // invoke takes as not passed.
    std::array<QObject *, kMostArguments> objects {};
    std::array<QByteArray, kMostArguments> typeNames;
    std::array<QGenericArgument, kMostArguments> passed {};
    // Every argument is checked before invoking, so a mismatch anywhere means the method does not
    // run at all.
    for (int index = 0; index < int(arguments.size()); ++index) {
        const QMetaType parameter = method.parameterMetaType(index);
        const QVariant &argument = arguments.at(index);
        typeNames[index] = method.parameterTypeName(index);
        if (const std::optional<QObject *> object = objectIn(argument)) {
            if (!parameterAcceptsObject(parameter, *object))
                return false;
            // moc requires a class's QObject base to come first, so the pointer
            // has the same value whichever QObject class the parameter names.
            objects[index] = *object;
            passed[index] = QGenericArgument(typeNames[index].constData(), &objects[index]);
        } else if (argument.metaType() == parameter) {
            passed[index] = QGenericArgument(typeNames[index].constData(), argument.constData());
        } else {
            return false;
        }
    }
    return method.invoke(target, Qt::DirectConnection, passed[0], passed[1], passed[2], passed[3], passed[4], passed[5],
        passed[6], passed[7], passed[8], passed[9]);
}

bool ZBIsEmpty(const QVariant &value)
{
    // Checked first, so a null QString counts as empty before the text test below.
    if (holdsNothing(value))
        return true;
    if (value.metaType() == QMetaType::fromType<QString>())
        return value.toString().isEmpty();
    if (value.metaType() == QMetaType::fromType<QByteArray>())
        return value.toByteArray().isEmpty();
    if (value.canConvert<QSequentialIterable>())
        return value.value<QSequentialIterable>().size() == 0;
    if (value.canConvert<QAssociativeIterable>())
        return value.value<QAssociativeIterable>().size() == 0;
    // Any other value, such as the number 0, counts as not empty.
    return false;
}

bool ZBIsEmpty(const QObject *object)
{
    return object == nullptr;
}

QString ZBSizeStringInBytes(quint64 byteCount)
{
    return QStringLiteral("%1 bytes").arg(byteCount);
}

QString ZBSizeStringUpToKB(quint64 byteCount)
{
    // Each level hands smaller counts down: 1023 gives "1023 bytes", 1536 gives "1.5 KB", and
    // counts from 1 GB up are shown in GB.
    return byteCount < kilobyte ? ZBSizeStringInBytes(byteCount) : sizeString(byteCount, kilobyte, "KB");
}

QString ZBSizeStringUpToMB(quint64 byteCount)
{
    return byteCount < megabyte ? ZBSizeStringUpToKB(byteCount) : sizeString(byteCount, megabyte, "MB");
}

QString ZBSizeStringUpToGB(quint64 byteCount)
{
    return byteCount < gigabyte ? ZBSizeStringUpToMB(byteCount) : sizeString(byteCount, gigabyte, "GB");
}

// Six decimals rounded, then all but the first cut off: 1023.999023 gives
// 1023.9. asprintf renders with "." whatever the locale.
QString ZBOneDecimalString(double value)
{
    const QString rendered = QString::asprintf("%f", value);
    const qsizetype decimalMark = rendered.indexOf(u'.');
    // Infinities and NaN come without a decimal mark.
    if (decimalMark < 0)
        return rendered;
    // "%f" writes six decimals, so two characters after the mark exist: 1.5 becomes "1.500000" and
    // then "1.5".
    return rendered.first(decimalMark + 2);
}

QString ZBStringByDeletingAppSuffix(const QString &name)
{
    const QString appSuffix = QStringLiteral(".app");
    // The test is case-sensitive, so "Foo.APP" stays whole even though stripSuffix itself ignores
    // case.
    return name.endsWith(appSuffix, Qt::CaseSensitive) ? CorvaneExtras::stripSuffix(name, appSuffix) : name;
}

bool ZBApplicationNamesAreEqual(const QString &name, const QString &other)
{
    return ZBStringByDeletingAppSuffix(name) == ZBStringByDeletingAppSuffix(other);
}

QString ZBValuesKeyPath(const QString &key)
{
    // "volume" gives "values.volume".
    return QStringLiteral("values.") + key;
}

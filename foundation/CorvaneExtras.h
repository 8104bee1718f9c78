#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

class QObject;

// Conveniences on texts and on every object.
//
// Operations on objects are named by their method name ("downloadCallback")
// and invoked through the meta-object system, so the target must declare them
// as slots or Q_INVOKABLE. An object offers an operation taking one argument
// when it has a method of that name whose single parameter is a pointer to a
// QObject class the argument belongs to (any such parameter accepts null).
class CorvaneExtras
{
public:
    // Texts.

    // A null replacement deletes the target.
    static QString replaceAll(const QString &text, const QString &target, const QString &replacement);
    // The text cut at the end of its wordCount-th word (words end at a space),
    // or the text itself when no further word follows.
    static QString substringToWordIndex(const QString &text, qint64 wordCount);
    // The text, or its longest whole-word beginning shorter than maxLength
    // followed by an ellipsis, so that the result never exceeds maxLength.
    static QString ellipsizeToWholeWordsNotExceedingLength(const QString &text, quint64 maxLength);
    // How many bytes of the text's UTF-8 form equal the character.
    static qint64 countOfChar(const QString &text, char character);
    // The folder part of a path with its trailing "/", the empty text when the
    // path has no "/", absent for a blank path.
    static std::optional<QString> stripFilename(const QString &path);
    static QString stripSuffix(const QString &text, const QString &suffix);
    static QString stripPrefix(const QString &text, const QString &prefix);
    static QString zbStringWithUnicodeCharacter(char16_t codeUnit);
    static bool stringIsEmpty(const QString &text, bool collapseWhiteSpace);
    static bool stringIsEmpty(const QString &text);
    static void safeAppendString(QString &text, const QString &addition);

    // Objects.

    // Runs the receiver's own registerForNotifications when it has one.
    static void registerForNotifications(QObject *receiver);
    // Posts the named notification with the sender as its object; every observer
    // has run when this returns.
    static void sendNotification(QObject *sender, const QString &name);
    // Invokes the one-argument operation once for each object, in order.
    static void performSelector(QObject *receiver, const char *operation, const QList<QObject *> &objects);
    // Hands the receiver to the operation of its "delegate" property, when the
    // delegate is set and offers it.
    static void makeDelegatePerformSelector(QObject *receiver, const char *operation);
    // Queue the operation on the main thread's event loop and return at once;
    // nothing runs when the receiver, or a given argument, is gone by then.
    static void performSelectorOnMainThread(QObject *receiver, const char *operation);
    static void performSelectorOnMainThread(QObject *receiver, const char *operation, QObject *argument);
    // The result of the argument-less operation, the empty text when it gives
    // nothing.
    static QVariant scriptingValueForSelector(QObject *receiver, const char *operation);
};

// Invokes the one-argument operation on the target when the target is set and
// offers it; does nothing otherwise.
void ZBPerformOperationIfOffered(QObject *target, const char *operation, QObject *argument);
// The same for any number of arguments: the target offers the operation when it
// has a method of that name with one parameter per argument, each taking its
// argument (a QObject pointer parameter any object of its class or null, any
// other parameter exactly the argument's type). True when it was invoked.
bool ZBPerformOperationIfOffered(QObject *target, const char *operation, const QVariantList &arguments);
template<typename... Arguments>
bool ZBPerformOperationIfOffered(QObject *target, const char *operation, const Arguments &...arguments)
{
    return ZBPerformOperationIfOffered(target, operation, QVariantList { QVariant::fromValue(arguments)... });
}

// True for nothing at all, and for a text, data or container without elements.
bool ZBIsEmpty(const QVariant &value);
bool ZBIsEmpty(const QObject *object);
template<typename Container>
requires requires(const Container &container)
{
    container.isEmpty();
}
bool ZBIsEmpty(const Container &container)
{
    return container.isEmpty();
}

// Byte counts for people, in units of 1024 with one decimal cut, not rounded.
QString ZBSizeStringInBytes(quint64 byteCount);
QString ZBSizeStringUpToKB(quint64 byteCount);
QString ZBSizeStringUpToMB(quint64 byteCount);
QString ZBSizeStringUpToGB(quint64 byteCount);
QString ZBOneDecimalString(double value);

// Application names with or without their ".app" suffix (case-sensitive).
QString ZBStringByDeletingAppSuffix(const QString &name);
bool ZBApplicationNamesAreEqual(const QString &name, const QString &other);
QString ZBValuesKeyPath(const QString &key);

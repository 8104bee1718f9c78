/*
 * Checks the CorvaneExtras text helpers, the ZB-prefixed free functions and the calls that run a
 * Q_INVOKABLE operation on a QObject by name. Recorder offers invokable operations of several
 * signatures, and each one it runs appends its object argument and the current thread to lists, so
 * a test proves which calls ran, in what order and where by comparing those lists.
 * RegisteringRecorder adds registerForNotifications, which plain Recorder lacks. The main-thread
 * tests rely on the event loop that QTEST_GUILESS_MAIN provides, which QTRY_COMPARE spins until
 * the queued calls have run.
 */
#include "CorvaneExtras.h"
#include "ZBUniqueIdentifier.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <limits>

// Records which of its operations ran, with what, and on which thread.
class Recorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *delegate MEMBER mDelegate)

public:
    using QObject::QObject;

    // Accepts any QObject, so a plain QObject is taken here but not by takeRecorder.
    Q_INVOKABLE void take(QObject *object) { record(object); }
    // Accepts only a Recorder; passing a plain QObject must not reach it.
    Q_INVOKABLE void takeRecorder(Recorder *recorder) { record(recorder); }
    // Records nullptr, so any call that wrongly reached it would show up as a null entry.
    Q_INVOKABLE void takeNumber(int) { record(nullptr); }
    // Records the target itself, so a poke shows up as the receiver's own address.
    Q_INVOKABLE void poke() { record(this); }
    // Records the object first and keeps the bool apart, so tests check both the argument order
    // and the value.
    Q_INVOKABLE void takeVerdict(Recorder *recorder, bool verdict)
    {
        record(recorder);
        verdicts.append(verdict);
    }
    // Only receivedFields changes, so calls here add nothing to received or threads.
    Q_INVOKABLE void takeFields(const QMap<QString, QString> &fields) { receivedFields.append(fields); }
    // name, nothing and answer return a QString, a null pointer and an int for scriptingValue;
    // none of them records.
    Q_INVOKABLE QString name() const { return objectName(); }
    Q_INVOKABLE QObject *nothing() const { return nullptr; }
    Q_INVOKABLE int answer() const { return 42; }

    // Backs the delegate property through MEMBER, so the property system reads and writes this
    // field directly.
    QObject *mDelegate = nullptr;
    // One entry per recording call, in call order; nullptr entries are kept.
    QList<QObject *> received;
    // Parallel to received: the thread each recorded call ran on.
    QList<QThread *> threads;
    QList<bool> verdicts;
    QList<QMap<QString, QString>> receivedFields;

private:
    // The single place that fills received and threads, keeping the two lists the same length.
    void record(QObject *object)
    {
        received.append(object);
        threads.append(QThread::currentThread());
    }
};

// Differs from Recorder only by offering registerForNotifications, so a test can tell the class
// that has it from one that does not.
class RegisteringRecorder : public Recorder
{
    Q_OBJECT

public:
    using Recorder::Recorder;
    // Counts calls; registerForNotifications in CorvaneExtras is expected to raise it exactly
    // once.
    Q_INVOKABLE void registerForNotifications() { ++registrations; }
    int registrations = 0;
};

class TestCorvaneExtras : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void substringToWordIndex_data();
    void substringToWordIndex();
    void ellipsize_data();
    void ellipsize();
    void countOfChar_data();
    void countOfChar();
    void stripFilename_data();
    void stripFilename();
    void singleCodeUnitTextsAndIdentifiers();

    void performsOnEachObjectInOrder();
    void performsOnlyWhatTheTargetOffers();
    void performsWithSeveralArgumentsOfMatchingTypes();
    void delegatePerformsWithTheAsker();
    void performOnMainThreadRunsLaterOnTheMainThread();
    void performOnMainThreadSkipsVanishedObjects();
    void scriptingValue();
    void registerForNotificationsRunsTheClassVersion();

    void isEmpty_data();
    void isEmpty();
    void byteSizes_data();
    void byteSizes();
    void oneDecimal_data();
    void oneDecimal();
    void applicationNames_data();
    void applicationNames();
};

void TestCorvaneExtras::substringToWordIndex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("words");
    QTest::addColumn<QString>("cut");
    const QString three = QStringLiteral("one two three");
    // Word count 2 keeps the text up to, but not including, the space before the third word.
    QTest::newRow("two of three") << three << qint64(2) << QStringLiteral("one two");
    QTest::newRow("all three") << three << qint64(3) << three;
    // A count above the number of words returns the whole text.
    QTest::newRow("more than there are") << three << qint64(5) << three;
    QTest::newRow("none") << three << qint64(0) << QStringLiteral("");
    // Zero and negative counts both give an empty text.
    QTest::newRow("negative") << three << qint64(-1) << QStringLiteral("");
    // Leading spaces do not count as a word.
    QTest::newRow("leading whitespace stays") << QStringLiteral("  one two") << qint64(1) << QStringLiteral("  one");
    // A tab does not split words, so "one\ttwo" is the first word.
    QTest::newRow("only a space ends a word")
        << QStringLiteral("one\ttwo three") << qint64(1) << QStringLiteral("one\ttwo");
    // When only whitespace follows the last counted word, that whitespace is kept.
    QTest::newRow("trailing whitespace only")
        << QStringLiteral("one two \n") << qint64(2) << QStringLiteral("one two \n");
    // The two emoji take four UTF-16 units but form one word.
    QTest::newRow("non-BMP word") << QStringLiteral("\U0001F600\U0001F600 two") << qint64(1)
                                  << QStringLiteral("\U0001F600\U0001F600");
}

void TestCorvaneExtras::substringToWordIndex()
{
    QFETCH(QString, text);
    QFETCH(qint64, words);
    QFETCH(QString, cut);
    QCOMPARE(CorvaneExtras::substringToWordIndex(text, words), cut);
}

void TestCorvaneExtras::ellipsize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("maxLength");
    QTest::addColumn<QString>("shortened");
    // Ellipsis counts as one unit: "one two" is 7 units plus 1 is 8, which fits 9, while adding "
    // three" would not.
    QTest::newRow("two whole words") << QStringLiteral("one two three four") << quint64(9)
                                     << QStringLiteral("one two\u2026");
    // A first word that cannot fit is cut mid-word: "extr" is 4 units plus the ellipsis is 5.
    QTest::newRow("first word too long") << QStringLiteral("extraordinary word") << quint64(5)
                                         << QStringLiteral("extr\u2026");
    QTest::newRow("fits") << QStringLiteral("one two") << quint64(20) << QStringLiteral("one two");
    // "one two" is exactly 7, but more text follows and the ellipsis would make it 8, so it falls
    // back to "one…".
    QTest::newRow("word ending at the maximum")
        << QStringLiteral("one two three") << quint64(7) << QStringLiteral("one\u2026");
    // The whole text fits within 7, so no ellipsis is added.
    QTest::newRow("last word ending at the maximum")
        << QStringLiteral("one two") << quint64(7) << QStringLiteral("one two");
    // "one extraordinary" exceeds 8, and no part of the second word fits beside "one…".
    QTest::newRow("last word beyond the maximum")
        << QStringLiteral("one extraordinary") << quint64(8) << QStringLiteral("one\u2026");
    QTest::newRow("one long word") << QStringLiteral("extraordinary") << quint64(5) << QStringLiteral("extr\u2026");
    // Three units would split the second emoji, so only the first emoji (2 units) plus the
    // ellipsis remain, 3 units in all.
    QTest::newRow("cut keeps surrogate pairs whole")
        << QStringLiteral("\U0001F600\U0001F600\U0001F600 word") << quint64(4) << QStringLiteral("\U0001F600\u2026");
    // A maximum of 1 leaves room for the ellipsis and nothing else.
    QTest::newRow("room for the ellipsis only") << QStringLiteral("one two") << quint64(1) << QStringLiteral("\u2026");
    QTest::newRow("no room at all") << QStringLiteral("one two") << quint64(0) << QStringLiteral("");
    // Whitespace-only text comes back unchanged even though it is longer than the maximum.
    QTest::newRow("whitespace only") << QStringLiteral("   ") << quint64(1) << QStringLiteral("   ");
}

void TestCorvaneExtras::ellipsize()
{
    QFETCH(QString, text);
    QFETCH(quint64, maxLength);
    QFETCH(QString, shortened);
    const QString result = CorvaneExtras::ellipsizeToWholeWordsNotExceedingLength(text, maxLength);
    QCOMPARE(result, shortened);
    // The result is either the untouched text, as in the whitespace row, or within maxLength
    // UTF-16 units.
    QVERIFY(result == text || quint64(result.size()) <= maxLength);
}

void TestCorvaneExtras::countOfChar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<char>("character");
    QTest::addColumn<qint64>("count");
    QTest::newRow("commas") << QStringLiteral("a,b,c") << ',' << qint64(2);
    // Characters of two and four UTF-8 bytes next to the commas add no false matches.
    QTest::newRow("commas after non-ASCII") << QStringLiteral("é,ü,\U0001F600,") << ',' << qint64(3);
    QTest::newRow("none") << QStringLiteral("abc") << ',' << qint64(0);
    // A null text counts zero.
    QTest::newRow("empty") << QString() << ',' << qint64(0);
    // Counting works on the UTF-8 bytes: é and è both start with byte 0xC3 in UTF-8, hence 2.
    QTest::newRow("UTF-8 lead byte") << QStringLiteral("éè") << char(0xC3) << qint64(2);
}

void TestCorvaneExtras::countOfChar()
{
    QFETCH(QString, text);
    QFETCH(char, character);
    QFETCH(qint64, count);
    QCOMPARE(CorvaneExtras::countOfChar(text, character), count);
}

void TestCorvaneExtras::stripFilename_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<std::optional<QString>>("folder");
    // The folder keeps its trailing slash.
    QTest::newRow("file in folders") << QStringLiteral("a/b/c.txt") << std::optional(QStringLiteral("a/b/"));
    // A path already ending in a slash comes back unchanged.
    QTest::newRow("folder with slash") << QStringLiteral("a/b/") << std::optional(QStringLiteral("a/b/"));
    // A bare name gives an empty folder, not an empty optional.
    QTest::newRow("bare name") << QStringLiteral("c.txt") << std::optional(QStringLiteral(""));
    QTest::newRow("at the root") << QStringLiteral("/c") << std::optional(QStringLiteral("/"));
    // Null and whitespace-only paths give no folder at all.
    QTest::newRow("null") << QString() << std::optional<QString>();
    QTest::newRow("spaces") << QStringLiteral("  \n") << std::optional<QString>();
}

void TestCorvaneExtras::stripFilename()
{
    QFETCH(QString, path);
    QFETCH(std::optional<QString>, folder);
    QCOMPARE(CorvaneExtras::stripFilename(path), folder);
}

void TestCorvaneExtras::singleCodeUnitTextsAndIdentifiers()
{
    // Builds a one-unit text from a single UTF-16 code unit.
    QCOMPARE(CorvaneExtras::zbStringWithUnicodeCharacter(u'\u2026'), QStringLiteral("\u2026"));
    // Even a lone surrogate code unit yields a one-unit string.
    QCOMPARE(CorvaneExtras::zbStringWithUnicodeCharacter(0xD83D).size(), 1);

    const QString first = ZBUniqueIdentifier::zbUniqueIdentifierString();
    const QString second = ZBUniqueIdentifier::zbUniqueIdentifierString();
    // Eight, four, four, four and twelve uppercase hex digits joined by hyphens; lowercase does
    // not match.
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(form.match(second).hasMatch(), qPrintable(second));
    // Two calls in a row must not give the same identifier.
    QVERIFY(first != second);
}

void TestCorvaneExtras::performsOnEachObjectInOrder()
{
    Recorder receiver, a, b;
    // An empty list makes no call at all.
    CorvaneExtras::performSelector(&receiver, "take", {});
    QVERIFY(receiver.received.isEmpty());
    // nullptr in the list is passed on like any object, in list order.
    CorvaneExtras::performSelector(&receiver, "take", { &a, nullptr, &b });
    QCOMPARE(receiver.received, (QList<QObject *> { &a, nullptr, &b }));
}

void TestCorvaneExtras::performsOnlyWhatTheTargetOffers()
{
    Recorder target, other;
    QObject plain;
    // Each call lacks one thing: a target, a known name, a single parameter, an object parameter,
    // or the right class of argument.
    ZBPerformOperationIfOffered(nullptr, "take", &other);
    ZBPerformOperationIfOffered(&target, "missing", &other);
    ZBPerformOperationIfOffered(&target, "poke", &other); // takes no argument
    ZBPerformOperationIfOffered(&target, "takeNumber", &other); // takes no object
    ZBPerformOperationIfOffered(&target, "takeRecorder", &plain); // takes another class
    QVERIFY(target.received.isEmpty());

    ZBPerformOperationIfOffered(&target, "takeRecorder", &other);
    // take declares a QObject pointer, so a plain QObject is offered to it.
    ZBPerformOperationIfOffered(&target, "take", &plain);
    QCOMPARE(target.received, (QList<QObject *> { &other, &plain }));
}

void TestCorvaneExtras::performsWithSeveralArgumentsOfMatchingTypes()
{
    Recorder target, other;
    QObject plain;
    // A typo, a count or a type that does not fit is not offered, and says so.
    QVERIFY(!ZBPerformOperationIfOffered(&target, "takeVerdikt", &other, true));
    QVERIFY(!ZBPerformOperationIfOffered(&target, "takeVerdict", &other));
    QVERIFY(!ZBPerformOperationIfOffered(&target, "takeVerdict", &plain, true));
    // An int does not stand in for the bool parameter.
    QVERIFY(!ZBPerformOperationIfOffered(&target, "takeVerdict", &other, 1));
    // A QStringList does not match the QMap parameter.
    QVERIFY(!ZBPerformOperationIfOffered(&target, "takeFields", QStringList { QStringLiteral("a") }));
    // With no target, nothing runs and the result is false even without arguments.
    QVERIFY(!ZBPerformOperationIfOffered(nullptr, "poke"));
    QVERIFY(target.received.isEmpty() && target.receivedFields.isEmpty());

    QVERIFY(ZBPerformOperationIfOffered(&target, "takeVerdict", &other, false));
    // nullptr is accepted for the Recorder pointer parameter.
    QVERIFY(ZBPerformOperationIfOffered(&target, "takeVerdict", nullptr, true));
    const QMap<QString, QString> fields { { QStringLiteral("userNotes"), QStringLiteral("Saved, then it died.") } };
    QVERIFY(ZBPerformOperationIfOffered(&target, "takeFields", fields)); // a const reference parameter
    QVERIFY(ZBPerformOperationIfOffered(&target, "poke"));
    // takeFields adds nothing here, so these are the two takeVerdict objects and then poke's own
    // target.
    QCOMPARE(target.received, (QList<QObject *> { &other, nullptr, &target }));
    QCOMPARE(target.verdicts, (QList<bool> { false, true }));
    QCOMPARE(target.receivedFields, (QList<QMap<QString, QString>> { fields }));
}

void TestCorvaneExtras::delegatePerformsWithTheAsker()
{
    Recorder asker, delegate;
    QObject plainDelegate;
    // With no delegate set, nothing runs.
    CorvaneExtras::makeDelegatePerformSelector(&asker, "take");
    asker.mDelegate = &plainDelegate;
    // A plain QObject offers no take, so nothing runs.
    CorvaneExtras::makeDelegatePerformSelector(&asker, "take");
    QObject withoutDelegateProperty;
    // An object without a delegate property is passed over.
    CorvaneExtras::makeDelegatePerformSelector(&withoutDelegateProperty, "take");

    asker.mDelegate = &delegate;
    CorvaneExtras::makeDelegatePerformSelector(&asker, "take");
    // The delegate receives the asker as the argument.
    QCOMPARE(delegate.received, (QList<QObject *> { &asker }));
    QVERIFY(asker.received.isEmpty());
}

void TestCorvaneExtras::performOnMainThreadRunsLaterOnTheMainThread()
{
    Recorder receiver, argument;
    // All three calls are queued; nothing runs before control returns to the event loop.
    CorvaneExtras::performSelectorOnMainThread(&receiver, "poke");
    CorvaneExtras::performSelectorOnMainThread(&receiver, "take", &argument);
    CorvaneExtras::performSelectorOnMainThread(&receiver, "take", nullptr);
    QVERIFY(receiver.received.isEmpty());
    // QTRY_COMPARE spins the event loop until the queued calls have run, in the order they were
    // queued.
    QTRY_COMPARE(receiver.received, (QList<QObject *> { &receiver, &argument, nullptr }));

    receiver.received.clear();
    receiver.threads.clear();
    QScopedPointer<QThread> worker(
        QThread::create([&] { CorvaneExtras::performSelectorOnMainThread(&receiver, "take", &argument); }));
    worker->start();
    // Five seconds for the worker to queue its call and finish.
    QVERIFY(worker->wait(5000));
    QTRY_COMPARE(receiver.received, (QList<QObject *> { &argument }));
    QCOMPARE(receiver.threads, (QList<QThread *> { QThread::currentThread() }));
}

void TestCorvaneExtras::performOnMainThreadSkipsVanishedObjects()
{
    Recorder receiver;
    auto vanishingReceiver = std::make_unique<Recorder>();
    auto vanishingArgument = std::make_unique<Recorder>();
    // The first two calls involve objects destroyed before delivery; only the third call must
    // arrive.
    CorvaneExtras::performSelectorOnMainThread(vanishingReceiver.get(), "poke");
    CorvaneExtras::performSelectorOnMainThread(&receiver, "take", vanishingArgument.get());
    CorvaneExtras::performSelectorOnMainThread(&receiver, "poke");
    vanishingReceiver.reset();
    vanishingArgument.reset();
    // Neither a call on a destroyed receiver nor one with a destroyed argument runs; only the
    // surviving poke shows up.
    QTRY_COMPARE(receiver.received, (QList<QObject *> { &receiver }));
}

void TestCorvaneExtras::scriptingValue()
{
    Recorder receiver;
    receiver.setObjectName(QStringLiteral("Editor"));
    // Each return value comes back in a QVariant of its own type.
    QCOMPARE(CorvaneExtras::scriptingValueForSelector(&receiver, "name"), QVariant(QStringLiteral("Editor")));
    QCOMPARE(CorvaneExtras::scriptingValueForSelector(&receiver, "answer"), QVariant(42));
    // A null object result, an empty name and a void operation all give an empty string.
    QCOMPARE(CorvaneExtras::scriptingValueForSelector(&receiver, "nothing"), QVariant(QStringLiteral("")));
    receiver.setObjectName(QString());
    QCOMPARE(CorvaneExtras::scriptingValueForSelector(&receiver, "name"), QVariant(QStringLiteral("")));
    QCOMPARE(CorvaneExtras::scriptingValueForSelector(&receiver, "poke"), QVariant(QStringLiteral("")));
    // Only poke records, so this one entry shows that poke really ran even though its value is an
    // empty string.
    QCOMPARE(receiver.received.size(), 1);
}

void TestCorvaneExtras::registerForNotificationsRunsTheClassVersion()
{
    RegisteringRecorder registering;
    Recorder plain;
    // Runs the object's own registerForNotifications when it offers one.
    CorvaneExtras::registerForNotifications(&registering);
    // A plain Recorder lacks the operation, and nothing else on it runs.
    CorvaneExtras::registerForNotifications(&plain);
    // A null object is ignored.
    CorvaneExtras::registerForNotifications(nullptr);
    QCOMPARE(registering.registrations, 1);
    QVERIFY(plain.received.isEmpty());
}

void TestCorvaneExtras::isEmpty_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("empty");
    QTest::newRow("nothing") << QVariant() << true;
    // A null object pointer counts as empty.
    QTest::newRow("null object") << QVariant::fromValue<QObject *>(nullptr) << true;
    QTest::newRow("null text") << QVariant(QString()) << true;
    QTest::newRow("empty text") << QVariant(QStringLiteral("")) << true;
    QTest::newRow("text") << QVariant(QStringLiteral("a")) << false;
    QTest::newRow("empty data") << QVariant(QByteArray()) << true;
    // One NUL byte is data, so this is not empty.
    QTest::newRow("data") << QVariant(QByteArray("\0", 1)) << false;
    QTest::newRow("empty list") << QVariant(QVariantList()) << true;
    QTest::newRow("list of one") << QVariant(QVariantList { 0 }) << false;
    QTest::newRow("empty text list") << QVariant(QStringList()) << true;
    QTest::newRow("empty dictionary") << QVariant(QVariantMap()) << true;
    QTest::newRow("dictionary") << QVariant(QVariantMap { { QStringLiteral("k"), 0 } }) << false;
    // Zero is a value, not emptiness.
    QTest::newRow("number zero") << QVariant(0) << false;
    QTest::newRow("object") << QVariant::fromValue<QObject *>(this) << false;
}

void TestCorvaneExtras::isEmpty()
{
    QFETCH(QVariant, value);
    QFETCH(bool, empty);
    // The QString, QVariantList and QObject pointer overloads below must agree with the QVariant
    // form.
    QCOMPARE(ZBIsEmpty(value), empty);
    if (value.metaType() == QMetaType::fromType<QString>())
        QCOMPARE(ZBIsEmpty(value.toString()), empty);
    if (value.metaType() == QMetaType::fromType<QVariantList>())
        QCOMPARE(ZBIsEmpty(value.toList()), empty);
    if (value.metaType() == QMetaType::fromType<QObject *>())
        QCOMPARE(ZBIsEmpty(value.value<QObject *>()), empty);
}

void TestCorvaneExtras::byteSizes_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("upToGB");
    QTest::addColumn<QString>("upToMB");
    QTest::addColumn<QString>("upToKB");
    // 2^30 bytes; the rows below use 1024-based units.
    const quint64 gigabyte = 1073741824;
    QTest::newRow("0") << quint64(0) << QStringLiteral("0 bytes") << QStringLiteral("0 bytes")
                       << QStringLiteral("0 bytes");
    // Below 1024 the plain count is shown, with "bytes" even for 1.
    QTest::newRow("1") << quint64(1) << QStringLiteral("1 bytes") << QStringLiteral("1 bytes")
                       << QStringLiteral("1 bytes");
    QTest::newRow("1023") << quint64(1023) << QStringLiteral("1023 bytes") << QStringLiteral("1023 bytes")
                          << QStringLiteral("1023 bytes");
    QTest::newRow("1024") << quint64(1024) << QStringLiteral("1.0 KB") << QStringLiteral("1.0 KB")
                          << QStringLiteral("1.0 KB");
    QTest::newRow("1536") << quint64(1536) << QStringLiteral("1.5 KB") << QStringLiteral("1.5 KB")
                          << QStringLiteral("1.5 KB");
    // 1048575 / 1024 is 1023.9990…, which rounds to 1023.999023 at six places and is then cut to
    // 1023.9.
    QTest::newRow("1048575 cut, not rounded") << quint64(1048575) << QStringLiteral("1023.9 KB")
                                              << QStringLiteral("1023.9 KB") << QStringLiteral("1023.9 KB");
    QTest::newRow("1048576") << quint64(1048576) << QStringLiteral("1.0 MB") << QStringLiteral("1.0 MB")
                             << QStringLiteral("1024.0 KB");
    // 1073741823 / 2^20 is 1023.99999904, rounding to 1023.999999 at six places and cutting to
    // 1023.9.
    QTest::newRow("1073741823") << gigabyte - 1 << QStringLiteral("1023.9 MB") << QStringLiteral("1023.9 MB")
                                << QStringLiteral("1048575.9 KB");
    QTest::newRow("1073741824") << gigabyte << QStringLiteral("1.0 GB") << QStringLiteral("1024.0 MB")
                                << QStringLiteral("1048576.0 KB");
    // 2147483647 / 2^30 is 1.9999999991, which rounds to 2.000000 at six places, hence 2.0.
    QTest::newRow("2147483647") << quint64(2147483647) << QStringLiteral("2.0 GB") << QStringLiteral("2047.9 MB")
                                << QStringLiteral("2097151.9 KB");
    // The up-to function never moves past its own unit, so 5 TB shows as 5120.0 GB.
    QTest::newRow("5 TB stays in GB") << 5 * 1024 * gigabyte << QStringLiteral("5120.0 GB")
                                      << QStringLiteral("5242880.0 MB") << QStringLiteral("5368709120.0 KB");
    // The largest count divided by 2^30 lies just below 17179869184 and rounds up to it at six
    // places.
    QTest::newRow("largest count") << std::numeric_limits<quint64>::max() << QStringLiteral("17179869184.0 GB")
                                   << QStringLiteral("17592186044416.0 MB") << QStringLiteral("18014398509481984.0 KB");
}

void TestCorvaneExtras::byteSizes()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, upToGB);
    QFETCH(QString, upToMB);
    QFETCH(QString, upToKB);
    QCOMPARE(ZBSizeStringUpToGB(bytes), upToGB);
    QCOMPARE(ZBSizeStringUpToMB(bytes), upToMB);
    QCOMPARE(ZBSizeStringUpToKB(bytes), upToKB);
    // The plain form is always the decimal count followed by " bytes".
    QCOMPARE(ZBSizeStringInBytes(bytes), QString::number(bytes) + QStringLiteral(" bytes"));
}

void TestCorvaneExtras::oneDecimal_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // Rounding to six places comes first, giving 1023.999023, and then anything after the first
    // decimal is dropped.
    QTest::newRow("cut after rounding to six") << 1023.999023 << QStringLiteral("1023.9");
    QTest::newRow("rounds up at the sixth") << 1.9999999991 << QStringLiteral("2.0");
    QTest::newRow("whole") << 5.0 << QStringLiteral("5.0");
    // Cut toward zero: -1.25 gives -1.2.
    QTest::newRow("negative") << -1.25 << QStringLiteral("-1.2");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QStringLiteral("inf");
}

void TestCorvaneExtras::oneDecimal()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    // A comma as decimal mark must not reach the text.
    const QLocale previous;
    // German writes the decimal mark as a comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString rendered = ZBOneDecimalString(value);
    QLocale::setDefault(previous);
    QCOMPARE(rendered, text);
}

void TestCorvaneExtras::applicationNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("equal");
    // An exact ".app" suffix is dropped before comparing.
    QTest::newRow("with and without .app") << QStringLiteral("Mail.app") << QStringLiteral("Mail") << true;
    QTest::newRow("same") << QStringLiteral("Mail") << QStringLiteral("Mail") << true;
    // The suffix is matched by case, so ".APP" stays part of the name.
    QTest::newRow("suffix case differs") << QStringLiteral("Mail.APP") << QStringLiteral("Mail") << false;
    // Names compare by case.
    QTest::newRow("name case differs") << QStringLiteral("Mail.app") << QStringLiteral("mail") << false;
    // Only one ".app" is removed, leaving "Mail.app" against "Mail".
    QTest::newRow("only one suffix goes") << QStringLiteral("Mail.app.app") << QStringLiteral("Mail") << false;
}

void TestCorvaneExtras::applicationNames()
{
    QFETCH(QString, name);
    QFETCH(QString, other);
    QFETCH(bool, equal);
    QCOMPARE(ZBApplicationNamesAreEqual(name, other), equal);
    // The comparison must give the same answer in both orders.
    QCOMPARE(ZBApplicationNamesAreEqual(other, name), equal);
    // Prefixes the key with "values."; this check does not depend on the row.
    QCOMPARE(ZBValuesKeyPath(QStringLiteral("company")), QStringLiteral("values.company"));
}

// The QCoreApplication event loop it provides is what delivers the main-thread calls.
QTEST_GUILESS_MAIN(TestCorvaneExtras)
#include "tst_corvaneextras.moc"

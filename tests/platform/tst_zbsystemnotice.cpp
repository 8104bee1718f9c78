/*
 * Tests the crash-notice dialog inside this process. The data-driven header test checks that
 * headerForCompany appends the company verbatim. The dialog test cannot inspect the box directly,
 * because runNotice blocks in the box's modal loop. So a zero-delay timer, which fires only once
 * that loop runs, does the checks and dismisses the box with a key. A separate 10-second timer
 * closes any modal widget left open, and the flag set in the inspector proves the checks ran to
 * the end.
 */
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "ZBSystemNotice.h"

namespace {

// What the dialog shows in its informative text, as a reader sees it.
QString shownText(const QString &labelText)
{
    // Plain strings are compared as they are; anything that looks like markup is rendered, so the
    // HTML row's expected literal "<b>bold</b>…" can only match if the dialog's label holds that
    // text escaped.
    if (!Qt::mightBeRichText(labelText))
        return labelText;
    QTextDocument document;
    document.setHtml(labelText);
    return document.toPlainText();
}

} // namespace

// The notice dialog itself, opened in this process on the offscreen platform.
class TestZBSystemNotice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headerNamesTheCompany_data();
    void headerNamesTheCompany();
    void showsHeaderMessageAndOneButton_data();
    void showsHeaderMessageAndOneButton();
};

void TestZBSystemNotice::headerNamesTheCompany_data()
{
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("header");
    QTest::newRow("company") << QStringLiteral("Zebra Widgets")
                             << QStringLiteral("Important Message From Zebra Widgets");
    // A null company still yields the prefix with its trailing space.
    QTest::newRow("no company") << QString() << QStringLiteral("Important Message From ");
    // Placeholders inside the company name must come through literally, not be expanded as
    // arguments.
    QTest::newRow("placeholder in the name")
        << QStringLiteral("%1 %2 Ltd") << QStringLiteral("Important Message From %1 %2 Ltd");
}

void TestZBSystemNotice::headerNamesTheCompany()
{
    QFETCH(QString, company);
    QFETCH(QString, header);
    QCOMPARE(ZBSystemNotice::headerForCompany(company), header);
}

void TestZBSystemNotice::showsHeaderMessageAndOneButton_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("key");

    QTest::newRow("thank-you text, dismissed with Return")
        << QStringLiteral("Thank you! Your crash report was received as report 42.")
        << QStringLiteral("Thank you! Your crash report was received as report 42.") << int(Qt::Key_Return);
    QTest::newRow("HTML shown as its characters, dismissed with Escape")
        << QStringLiteral("<b>bold</b> <a href=\"http://127.0.0.1/\">link</a> &amp;")
        << QStringLiteral("<b>bold</b> <a href=\"http://127.0.0.1/\">link</a> &amp;") << int(Qt::Key_Escape);
    QTest::newRow("lines, spaces and non-ASCII kept")
        << QStringLiteral("Merci — 謝謝 ✓\n\n  indented\tline") << QStringLiteral("Merci — 謝謝 ✓\n\n  indented\tline")
        << int(Qt::Key_Return);
    // An empty message must show as empty text, not be replaced by anything.
    QTest::newRow("empty reply") << QString() << QString() << int(Qt::Key_Return);
}

void TestZBSystemNotice::showsHeaderMessageAndOneButton()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QFETCH(int, key);

    // The header carries markup so that the checks on text() and textFormat() prove it is shown as
    // plain characters, not rendered italic.
    const QString header = QStringLiteral("Important Message From <i>Zebra</i>");
    bool inspected = false;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->windowTitle(), header);
        QCOMPARE(box->text(), header);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(shownText(box->informativeText()), shown);
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QVERIFY(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Activation can lag behind exposure, so this retries until the default timeout.
        QTRY_VERIFY(box->isActiveWindow());
        const QList<QPushButton *> buttons = box->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->text(), QStringLiteral("OK"));
        QCOMPARE(box->defaultButton(), buttons.first());
        inspected = true;
        QTest::keyClick(box, Qt::Key(key));
    });
    // A failed check leaves the dialog open; this closes it so that the test ends.
    QTimer closer;
    closer.setSingleShot(true);
    closer.callOnTimeout(this, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    closer.start(10000);
    // Zero is expected whichever key closed the box.
    QCOMPARE(ZBSystemNotice::runNotice(header, message), 0);
    QVERIFY(inspected);
    // After runNotice returns, no modal widget may remain open.
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestZBSystemNotice)
#include "tst_zbsystemnotice.moc"

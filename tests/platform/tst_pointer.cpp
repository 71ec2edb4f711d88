/*
 * Checks a pointer's hidden state against Qt's application-wide override cursor, through repeated
 * hides and unhides.
 */
#include "platform/qt/ui/qtpointer.h"

#include <QCursor>
#include <QGuiApplication>
#include <QtTest>

class TestPointer : public QObject {
    Q_OBJECT

private slots:
    void hidesAreNotCounted();
};

void TestPointer::hidesAreNotCounted() {
    platform::qt::QtPointer pointer;
    QVERIFY(!pointer.isHidden());

    pointer.hide();
    pointer.hide();
    QVERIFY(pointer.isHidden());
    // Checked first because QVERIFY returns on failure, before the next line can dereference null.
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);

    // One unhide shows the pointer after any number of hides.
    pointer.unhide();
    QVERIFY(!pointer.isHidden());
    // Qt stacks override cursors, so null here proves two hides pushed just one.
    QVERIFY(!QGuiApplication::overrideCursor());

    pointer.unhide(); // harmless when shown
    // The surplus unhide must not cancel this hide.
    pointer.hide();
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    pointer.unhide();
    QVERIFY(!QGuiApplication::overrideCursor());
}

QTEST_MAIN(TestPointer)
#include "tst_pointer.moc"

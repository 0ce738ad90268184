// What the desktop knows the program by: the start-up code gives the application the
// program's icon in every size the icon theme gets, the window shows that icon, and the
// desktop file name matches the desktop entry that `cmake --install` puts in place.
#include "window/desktop/ApplicationIdentity.h"
#include "window/ClientMain.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QSettings>
#include <QTest>

class TestIdentity : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QApplication::windowIcon().isNull());
        identity::applyApplicationIdentity();
    }

    void applicationIconHasEachSize_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
            QTest::addRow("%dx%d", size, size) << size;
    }

    void applicationIconHasEachSize()
    {
        QFETCH(int, size);
        const QIcon icon = QApplication::windowIcon();
        QVERIFY(icon.availableSizes().contains(QSize(size, size)));
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        // The picture is ours: its prompt is the only green, and the corners stay clear.
        bool green = false;
        for (int y = 0; y < size && !green; ++y)
            for (int x = 0; x < size && !green; ++x) {
                const QColor c = image.pixelColor(x, y);
                green = c.alpha() > 200 && c.green() > 150 && c.red() < 140 && c.blue() < 140;
            }
        QVERIFY2(green, "no prompt-green pixel in the icon");
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }

    void windowShowsTheApplicationIcon()
    {
        TFormMain form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(!form.windowIcon().isNull());
        QCOMPARE(form.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    }

    void desktopFileNameIsTheInstalledEntry()
    {
        const QString id = identity::applicationId();
        QCOMPARE(QGuiApplication::desktopFileName(), id);
        const QString path = QStringLiteral(POP3CLIENT_DATA_DIR "/") + id + QStringLiteral(".desktop");
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QSettings entry(path, QSettings::IniFormat);
        entry.beginGroup(QStringLiteral("Desktop Entry"));
        QCOMPARE(entry.value(QStringLiteral("Icon")).toString(), id);
        QCOMPARE(entry.value(QStringLiteral("Exec")).toString(), QStringLiteral("pop3client"));
    }
};

QTEST_MAIN(TestIdentity)
#include "tst_identity.moc"

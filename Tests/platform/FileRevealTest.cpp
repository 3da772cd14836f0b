/*
 * Checks how FileReveal shows files: through a fake file-manager service on the bus when one
 * answers, and otherwise by opening the folder that holds the first file through the replaceable
 * FileReveal::openFolder hook. init points that hook at m_opened so each test can see which
 * folders were opened, and cleanup sets it to a function that does nothing, so later tests open
 * nothing. Each test starts its own fake service, or none, to choose which of the two routes is
 * taken.
 */
#include "TestMain.h"

#include "fakes/FakeFileManager1.h"
#include "platform/FileReveal.h"

#include <QSignalSpy>

class FileRevealTest final : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_opened.clear();
        FileReveal::openFolder = [this](const QUrl &folder) { m_opened.append(folder); };
    }

    void cleanup()
    {
        FileReveal::openFolder = [](const QUrl &) {};
    }

    void showsTheFileInTheFileManager()
    {
        FakeFileManager1 manager;
        QVERIFY(manager.start());
        QSignalSpy called(&manager, &FakeBusService::called);
        const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/会议 记录/2026-01-05 10.00.00 文稿.txt"));
        FileReveal::revealFiles({file});
        QVERIFY(called.wait(10000));
        QCOMPARE(manager.shown.size(), 1);
        // The service gets the file's percent-encoded URL, not its plain path, so the folder name
        // with spaces and non-ASCII letters arrives encoded, as the next line checks.
        QCOMPARE(manager.shown.first().uris, QStringList{QString::fromUtf8(file.toEncoded())});
        QVERIFY(manager.shown.first().uris.first().startsWith(QLatin1String("file:///tmp/%E4%BC%9A")));
        QCOMPARE(manager.shown.first().startupId, QString());
        // A success opens nothing else; a marker call proves the reply has been handled.
        manager.answer = FakeBusService::Answer::withError;
        // With the service now answering with errors, this marker reveal falls back to its folder;
        // when that single folder shows up in m_opened, the earlier successful reply has been
        // handled without opening anything.
        FileReveal::revealFiles({QUrl::fromLocalFile(QStringLiteral("/tmp/marker/x.txt"))});
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 10000);
        QCOMPARE(m_opened.first(), QUrl::fromLocalFile(QStringLiteral("/tmp/marker")));
    }

    void opensTheFolderWithoutAFileManager()
    {
        FileReveal::revealFiles({QUrl::fromLocalFile(QStringLiteral("/home/user/文档/泰萨利字幕/a.txt"))});
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 10000);
        QCOMPARE(m_opened.first(), QUrl::fromLocalFile(QStringLiteral("/home/user/文档/泰萨利字幕")));
    }

    void opensTheFirstFoldersWhenTheFileManagerHangs()
    {
        FakeFileManager1 manager;
        QVERIFY(manager.start());
        manager.answer = FakeBusService::Answer::never;
        FileReveal::revealFiles({QUrl::fromLocalFile(QStringLiteral("/tmp/一/a.srt")),
                                 QUrl::fromLocalFile(QStringLiteral("/tmp/二/b.txt"))},
                                300);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 10000);
        QCOMPARE(m_opened.first(), QUrl::fromLocalFile(QStringLiteral("/tmp/一")));
    }

    void nothingToReveal()
    {
        FakeFileManager1 manager;
        QVERIFY(manager.start());
        QSignalSpy called(&manager, &FakeBusService::called);
        // An empty list sends no call to the service and opens no folder.
        FileReveal::revealFiles({});
        // A later call proves the empty one sent nothing.
        FileReveal::revealFiles({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
        QVERIFY(called.wait(10000));
        QCOMPARE(manager.shown.size(), 1);
        QVERIFY(m_opened.isEmpty());
    }

private:
    QList<QUrl> m_opened;
};

DODEDAROV_TEST(FileRevealTest)
#include "FileRevealTest.moc"

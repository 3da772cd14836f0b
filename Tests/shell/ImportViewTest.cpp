/*
 * Drives ImportView on the offscreen platform, mostly over a MediaImporter whose transcription
 * endpoint is a loopback port where nothing listens. init() gives each test a fresh importer and a
 * shown view. TMPDIR points into a temporary folder, so cleanup can wait until the importer's work
 * folders are gone, and file URLs opened through QDesktopServices land in OpenedUrls. Tests push a
 * stage, file name, written files and summary through apply(), send real drag events, answer the
 * file dialog from a timer or run a file manager bus service. The layout tests change the
 * application font and check that every shown part fits inside its parent.
 */
#include "TestMain.h"

#include "fakes/FakeFileManager1.h"
#include "platform/FileReveal.h"
#include "shell/import/ImportDropZone.h"
#include "shell/import/ImportView.h"
#include "shell/import/ImportWindowController.h"
#include "display/FloatingWindow.h"
#include "records/MediaImporter.h"
#include "platform/Keychain.h"
#include "fakes/ShownWindows.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <memory>

namespace {

using Stage = MediaImporter::Stage;
using Kind = MediaImporter::Stage::Kind;

// Texts the view must show: the free page's headline, and the failure the importer reports when no
// ElevenLabs key is stored.
const QString dropHere = QStringLiteral("把音频或视频文件拖到这里");
const QString noKey = QStringLiteral(
    "导入音视频生成字幕目前要用 ElevenLabs 转写：请在设置的“API 密钥”里填 ElevenLabs 的密钥。");

// Local file URLs in the order given; states() takes a prefix of this list with first(outputs).
QList<QUrl> files(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

// Receives what QDesktopServices::openUrl would hand to the desktop.
class OpenedUrls final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Registered in initTestCase as the handler for the file scheme, so each openUrl call is
    // recorded here in order.
    void open(const QUrl &url) { urls.append(url); }
};

}

// The import window's page on the offscreen platform: its states drawn from the importer's
// values, drops as real drag events, the file dialog, and the reveal and open buttons.
class ImportViewTest final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_tmp; // TMPDIR of the importer
    // The TMPDIR in force before the test case, put back in cleanupTestCase.
    QByteArray m_savedTmp;
    // Recreated by init() for every test. cleanup destroys the view before the importer, since the
    // view holds the importer by reference.
    std::unique_ptr<MediaImporter> m_importer;
    std::unique_ptr<ImportView> m_view;
    OpenedUrls m_opened;

    // Every shown part lies inside its parent, and wrapped text has the height it needs.
    static void allInside(QWidget *widget, const QString &path)
    {
        // Depth first, building a path of object names for failure messages. Hidden children and
        // separate windows are skipped.
        for (QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!child->isVisible() || child->isWindow())
                continue;
            const QString name = path + u'/' + child->objectName();
            QVERIFY2(widget->rect().contains(child->geometry()),
                     qPrintable(name + u" at "_qs + QString::number(child->geometry().bottom())
                                + u" in "_qs + QString::number(widget->height())));
            // heightForWidth gives the height the text needs at the label's current width; any
            // less and lines are cut off.
            if (auto *label = qobject_cast<QLabel *>(child); label && label->wordWrap())
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(name));
            allInside(child, name);
            // QVERIFY2 returns only from the call it fails in, so this stops the walk at the first
            // failure.
            if (QTest::currentTestFailed())
                return;
        }
    }

    template <typename T = QLabel>
    T *part(const QString &name, const QWidget *in = nullptr) const
    {
        // Looks under the given widget, or the fixture's view by default. The type defaults to
        // QLabel because most checked parts are labels, and a missing name stops the run with
        // qFatal.
        T *found = (in ? in : m_view.get())->findChild<T *>(name);
        if (!found)
            qFatal("no part %s", qPrintable(name));
        return found;
    }

    // isVisible, so true only when the part and every ancestor are shown; init() shows the view.
    bool shown(const QString &name) const { return part<QWidget>(name)->isVisible(); }

    QStringList workFolders() const
    {
        // Folders in the temporary TMPDIR whose names start with the importer's work prefix;
        // cleanup waits until there are none.
        return QDir(m_tmp.path()).entryList({MediaImporter::workPrefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // A drag over the zone, then a drop there; whether the drop was taken.
    bool dropOn(ImportDropZone *zone, QMimeData *data)
    {
        // The events go straight to the zone at its centre. As with a real drag, the enter must be
        // accepted or no drop follows.
        const QPoint centre = zone->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &drop);
        // Taken only if the zone accepted the drop and kept the copy action.
        return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
    }

    bool dropUrls(const QList<QUrl> &urls)
    {
        // The mime data lives on the stack; the events only borrow it during the synchronous
        // sendEvent calls.
        QMimeData data;
        data.setUrls(urls);
        return dropOn(m_view->dropZone(), &data);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Saved before the change, so cleanupTestCase can restore it. The importer makes its work
        // folders under the new path, which workFolders() lists.
        m_savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        // For the whole test case, file URLs go to m_opened instead of the desktop.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open");
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        qputenv("TMPDIR", m_savedTmp);
        // Leaves the key store empty for whatever runs next.
        Keychain::set(QString(), Keychain::elevenLabsAccount);
    }

    void init()
    {
        // Each test starts without an ElevenLabs key. The check proves the clear took effect,
        // because several tests rely on a start without a key failing at once.
        Keychain::set(QString(), Keychain::elevenLabsAccount);
        QVERIFY(Keychain::get(Keychain::elevenLabsAccount).value_or(QString()).isEmpty());
        m_opened.urls.clear();
        // As the application wires it: the folder opens through the desktop.
        FileReveal::openFolder = [](const QUrl &folder) { QDesktopServices::openUrl(folder); };
        // Nothing listens there: a job that got as far as its upload would fail at once.
        Endpoints nowhere;
        nowhere.elevenLabs = QUrl(QStringLiteral("http://127.0.0.1:1"));
        // A default meeting. The importer comes first, because the view takes it by reference.
        m_importer = std::make_unique<MediaImporter>(MediaImporter::Meeting{}, nowhere);
        m_view = std::make_unique<ImportView>(*m_importer);
        // 480 by 320 is the size longHeadlineIsCutToOneLine and fitsAtInterfaceFontSizes treat as
        // the page's minimum.
        m_view->resize(480, 320);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }

    void cleanup()
    {
        // The view goes first, then the importer, then the reveal hook is reset to do nothing.
        // QTRY_VERIFY waits up to its default time-out for the work folders to be removed, so no
        // test leaves files in the shared TMPDIR.
        m_view.reset();
        m_importer.reset();
        FileReveal::openFolder = [](const QUrl &) {};
        QTRY_VERIFY(workFolders().isEmpty());
    }

    void states_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("outputs");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("progress"); // empty: no progress row
        QTest::addColumn<QString>("failure");  // empty: no failure line
        QTest::addColumn<QStringList>("buttons"); // the finished block's buttons; empty: no block

        const QString busy = QStringLiteral("正在处理：会议.mp4");
        const QString reveal = QStringLiteral("在文件管理器中显示");
        // Only the busy kinds show a progress row. Finished always shows the reveal button, plus
        // one open button per written file: subtitles, then transcript.
        QTest::newRow("idle") << int(Kind::idle) << 0 << dropHere << QString() << QString() << QStringList();
        QTest::newRow("extracting") << int(Kind::extracting) << 0 << busy << QStringLiteral("正在提取声音…")
                                    << QString() << QStringList();
        QTest::newRow("transcribing") << int(Kind::transcribing) << 0 << busy
                                      << QStringLiteral("正在上传并转写（长视频要几分钟）…") << QString()
                                      << QStringList();
        QTest::newRow("translating 3 of 7") << int(Kind::translating) << 0 << busy
                                            << QStringLiteral("正在翻译 3/7 批…") << QString() << QStringList();
        QTest::newRow("finished, no output") << int(Kind::finished) << 0 << dropHere << QString() << QString()
                                             << QStringList{reveal};
        QTest::newRow("finished, subtitles only") << int(Kind::finished) << 1 << dropHere << QString() << QString()
                                                  << QStringList{reveal, QStringLiteral("打开字幕")};
        QTest::newRow("finished, both files")
            << int(Kind::finished) << 2 << dropHere << QString() << QString()
            << QStringList{reveal, QStringLiteral("打开字幕"), QStringLiteral("打开文稿")};
        QTest::newRow("failed") << int(Kind::failed) << 0 << dropHere << QString()
                                << QStringLiteral("⚠︎ 读不了这个文件。") << QStringList();
    }

    void states()
    {
        QFETCH(int, kind);
        QFETCH(int, outputs);
        QFETCH(QString, headline);
        QFETCH(QString, progress);
        QFETCH(QString, failure);
        QFETCH(QStringList, buttons);

        // The stage is built from the kind alone unless it carries data: translating gets batch 3
        // of 7 and failed gets its message.
        Stage stage;
        stage.kind = Kind(kind);
        if (stage.kind == Kind::translating)
            stage = Stage::translating(3, 7);
        if (stage.kind == Kind::failed)
            stage = Stage::failed(QStringLiteral("读不了这个文件。"));
        // first(outputs) takes 0, 1 or 2 of the two paths, matching the open buttons the row
        // expects.
        const QList<QUrl> written = files({QStringLiteral("/tmp/会议.双语.srt"), QStringLiteral("/tmp/会议 文稿.txt")})
                                        .first(outputs);
        const QString summary = QStringLiteral("共 85 条字幕，时长 00:05:12。");
        // The view's input in order: stage, file name, written files, summary.
        m_view->apply({stage, QStringLiteral("会议.mp4"), written, summary});

        QCOMPARE(m_view->headline(), headline);
        QCOMPARE(part(u"headline"_qs)->text(), headline);
        // The file button is there exactly when a new file can be taken.
        QCOMPARE(shown(u"pick"_qs), !stage.isRunning());
        QCOMPARE(shown(u"progress"_qs), !progress.isEmpty());
        if (!progress.isEmpty()) {
            QCOMPARE(part(u"progressText"_qs)->text(), progress);
            QVERIFY(shown(u"cancel"_qs));
        }
        QCOMPARE(shown(u"failure"_qs), !failure.isEmpty());
        if (!failure.isEmpty()) {
            QCOMPARE(part(u"failure"_qs)->text(), failure);
            // Failure text is drawn in orange and wraps.
            QCOMPARE(part(u"failure"_qs)->palette().color(QPalette::WindowText), QColor(255, 149, 0));
            QVERIFY(part(u"failure"_qs)->wordWrap());
        }
        QCOMPARE(shown(u"finished"_qs), !buttons.isEmpty());
        if (!buttons.isEmpty()) {
            QCOMPARE(part(u"finishedTitle"_qs)->text(), QStringLiteral("完成：会议.mp4"));
            QCOMPARE(part(u"summary"_qs)->text(), summary);
            QStringList visible;
            // Every button in the finished block, in child order; only the visible ones are
            // listed, and they must equal the row's list.
            for (QPushButton *button : part<QWidget>(u"finished"_qs)->findChildren<QPushButton *>()) {
                if (button->isVisible())
                    visible.append(button->text());
            }
            QCOMPARE(visible, buttons);
        }
        // The explanation is the same in every state.
        QCOMPARE(part(u"explanation"_qs)->text(), ImportView::explanation);
    }

    // The page follows a real importer: a start without a recognition key fails in orange; with
    // one, the busy page refuses drops until "取消" brings back the free page.
    void followsTheImporter()
    {
        QTemporaryDir sources;
        // The file has an audio name but text content. Without a key the importer fails on the
        // drop; with a key the stage right after the drop is extracting.
        const QString path = sources.filePath(QStringLiteral("周会 录音.mp3"));
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not sound at all");
        text.close();

        QVERIFY(dropUrls(files({path})));
        QCOMPARE(m_importer->stage(), Stage::failed(noKey));
        QVERIFY(shown(u"failure"_qs));
        // The failure line puts a warning sign in front of the importer's message.
        QCOMPARE(part(u"failure"_qs)->text(), QStringLiteral("⚠︎ ") + noKey);
        QVERIFY(!shown(u"cancel"_qs));

        // After a failure a new drop starts at once.
        QVERIFY(Keychain::set(QStringLiteral("test-elevenlabs-key"), Keychain::elevenLabsAccount));
        QVERIFY(dropUrls(files({path})));
        QCOMPARE(m_importer->stage(), Stage::extracting());
        QCOMPARE(m_view->headline(), QStringLiteral("正在处理：周会 录音.mp3"));
        QVERIFY(!shown(u"pick"_qs));
        QVERIFY(!shown(u"failure"_qs));
        QCOMPARE(part(u"progressText"_qs)->text(), QStringLiteral("正在提取声音…"));

        // Reopening the window shows the job where it stands.
        {
            // A second view over the same importer reads the current stage when it is built, with
            // no apply() call.
            ImportView again(*m_importer);
            QCOMPARE(again.headline(), QStringLiteral("正在处理：周会 录音.mp3"));
        }

        // A drop while busy is refused and leaves the job alone.
        QVERIFY(!dropUrls(files({sources.filePath(QStringLiteral("another.mp4"))})));
        QCOMPARE(m_importer->fileName(), QStringLiteral("周会 录音.mp3"));

        // Cancel returns the importer to idle and the page to its free state.
        part<QPushButton>(u"cancel"_qs)->click();
        QCOMPARE(m_importer->stage(), Stage::idle());
        QCOMPARE(m_view->headline(), dropHere);
        QVERIFY(shown(u"pick"_qs));
        QVERIFY(!shown(u"progress"_qs));
        QVERIFY(!shown(u"failure"_qs));
        QVERIFY(!shown(u"finished"_qs));
    }

    void dropTarget_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QUrl>("expected"); // empty: refused

        const QUrl web(QStringLiteral("https://example.com/talk.mp4"));
        const QUrl file = QUrl::fromLocalFile(QStringLiteral("/home/user/talk.mp4"));
        const QUrl second = QUrl::fromLocalFile(QStringLiteral("/home/user/second.wav"));
        const QUrl chinese = QUrl::fromLocalFile(QStringLiteral("/home/user/文档/周会 录音 (1).m4a"));
        const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/home/user/音乐/"));
        const QUrl bare = QUrl::fromLocalFile(QStringLiteral("/home/user/recording"));

        // dropTarget takes the first local file URL and skips links. A busy state refuses any
        // list, and folders and names without an extension are still passed on.
        QTest::newRow("a web link, then a file") << QList<QUrl>{web, file} << false << file;
        QTest::newRow("several files") << QList<QUrl>{file, second} << false << file;
        QTest::newRow("links only") << QList<QUrl>{web, QUrl(QStringLiteral("mailto:a@example.com"))} << false
                                    << QUrl();
        QTest::newRow("empty") << QList<QUrl>{} << false << QUrl();
        QTest::newRow("busy") << QList<QUrl>{file} << true << QUrl();
        QTest::newRow("busy with a link first") << QList<QUrl>{web, file} << true << QUrl();
        QTest::newRow("a folder") << QList<QUrl>{folder} << false << folder;
        QTest::newRow("Chinese and blanks") << QList<QUrl>{chinese} << false << chinese;
        QTest::newRow("no extension") << QList<QUrl>{bare} << false << bare;
    }

    void dropTarget()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, busy);
        QFETCH(QUrl, expected);
        // value_or turns a refusal into an empty URL, which is what the expected column uses for a
        // refused drop.
        QCOMPARE(ImportView::dropTarget(urls, busy).value_or(QUrl()), expected);
    }

    void dragEvents()
    {
        ImportDropZone *zone = m_view->dropZone();
        const QPoint centre = zone->rect().center();

        // Text alone is no drop for the zone.
        QMimeData text;
        text.setText(QStringLiteral("/home/user/talk.mp4"));
        QDragEnterEvent textEnter(centre, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &textEnter);
        QVERIFY(!textEnter.isAccepted());
        QVERIFY(!zone->targeted());

        QMimeData urls;
        // A web link is accepted on enter, because URLs are present, even though dropping it is
        // refused below.
        urls.setUrls({QUrl(QStringLiteral("https://example.com/a.mp4"))});
        QDragEnterEvent enter(centre, Qt::CopyAction, &urls, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(zone->targeted());
        // Leaving clears the targeted state.
        QDragLeaveEvent leave;
        QApplication::sendEvent(zone, &leave);
        QVERIFY(!zone->targeted());

        // A drop of links only is refused and starts nothing.
        QVERIFY(!dropOn(zone, &urls));
        // The refused drop clears the targeted state as well.
        QVERIFY(!zone->targeted());
        QCOMPARE(m_importer->stage(), Stage::idle());

        // A link and a file: the file is taken (and, with no key stored, fails at once).
        QMimeData mixed;
        mixed.setUrls({QUrl(QStringLiteral("https://example.com/a.mp4")),
                       QUrl::fromLocalFile(QStringLiteral("/home/user/文档/b.mkv"))});
        // Only the file is taken, and the drop ends the highlight.
        QVERIFY(dropOn(zone, &mixed));
        QVERIFY(!zone->targeted());
        QCOMPARE(m_importer->stage(), Stage::failed(noKey));
    }

    void fileDialog()
    {
        // fileDialog() returns a dialog that is not yet shown, and the caller deletes it.
        QFileDialog *dialog = m_view->fileDialog();
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("生成字幕"));
        QCOMPARE(dialog->nameFilters().size(), 1);
        const QString filter = dialog->nameFilters().first();
        const QString label = QStringLiteral("音频和视频文件 (");
        QVERIFY(filter.startsWith(label));
        QVERIFY(filter.endsWith(u')'));
        // Strips the label and the closing parenthesis, then splits the patterns at spaces; the
        // result must also equal mediaPatterns() exactly.
        const QStringList patterns = filter.mid(label.size()).chopped(1).split(u' ');
        for (const char *wanted : {"*.mp3", "*.m4a", "*.mp4", "*.mkv", "*.wav"})
            QVERIFY2(patterns.contains(QLatin1String(wanted)), wanted);
        QVERIFY(!patterns.contains(u"*.txt"_qs));
        QCOMPARE(patterns, ImportView::mediaPatterns());
        QVERIFY(!dialog->isVisible());
        delete dialog;
    }

    // The dialog opens where media files are, not in the folder the desktop started the app
    // in: the folder of the last file chosen, else the videos folder, else the documents folder.
    void fileDialogOpensWhereFilesAre()
    {
        // These standard locations may not exist on the test machine. Each missing one is made
        // only when needed and removed again by the scope guard.
        const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QStringList made;
        const auto removeMade = qScopeGuard([&] {
            for (const QString &folder : made)
                QDir(folder).removeRecursively();
        });
        // Makes a dialog, reads the folder it starts in, and deletes it again.
        const auto startsIn = [&] {
            const std::unique_ptr<QFileDialog> dialog(m_view->fileDialog());
            return dialog->directory().absolutePath();
        };
        // With neither folder present, the dialog starts in the home folder.
        if (!QFileInfo(documents).isDir() && !QFileInfo(videos).isDir())
            QCOMPARE(startsIn(), QDir::homePath());
        // Without a videos folder, documents is used. The videos folder is then made, so the next
        // check sees it preferred over documents.
        if (!QFileInfo(videos).isDir()) {
            if (!QFileInfo(documents).isDir()) {
                QVERIFY(QDir().mkpath(documents));
                made << documents;
            }
            QCOMPARE(startsIn(), documents);
            QVERIFY(QDir().mkpath(videos));
            made << videos;
        }
        QCOMPARE(startsIn(), videos);

        // The user picks a file in another folder: the next dialog starts there.
        QTemporaryDir elsewhere;
        const QString chosen = elsewhere.filePath(u"季度会议.mp4"_qs);
        QFile file(chosen);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        bool answered = false;
        // A zero-delay timer fires inside the modal loop that the click starts. It finds the
        // dialog as the active modal widget, checks its folder, picks the file and accepts it.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            QCOMPARE(dialog->directory().absolutePath(), videos);
            dialog->selectFile(chosen);
            // The dialog's own accept (protected in QFileDialog), as its open button calls it.
            static_cast<QDialog *>(dialog)->accept();
            answered = true;
        });
        part<QPushButton>(u"pick"_qs)->click();
        // click() returns only after the dialog has closed, and answered shows that the timer
        // found it.
        QVERIFY(answered);
        QCOMPARE(startsIn(), elsewhere.path());
        // The pick starts an import of the empty file; the test waits until it stops running, so
        // it does not reach cleanup still going.
        QTRY_VERIFY(!m_importer->stage().isRunning());
    }

    void revealsBothFilesInOneCall()
    {
        // A file manager service runs on the bus for this test; called fires for each call it
        // receives.
        FakeFileManager1 manager;
        QVERIFY(manager.start());
        QSignalSpy called(&manager, &FakeBusService::called);
        const QList<QUrl> written = files({QStringLiteral("/tmp/导入/周会 录音.双语.srt"),
                                           QStringLiteral("/tmp/导入/周会 录音 文稿.txt")});
        m_view->apply({Stage::finished(), QStringLiteral("周会 录音.mp3"), written, QStringLiteral("共 2 条字幕。")});
        part<QPushButton>(u"reveal"_qs)->click();
        QVERIFY(called.wait(10000));
        // Both files go to the service in a single call, as URIs in the written order, with no
        // startup id.
        QCOMPARE(manager.shown.size(), 1);
        QCOMPARE(manager.shown.first().uris,
                 (QStringList{QStringLiteral("file:///tmp/%E5%AF%BC%E5%85%A5/%E5%91%A8%E4%BC%9A%20%E5%BD%95%E9%9F%B3"
                                             ".%E5%8F%8C%E8%AF%AD.srt"),
                              QStringLiteral("file:///tmp/%E5%AF%BC%E5%85%A5/%E5%91%A8%E4%BC%9A%20%E5%BD%95%E9%9F%B3"
                                             "%20%E6%96%87%E7%A8%BF.txt")}));
        QCOMPARE(manager.shown.first().startupId, QString());
        // A success opens nothing else: a failing call after it proves its reply was handled.
        manager.answer = FakeBusService::Answer::withError;
        m_view->apply({Stage::finished(), QStringLiteral("b.mp3"), files({QStringLiteral("/tmp/标记/b.双语.srt")}),
                       QString()});
        part<QPushButton>(u"reveal"_qs)->click();
        // Exactly one open: the folder of the single file from the failing call. The earlier
        // success added none.
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.urls.size(), 1, 10000);
        QCOMPARE(m_opened.urls.first(), QUrl::fromLocalFile(QStringLiteral("/tmp/标记")));
    }

    void revealOpensTheFolderWithoutAFileManager()
    {
        // No service runs here. The reveal opens the folder of the first written file, even though
        // the second lies in another folder.
        const QList<QUrl> written = files({QStringLiteral("/tmp/导入/a.双语.srt"), QStringLiteral("/tmp/别处/a 文稿.txt")});
        m_view->apply({Stage::finished(), QStringLiteral("a.mp3"), written, QString()});
        part<QPushButton>(u"reveal"_qs)->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.urls.size(), 1, 10000);
        QCOMPARE(m_opened.urls.first(), QUrl::fromLocalFile(QStringLiteral("/tmp/导入")));
    }

    void opensEachFile()
    {
        const QList<QUrl> written = files({QStringLiteral("/tmp/导入/a.双语.srt"), QStringLiteral("/tmp/导入/a 文稿.txt")});
        m_view->apply({Stage::finished(), QStringLiteral("a.mp3"), written, QString()});
        // Each open button opens its own file through the file URL handler, subtitles first, then
        // transcript.
        part<QPushButton>(u"openSubtitles"_qs)->click();
        part<QPushButton>(u"openTranscript"_qs)->click();
        QCOMPARE(m_opened.urls, written);
    }

    void importerTextIsPlain_data()
    {
        // Markup, entities and a Markdown link, all of which must be shown exactly as typed.
        QTest::addColumn<QString>("text");
        QTest::newRow("bold") << QStringLiteral("<b>x</b>.mp4");
        QTest::newRow("script") << QStringLiteral("<script>alert(1)</script>");
        QTest::newRow("image") << QStringLiteral("<img src=x onerror=alert(1)>");
        QTest::newRow("file link") << QStringLiteral("<a href=\"file:///etc/passwd\">x</a>");
        QTest::newRow("entity") << QStringLiteral("&amp; &lt;");
        QTest::newRow("table") << QStringLiteral("<table><tr><td>x</td></tr></table>");
        QTest::newRow("markdown link") << QStringLiteral("[x](javascript:alert(1))");
    }

    void importerTextIsPlain()
    {
        QFETCH(QString, text);
        // A label passes if its format is PlainText and its text comes back unchanged from a
        // plain-text document.
        const auto check = [](QLabel *label, const QString &expected) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->text(), expected);
            // As the label lays it out: the characters as typed, no image, table or anchor.
            QTextDocument document;
            document.setPlainText(label->text());
            QCOMPARE(document.toPlainText(), expected);
        };
        // The text is used as the file name, the failure message and the summary, covering each
        // label the importer's words reach.
        m_view->apply({Stage::extracting(), text, {}, QString()});
        QCOMPARE(m_view->headline(), QStringLiteral("正在处理：") + text);
        check(part(u"headline"_qs), QStringLiteral("正在处理：") + text);

        m_view->apply({Stage::failed(text), text, {}, QString()});
        check(part(u"failure"_qs), QStringLiteral("⚠︎ ") + text);

        m_view->apply({Stage::finished(), text, files({QStringLiteral("/tmp/a.srt")}), text});
        check(part(u"finishedTitle"_qs), QStringLiteral("完成：") + text);
        check(part(u"summary"_qs), text);

        // Every label with text on the page, not only the four above, must use plain text.
        for (QLabel *label : m_view->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
        }
    }

    // The finished page at common interface font sizes, in the window's fitting size: every
    // part lies inside its parent, the parts of the column do not overlap, and wrapped text
    // has the height it needs.
    void fitsAtInterfaceFontSizes_data()
    {
        QTest::addColumn<double>("points");
        QTest::newRow("9 pt") << 9.0;
        QTest::newRow("11 pt") << 11.0;
        QTest::newRow("13 pt") << 13.0;
    }

    void fitsAtInterfaceFontSizes()
    {
        QFETCH(double, points);
        const QFont saved = QApplication::font();
        // The scope guard restores the font even when a check fails, so later tests do not run at
        // this size.
        const auto restore = qScopeGuard([&] { QApplication::setFont(saved); });
        QFont font = saved;
        font.setPointSizeF(points);
        QApplication::setFont(font);

        ImportView view(*m_importer);
        Stage finishedStage;
        finishedStage.kind = Kind::finished;
        const QList<QUrl> written = files({QStringLiteral("/tmp/会议.双语.srt"), QStringLiteral("/tmp/会议 文稿.txt")});
        // A long file name and a two-sentence summary force wrapping in the finished block.
        view.apply({finishedStage, QStringLiteral("2024 年度 季度 总结 会议 录像.mp4"), written,
                    QStringLiteral("共 312 条字幕，时长 00:48:05；翻译用了 41 批，其中 2 批重试后完成。"
                                   "术语表里的 17 个词都用上了。")});
        // fittingSize must be at least the 480 by 320 used for init()'s view.
        const QSize size = view.fittingSize();
        QVERIFY(size.width() >= 480 && size.height() >= 320);
        view.resize(size);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        allInside(&view, QString());
        if (QTest::currentTestFailed())
            return;
        const QRect zone = view.dropZone()->geometry();
        const QRect finished = part<QWidget>(u"finished"_qs, &view)->geometry();
        const QRect about = part(u"explanation"_qs, &view)->geometry();
        // Besides fitting inside the view, the drop zone, the finished block and the explanation
        // must not overlap.
        QVERIFY(!zone.intersects(finished));
        QVERIFY(!finished.intersects(about));
    }

    // The window as the menu opens it, at a large interface font: of fixed size (the window
    // manager offers no resizing) and large enough for everything the page shows, before a
    // job and once one has finished.
    void windowFitsItsPage()
    {
        const QFont saved = QApplication::font();
        const auto restore = qScopeGuard([&] { QApplication::setFont(saved); });
        QFont font = saved;
        font.setPointSizeF(13);
        QApplication::setFont(font);

        ImportWindowController::shared().show();
        FloatingWindow *window = ShownWindows::window<ImportView>();
        // The controller's shared window outlives the test; the guard hides it on return so later
        // tests do not see it.
        const auto hide = qScopeGuard([window] { window->hide(); });
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *view = window->findChild<ImportView *>();
        QVERIFY(view);
        // Equal minimum and maximum sizes make the window fixed.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        allInside(window, QString());
        if (QTest::currentTestFailed())
            return;

        // As the importer reports a finished job.
        Stage finishedStage;
        finishedStage.kind = Kind::finished;
        view->apply({finishedStage, QStringLiteral("2024 年度 季度 总结 会议 录像.mp4"),
                     files({QStringLiteral("/tmp/会议.双语.srt"), QStringLiteral("/tmp/会议 文稿.txt")}),
                     QStringLiteral("共 312 条字幕，时长 00:48:05；翻译用了 41 批，其中 2 批重试后完成。"
                                    "术语表里的 17 个词都用上了。")});
        // Still fixed after the finished state; the wait and the extra event turn let the larger
        // page lay out before the window is checked again.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QTRY_VERIFY(part<QWidget>(u"finished"_qs, view)->isVisible());
        QCoreApplication::processEvents();
        allInside(window, QString());
        // Back to an empty stage, so the shared window shows the free page when it is next opened.
        view->apply({Stage{}, QString(), {}, QString()});
    }

    void longHeadlineIsCutToOneLine()
    {
        // Twenty repetitions make a name far wider than the 480-pixel view.
        const QString name = QStringLiteral("很长的文件名").repeated(20) + QStringLiteral(".mp4");
        m_view->apply({Stage::transcribing(), name, {}, QString()});
        QLabel *headline = part(u"headline"_qs);
        QCOMPARE(m_view->headline(), QStringLiteral("正在处理：") + name);
        // headline() keeps the full text, while the label holds an elided copy that keeps the
        // prefix, ends in an ellipsis and fits on one line.
        QVERIFY(headline->text().endsWith(u'…'));
        QVERIFY(headline->text().startsWith(QStringLiteral("正在处理：")));
        QVERIFY(headline->fontMetrics().horizontalAdvance(headline->text()) <= headline->contentsRect().width());
        QVERIFY(!headline->wordWrap());
        // The long name does not widen the view beyond init()'s 480.
        QVERIFY(m_view->width() <= 480);
        // The symbol image next to the headline is still drawn.
        QVERIFY(!part(u"symbol"_qs)->pixmap().isNull());
    }
};

DODEDAROV_TEST(ImportViewTest)
#include "ImportViewTest.moc"

/*
 * Checks TranscriptWriter through Qt Test, starting with its pure layout functions. body,
 * interleave and text are compared against literal expected strings. File naming in begin is
 * tested, including suffixes for names already taken. Saves are covered whether queued or
 * synchronous: waiting saves fold into the newest one, and a file-size limit makes writes fail.
 * The proofread copies, sidecar files and the diagnostics folder are checked as well. The helpers
 * build entries, and QueueGate holds the writer's queue so that saves pile up behind it. Each test
 * gets a fresh temporary directory whose records folder does not exist yet.
 */
#include "TestMain.h"

#include "fakes/FileSizeLimit.h"
#include "records/TranscriptWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <future>
#include <mutex>
#include <thread>

using Entry = TranscriptWriter::Entry;
using Entries = QList<Entry>;

namespace {

// A fixed date makes names and headers predictable: at(9, 15, 2) gives the file name "2026-01-05
// 09.15.02.txt" and the start time in kHeader. The time is local, since no zone is given.
QDateTime at(int h, int m, int s)
{
    return QDateTime(QDate(2026, 1, 5), QTime(h, m, s));
}

// The optional chinese keeps "absent" apart from "empty"; the body tests show that both put the
// English on the clock line.
Entry caption(const QDateTime &time, std::optional<QString> chinese, const QString &english)
{
    Entry e;
    e.time = time;
    e.chinese = std::move(chinese);
    e.english = english;
    return e;
}

// Only time and block are set; body prints the block text in place of every caption field.
Entry block(const QDateTime &time, const QString &text)
{
    Entry e;
    e.time = time;
    e.block = text;
    return e;
}

// The proofread copy of `entries`, waited for: the path it was written to, or nothing.
std::optional<QString> copied(TranscriptWriter &writer, const QString &of, const QList<Entry> &entries,
                              const QString &note)
{
    // saveCopy answers through a completion, which may run on the writer's queue, so get() blocks
    // here until it has run. That is why done can be captured by reference. The maker copies the
    // entries because it may be called after this line.
    std::promise<std::optional<QString>> done;
    writer.saveCopy(of, [entries] { return entries; }, QStringLiteral("校对版"), note,
                    [&done](const std::optional<QString> &path) { done.set_value(path); });
    return done.get_future().get();
}

// Holds the writer's queue inside one piece of work until open(): what is saved meanwhile waits.
struct QueueGate {
    // Opened once by open(), after which every holder returns.
    std::promise<void> gate;
    // Shared so that each holder keeps a copy it can wait on independently of this struct.
    std::shared_future<void> opened = gate.get_future().share();
    // Set once the held work has started, so tests poll it with QTRY_VERIFY before queuing the
    // saves meant to wait.
    std::atomic<bool> holding = false;

    // The work that holds the queue, as a save's completion. The work keeps its own copy of
    // the future, so the gate may go before the writer's queue has let go of it.
    std::function<void(bool)> holder()
    {
        // The bool is the save's outcome, which is ignored; the work only marks itself as running
        // and then blocks the queue thread.
        return [opened = opened, holding = &holding](bool) {
            *holding = true;
            opened.wait();
        };
    }
    // set_value may be called only once, since a second call throws std::future_error; each test
    // opens its gate exactly once.
    void open() { gate.set_value(); }
};

// A file that cannot be opened reads as empty bytes, so a missing record compares equal to an
// empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString readText(const QString &path)
{
    return QString::fromUtf8(readAll(path));
}

// QVERIFY inside this void helper returns only from the helper, not from the calling test, when
// the open fails.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The header of a meeting begun at at(9, 15, 2) is a title line, a start-time line and a blank
// line; the body follows it directly.
const QString kHeader = QStringLiteral("泰萨利字幕 会议记录\n开始时间：2026-01-05 09:15:02\n\n");

} // namespace

// Lets QTest data columns hold entry lists.
Q_DECLARE_METATYPE(Entries)

class TranscriptWriterTest final : public QObject {
    Q_OBJECT

private:
    // Replaced in init before each test; the old directory goes with the old QTemporaryDir.
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_folder;

private slots:
    void initTestCase()
    {
        // Redirects standard locations to test paths, so the Documents lookup below does not touch
        // the user's own folder.
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        // A fresh temporary directory per test keeps file names from clashing between tests.
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        // The records folder does not exist yet: the first write creates it.
        m_folder = m_temp->filePath(QStringLiteral("docs/泰萨利字幕记录"));
    }

    void defaultDirectoryIsInDocuments()
    {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // The default directory is a named folder directly inside the writable Documents location.
        QCOMPARE(TranscriptWriter::defaultDirectory(),
                 QDir(documents).filePath(QStringLiteral("泰萨利字幕记录")));
    }

    void body_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QString>("expected");

        // Ten spaces is the width of "hh:mm:ss" (8) plus the two spaces after the clock, so
        // continuation lines align under the text.
        const QString ten = QStringLiteral("          ");
        QCOMPARE(TranscriptWriter::indent, ten);

        // An empty list lays out as an empty string, with no blank line.
        QTest::newRow("no entries") << Entries{} << QString();
        QTest::newRow("chinese and english")
            << Entries{caption(at(10, 0, 5), QStringLiteral("你好"), QStringLiteral("Hello"))}
            << QStringLiteral("10:00:05  你好\n") + ten + QStringLiteral("Hello\n\n");
        QTest::newRow("no chinese puts english on the clock line")
            << Entries{caption(at(10, 0, 5), std::nullopt, QStringLiteral("Hello"))}
            << QStringLiteral("10:00:05  Hello\n\n");
        // An empty Chinese string is handled like a missing one, not as an empty line.
        QTest::newRow("empty chinese puts english on the clock line")
            << Entries{caption(at(10, 0, 5), QString(), QStringLiteral("Hello"))}
            << QStringLiteral("10:00:05  Hello\n\n");
        // An empty English string adds no indented line.
        QTest::newRow("chinese with empty english")
            << Entries{caption(at(10, 0, 5), QStringLiteral("你好"), QString())}
            << QStringLiteral("10:00:05  你好\n\n");

        Entry full = caption(at(23, 59, 59), QStringLiteral("早上好"), QStringLiteral("Good morning"));
        full.original = QStringLiteral("Guten Morgen");
        full.note = QStringLiteral("〔校对〕改了一个词");
        QTest::newRow("chinese, english, original, note in that order")
            << Entries{full}
            << QStringLiteral("23:59:59  早上好\n") + ten + QStringLiteral("Good morning\n") + ten
                   + QStringLiteral("Guten Morgen\n") + ten + QStringLiteral("〔校对〕改了一个词\n\n");

        // Original and note are present but empty, so they add no lines.
        Entry blanks = caption(at(0, 0, 0), std::nullopt, QStringLiteral("Hi"));
        blanks.original = QString();
        blanks.note = QString();
        QTest::newRow("empty note and original give no lines")
            << Entries{blanks} << QStringLiteral("00:00:00  Hi\n\n");

        Entry first = caption(at(10, 0, 1), QStringLiteral("一"), QStringLiteral("One"));
        Entry second = caption(at(10, 0, 2), QStringLiteral("二"), QStringLiteral("Two"));
        second.newTurn = true;
        second.note = QStringLiteral("注");
        // The turn mark sits between blank lines before a caption that starts a new turn and is
        // not the first entry.
        QTest::newRow("turn mark before a later caption")
            << Entries{first, second}
            << QStringLiteral("10:00:01  一\n") + ten + QStringLiteral("One\n\n—— 换人 ——\n\n10:00:02  二\n")
                   + ten + QStringLiteral("Two\n") + ten + QStringLiteral("注\n\n");

        // newTurn on the first entry is ignored, because there is nothing before it to separate.
        Entry opening = first;
        opening.newTurn = true;
        QTest::newRow("no turn mark on the first entry")
            << Entries{opening} << QStringLiteral("10:00:01  一\n") + ten + QStringLiteral("One\n\n");

        Entry turnBlock = block(at(10, 0, 3), QStringLiteral("〔近音纠正〕A"));
        turnBlock.newTurn = true;
        Entry afterBlock = caption(at(10, 0, 4), std::nullopt, QStringLiteral("Four"));
        afterBlock.newTurn = true;
        // Blocks never get a turn mark even with newTurn set; the caption after the block still
        // gets one.
        QTest::newRow("block takes no turn mark, the caption after it does")
            << Entries{first, turnBlock, afterBlock}
            << QStringLiteral("10:00:01  一\n") + ten
                   + QStringLiteral("One\n\n10:00:03  〔近音纠正〕A\n\n—— 换人 ——\n\n10:00:04  Four\n\n");

        // "A\n\nB\n" splits into the lines A and B; the empty line and the trailing line end
        // disappear, and B is indented.
        QTest::newRow("block drops empty lines and the final line end")
            << Entries{block(at(10, 0, 5), QStringLiteral("A\n\nB\n"))}
            << QStringLiteral("10:00:05  A\n") + ten + QStringLiteral("B\n\n");
        // A block made only of line ends still prints its clock and the two spaces, followed by
        // nothing.
        QTest::newRow("block without any line")
            << Entries{block(at(10, 0, 5), QStringLiteral("\n\n"))} << QStringLiteral("10:00:05  \n\n");

        Entry crowded = block(at(10, 0, 5), QStringLiteral("〔研究纠正〕x"));
        crowded.chinese = QStringLiteral("不该出现");
        crowded.english = QStringLiteral("ignored");
        crowded.note = QStringLiteral("ignored");
        crowded.original = QStringLiteral("ignored");
        // When block is set, chinese, english, note and original never appear.
        QTest::newRow("block ignores the caption fields")
            << Entries{crowded} << QStringLiteral("10:00:05  〔研究纠正〕x\n\n");

        // A time in UTC prints as the local clock of the same instant.
        QTest::newRow("clock is local time")
            << Entries{caption(at(8, 7, 6).toUTC(), std::nullopt, QStringLiteral("x"))}
            << QStringLiteral("08:07:06  x\n\n");
    }

    void body()
    {
        QFETCH(Entries, entries);
        QFETCH(QString, expected);
        // body is static, so layout is tested without any file.
        QCOMPARE(TranscriptWriter::body(entries), expected);
    }

    void interleave_data()
    {
        QTest::addColumn<Entries>("captions");
        QTest::addColumn<Entries>("notes");
        QTest::addColumn<QStringList>("expected");

        // The numbers name the seconds: c5 and b5 share a time, while b4 and b7 fall before and
        // between the captions.
        const Entry c5 = caption(at(10, 0, 5), std::nullopt, QStringLiteral("c5"));
        const Entry c9 = caption(at(10, 0, 9), std::nullopt, QStringLiteral("c9"));
        const Entry b4 = block(at(10, 0, 4), QStringLiteral("b4"));
        const Entry b5 = block(at(10, 0, 5), QStringLiteral("b5"));
        const Entry b7 = block(at(10, 0, 7), QStringLiteral("b7"));
        const Entry b12 = block(at(10, 0, 12), QStringLiteral("b12"));

        // On equal times the caption goes first.
        QTest::newRow("tie keeps the caption first") << Entries{c5} << Entries{b5}
                                                     << QStringList{"c5", "b5"};
        QTest::newRow("earlier block goes before") << Entries{c5} << Entries{b4}
                                                   << QStringList{"b4", "c5"};
        // Blocks are placed by comparing each block with the next caption: b4 goes before c5, b7
        // goes between c5 and c9, and b12 goes after the last caption.
        QTest::newRow("blocks between and after") << Entries{c5, c9} << Entries{b4, b7, b12}
                                                  << QStringList{"b4", "c5", "b7", "c9", "b12"};
        QTest::newRow("no blocks") << Entries{c5, c9} << Entries{} << QStringList{"c5", "c9"};
        QTest::newRow("no captions") << Entries{} << Entries{b4, b7} << QStringList{"b4", "b7"};
        // Neither list is sorted: a late block holds back the ones behind it.
        QTest::newRow("late block holds back later ones") << Entries{c5, c9} << Entries{b12, b4}
                                                          << QStringList{"c5", "c9", "b12", "b4"};
    }

    void interleave()
    {
        QFETCH(Entries, captions);
        QFETCH(Entries, notes);
        QFETCH(QStringList, expected);
        QStringList got;
        // Captions are identified by their English and blocks by their text.
        for (const Entry &e : TranscriptWriter::interleave(captions, notes))
            got.append(e.block ? *e.block : e.english);
        QCOMPARE(got, expected);
        // The same in the captions' own list, when it has the room.
        captions.reserve(captions.size() + notes.size());
        // A null pointer here means nothing was allocated, for example when both lists are empty;
        // the address check below is then skipped.
        const void *room = captions.constData();
        const Entries merged = TranscriptWriter::interleave(std::move(captions), notes);
        got.clear();
        for (const Entry &e : merged)
            got.append(e.block ? *e.block : e.english);
        QCOMPARE(got, expected);
        if (!merged.isEmpty() && room)
            QCOMPARE(static_cast<const void *>(merged.constData()), room);
    }

    void namesClashWithinOneSecond()
    {
        TranscriptWriter writer(m_folder);
        // Before begin, the writer has no file and no header.
        QVERIFY(!writer.fileURL());
        QVERIFY(writer.header().isEmpty());

        const QDateTime start = at(9, 15, 2);
        writer.begin(start);
        // The file name comes from the start time, with dots in place of colons, inside the
        // records folder.
        QCOMPARE(*writer.fileURL(), QDir(m_folder).filePath(QStringLiteral("2026-01-05 09.15.02.txt")));
        QCOMPARE(writer.header(), kHeader);
        // The first file was never written, yet its name stays taken.
        writer.begin(start);
        QCOMPARE(*writer.fileURL(), QDir(m_folder).filePath(QStringLiteral("2026-01-05 09.15.02 (2).txt")));
        writer.begin(start);
        QCOMPARE(*writer.fileURL(), QDir(m_folder).filePath(QStringLiteral("2026-01-05 09.15.02 (3).txt")));
    }

    void nameSkipsFilesOnDisk()
    {
        // Creates the folder first so that a file from an earlier run can sit under the name begin
        // would choose.
        QVERIFY(QDir().mkpath(m_folder));
        writeFile(QDir(m_folder).filePath(QStringLiteral("2026-01-05 09.15.02.txt")), "old");
        TranscriptWriter writer(m_folder);
        writer.begin(at(9, 15, 2));
        QCOMPARE(*writer.fileURL(), QDir(m_folder).filePath(QStringLiteral("2026-01-05 09.15.02 (2).txt")));
        // The existing file is skipped and left untouched.
        QCOMPARE(readAll(QDir(m_folder).filePath(QStringLiteral("2026-01-05 09.15.02.txt"))), QByteArray("old"));
    }

    void saveWritesHeaderAndBody()
    {
        TranscriptWriter writer(m_folder);
        writer.begin(at(9, 15, 2));
        const Entries entries{caption(at(9, 15, 3), QStringLiteral("你好"), QStringLiteral("Hello"))};
        std::optional<bool> result;
        // With the synchronous flag set, the completion has run by the time save returns, as the
        // next line checks.
        writer.save(entries, true, [&](bool ok) { result = ok; });
        QCOMPARE(result, std::optional<bool>(true));
        const QByteArray bytes = readAll(*writer.fileURL());
        // The record starts straight with the header text, with no byte-order mark.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(bytes, (kHeader + TranscriptWriter::body(entries)).toUtf8());
    }

    // A long record is written a piece at a time: the file holds exactly the text laid out
    // whole, turn marks, blocks and characters outside the Basic Multilingual Plane included.
    void longRecordIsWrittenWhole()
    {
        TranscriptWriter writer(m_folder);
        writer.begin(at(9, 15, 2));
        Entries entries;
        for (int i = 0; i < 4000; ++i) {
            // The emoji lies outside the Basic Multilingual Plane, so in UTF-16 it is a surrogate
            // pair that a piece boundary must not split.
            Entry e = caption(at(9, 16, 0).addSecs(i), QStringLiteral("第%1句话😀").arg(i),
                              QStringLiteral("Sentence number %1 of a long meeting").arg(i));
            // One caption in seven starts a turn. Entries 250, 750 and so on up to 3750 (eight of
            // them) are replaced by two-line blocks.
            e.newTurn = i % 7 == 0;
            entries.append(i % 500 == 250 ? block(e.time, QStringLiteral("背景\n第二行")) : e);
        }
        std::optional<bool> result;
        writer.save(entries, true, [&](bool ok) { result = ok; });
        QCOMPARE(result, std::optional<bool>(true));
        // text(kHeader, entries) is the whole layout at once, which the piecewise write must match
        // byte for byte.
        QCOMPARE(readAll(*writer.fileURL()), TranscriptWriter::text(kHeader, entries).toUtf8());
    }

    void saveWithNothingToWriteDoesNothing()
    {
        TranscriptWriter writer(m_folder);
        const Entries entries{caption(at(9, 15, 3), std::nullopt, QStringLiteral("Hello"))};
        bool called = false;
        // Without begin there is no file, so the completion never runs and the folder is not
        // created.
        writer.save(entries, true, [&](bool) { called = true; });
        QVERIFY(!called);
        QVERIFY(!QDir(m_folder).exists());

        writer.begin(at(9, 15, 2));
        writer.save(entries, true, {});
        const QByteArray before = readAll(*writer.fileURL());
        // Empty entries, whether queued or synchronous, neither call the completion nor rewrite
        // the file.
        writer.save({}, true, [&](bool) { called = true; });
        writer.save({}, false, [&](bool) { called = true; });
        // A synchronous save waits for the queue, so the two empty saves above have been handled
        // before the checks.
        writer.save(entries, true, {}); // flushes the queue
        QVERIFY(!called);
        QCOMPARE(readAll(*writer.fileURL()), before);
    }

    void synchronousSaveComesAfterQueuedOnes()
    {
        TranscriptWriter writer(m_folder);
        writer.begin(at(9, 15, 2));
        Entries entries;
        std::atomic<int> succeeded = 0;
        for (int i = 0; i < 300; ++i) {
            entries.append(caption(at(9, 16, 0).addSecs(i), QStringLiteral("第%1句").arg(i),
                                   QStringLiteral("Sentence %1").arg(i)));
            // Each queued save carries a longer list; the atomic counter is needed because
            // completions may run on the writer's thread.
            writer.save(entries, false, [&](bool ok) { succeeded += ok ? 1 : 0; });
        }
        entries.append(caption(at(11, 0, 0), std::nullopt, QStringLiteral("The last word")));
        writer.save(entries, true, [&](bool ok) { succeeded += ok ? 1 : 0; });
        // 300 queued saves plus the synchronous one: every completion, including those of folded
        // saves, has reported success once the synchronous save returns.
        QCOMPARE(succeeded.load(), 301);
        QCOMPARE(readText(*writer.fileURL()), kHeader + TranscriptWriter::body(entries));
        // Only the record remains: no temporary files are left behind.
        QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("2026-01-05 09.15.02.txt")});
    }

    // A writer that falls behind keeps only the newest waiting record: the saves that a newer
    // one replaced are answered by the newer write, so their completions find its text on disk.
    void waitingSavesFoldIntoTheNewest()
    {
        TranscriptWriter writer(m_folder);
        writer.begin(at(9, 15, 2));
        const QString file = *writer.fileURL();
        QueueGate gate;
        Entries entries{caption(at(9, 15, 3), std::nullopt, QStringLiteral("Held"))};
        // The first save's own completion holds the queue, so the 100 saves below stay waiting.
        writer.save(entries, false, gate.holder());
        QTRY_VERIFY(gate.holding.load());

        QList<QString> seen;
        std::mutex seenLock;
        for (int i = 0; i < 100; ++i) {
            entries.append(caption(at(9, 16, 0).addSecs(i), std::nullopt, QStringLiteral("Line %1").arg(i)));
            // Completions run off the test thread, so appends to seen are guarded; each one reads
            // what is on disk at the moment it is answered.
            writer.save(entries, false, [&, file](bool ok) {
                const std::lock_guard guard(seenLock);
                seen.append(ok ? readText(file) : QString());
            });
        }
        gate.open();
        // Returns only after the queue has drained, so all 100 completions have run when seen is
        // checked.
        writer.save(entries, true, {});
        const QString newest = kHeader + TranscriptWriter::body(entries);
        QCOMPARE(seen.size(), 100);
        for (const QString &text : seen)
            QCOMPARE(text, newest);
    }

    // Entries handed over as a maker are made on the writer's queue, not on the caller's
    // thread; a maker that a newer one replaced while waiting never runs, and one that makes
    // nothing leaves the record as it was and answers success.
    void madeEntriesAreMadeOnTheQueue()
    {
        TranscriptWriter writer(m_folder);
        writer.begin(at(9, 15, 2));
        const QString file = *writer.fileURL();
        QueueGate gate;
        // onQueue runs arbitrary work on the writer's queue; here it blocks the queue until the
        // gate opens.
        writer.onQueue([hold = gate.holder()] { hold(true); });
        QTRY_VERIFY(gate.holding.load());

        const Entries first{caption(at(9, 15, 3), std::nullopt, QStringLiteral("Replaced"))};
        const Entries newest{caption(at(9, 15, 4), QStringLiteral("最新"), QStringLiteral("Newest"))};
        std::atomic<int> made = 0;
        std::atomic<bool> madeOnCaller = false;
        // Each maker copies its entries and records how many times it ran and whether it ran on
        // the application's main thread.
        const auto maker = [&](const Entries &entries) {
            return [&, entries] {
                made += 1;
                madeOnCaller = madeOnCaller || QThread::currentThread() == QCoreApplication::instance()->thread();
                return entries;
            };
        };
        std::atomic<int> answered = 0;
        writer.saveMade(maker(first), false, [&](bool ok) { answered += ok ? 1 : 0; });
        writer.saveMade(maker(newest), false, [&](bool ok) { answered += ok ? 1 : 0; });
        // Nothing has been made yet: the queue is held, and makers are not run by the caller.
        QCOMPARE(made.load(), 0);
        gate.open();
        QTRY_COMPARE(answered.load(), 2);
        // Only the newest maker ran; the replaced one was folded away without ever being called,
        // yet both callers were answered with success.
        QCOMPARE(made.load(), 1);
        QVERIFY(!madeOnCaller.load());
        QCOMPARE(readText(file), kHeader + TranscriptWriter::body(newest));

        std::optional<bool> emptyAnswer;
        // A maker that returns no entries leaves the file as it was and still answers true.
        writer.saveMade([] { return Entries(); }, true, [&](bool ok) { emptyAnswer = ok; });
        QCOMPARE(emptyAnswer, std::optional<bool>(true));
        QCOMPARE(readText(file), kHeader + TranscriptWriter::body(newest));
    }

    // A synchronous save replaces the one still waiting: that one is never written after it,
    // and its caller hears the synchronous write's outcome.
    void synchronousSaveReplacesAWaitingOne()
    {
        TranscriptWriter writer(m_folder);
        writer.begin(at(9, 15, 2));
        const QString file = *writer.fileURL();
        QueueGate gate;
        writer.save({caption(at(9, 15, 3), std::nullopt, QStringLiteral("Held"))}, false, gate.holder());
        QTRY_VERIFY(gate.holding.load());
        std::optional<QString> waitingSaw;
        writer.save({caption(at(9, 15, 4), std::nullopt, QStringLiteral("Older"))}, false,
                    [&, file](bool) { waitingSaw = readText(file); });
        const Entries last{caption(at(9, 15, 5), std::nullopt, QStringLiteral("The last word"))};
        // The synchronous save below blocks this thread until the queue is free, so the gate must
        // be opened from another thread; opening it here would never happen.
        std::thread opener([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.open();
        });
        bool written = false;
        writer.save(last, true, [&](bool ok) { written = ok; });
        opener.join();
        QVERIFY(written);
        // The waiting save was answered after the synchronous write, so it saw the last text
        // rather than its own.
        QCOMPARE(waitingSaw, std::optional<QString>(kHeader + TranscriptWriter::body(last)));
        // A second synchronous save proves that nothing queued afterwards overwrote the last text.
        writer.save(last, true, {}); // anything still queued has run
        QCOMPARE(readText(file), kHeader + TranscriptWriter::body(last));
    }

    void queuedSavesReachTheDiskWhenTheWriterGoes()
    {
        QString file;
        Entries entries;
        {
            // The writer is destroyed at the end of this block; its destructor lets the 50 queued
            // saves reach the file first.
            TranscriptWriter writer(m_folder);
            writer.begin(at(9, 15, 2));
            file = *writer.fileURL();
            for (int i = 0; i < 50; ++i) {
                entries.append(caption(at(9, 16, i), std::nullopt, QStringLiteral("Line %1").arg(i)));
                writer.save(entries, false, {});
            }
        }
        // Only the final, longest list matters, because each save rewrites the whole record.
        QCOMPARE(readText(file), kHeader + TranscriptWriter::body(entries));
    }

    void queuedSaveKeepsItsMeetingsFile()
    {
        TranscriptWriter writer(m_folder);
        writer.begin(at(9, 15, 2));
        const QString firstFile = *writer.fileURL();
        const Entries firstEntries{caption(at(9, 15, 5), std::nullopt, QStringLiteral("First meeting"))};
        Entries laterFirst = firstEntries;
        laterFirst.append(caption(at(9, 15, 6), std::nullopt, QStringLiteral("Its last line")));

        // Hold the queue so that the second save is still waiting when the next meeting begins.
        QueueGate gate;
        // The queue is held so that laterFirst is still waiting when the next meeting begins.
        writer.save(firstEntries, false, gate.holder());
        writer.save(laterFirst, false, {});

        // begin changes the file only for later saves; the waiting save keeps the file it was
        // queued for.
        writer.begin(at(10, 0, 0));
        const QString secondFile = *writer.fileURL();
        QVERIFY(secondFile != firstFile);
        gate.open();
        const Entries secondEntries{caption(at(10, 0, 1), std::nullopt, QStringLiteral("Second meeting"))};
        writer.save(secondEntries, true, {});

        // The first meeting's file gets its waiting save, and the second file gets its own header
        // with the new start time.
        QCOMPARE(readText(firstFile), kHeader + TranscriptWriter::body(laterFirst));
        QCOMPARE(readText(secondFile),
                 QStringLiteral("泰萨利字幕 会议记录\n开始时间：2026-01-05 10:00:00\n\n")
                     + TranscriptWriter::body(secondEntries));
    }

    void folderThatCannotBeCreatedFails()
    {
        // A regular file where a folder should be: mkdir fails, even for root.
        const QString blocker = m_temp->filePath(QStringLiteral("blocker"));
        writeFile(blocker, "x");
        // The records folder would sit under a regular file, so it can never be created.
        TranscriptWriter writer(blocker + QStringLiteral("/泰萨利字幕记录"));
        writer.begin(at(9, 15, 2));
        std::optional<bool> result;
        writer.save({caption(at(9, 15, 3), std::nullopt, QStringLiteral("x"))}, true,
                    [&](bool ok) { result = ok; });
        // Each output reports failure: save answers false, and copy, sidecar and diagnostic give
        // no path. Summaries are empty because the diagnostics folder does not exist.
        QCOMPARE(result, std::optional<bool>(false));
        QVERIFY(!copied(writer, *writer.fileURL(), {}, QStringLiteral("n")));
        QVERIFY(!writer.saveSidecar(*writer.fileURL(), QStringLiteral("问答"), QStringLiteral("t")));
        QVERIFY(!writer.writeDiagnostic(QStringLiteral("汇总.md"), QStringLiteral("t")));
        QVERIFY(writer.diagnosticSummaries().isEmpty());
    }

    void failedWriteKeepsThePreviousRecord_data()
    {
        // The number of caption lines in the oversized save.
        QTest::addColumn<int>("lines");
        // Below and above the size that file devices buffer before writing.
        QTest::newRow("buffered") << 200;
        QTest::newRow("written directly") << 2000;
    }

    void failedWriteKeepsThePreviousRecord()
    {
        QFETCH(int, lines);
        TranscriptWriter writer(m_folder);
        writer.begin(at(9, 15, 2));
        const Entries good{caption(at(9, 15, 3), QStringLiteral("好"), QStringLiteral("Good"))};
        // A synchronous save, so the good record is on disk before it is read back.
        writer.save(good, true, {});
        const QByteArray before = readAll(*writer.fileURL());
        QVERIFY(!before.isEmpty());

        // A file-size limit makes the write fail part-way, as a full disk would
        // (permission bits do not stop root).
        Entries big = good;
        for (int i = 0; i < lines; ++i)
            big.append(caption(at(9, 20, 0), QStringLiteral("很长的一句话"), QStringLiteral("A long line")));
        std::optional<bool> result;
        std::optional<QString> copy;
        {
            // The limit lasts until the end of this block, so the checks that follow read files
            // normally.
            const FileSizeLimit limit(1024);
            QVERIFY(limit.holds());
            writer.save(big, true, [&](bool ok) { result = ok; });
            // The proofread copy is also too big for the limit and yields no path.
            copy = copied(writer, *writer.fileURL(), big, QStringLiteral("note"));
        }

        QCOMPARE(result, std::optional<bool>(false));
        QVERIFY(!copy);
        // A failed write leaves the previous record byte for byte and no partial file beside it.
        QCOMPARE(readAll(*writer.fileURL()), before);
        QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("2026-01-05 09.15.02.txt")});
    }

    void saveCopy_data()
    {
        // An empty optional means no record file is written at all.
        QTest::addColumn<std::optional<QByteArray>>("record");
        // The header lines that the copy takes from the record, ending at its first blank line;
        // this is empty when the record has no blank line, is missing, or is not valid UTF-8.
        QTest::addColumn<QString>("head");

        QTest::newRow("usual header")
            << std::optional<QByteArray>((kHeader + QStringLiteral("10:00:00  x\n\n")).toUtf8())
            << QStringLiteral("泰萨利字幕 会议记录\n开始时间：2026-01-05 09:15:02\n");
        QTest::newRow("record without a blank line")
            << std::optional<QByteArray>("one line\nanother\n") << QString();
        QTest::newRow("record that cannot be read") << std::optional<QByteArray>() << QString();
        // Text that is not UTF-8 can't be read as such: no mangled header lines.
        QTest::newRow("record that is not UTF-8")
            << std::optional<QByteArray>(kHeader.toUtf8() + "10:00:00  \xff\xfe\n\n") << QString();
        // The record ends partway through a multi-byte character, so it cannot be read as UTF-8
        // and gives no head.
        QTest::newRow("record ending in half a character")
            << std::optional<QByteArray>(kHeader.toUtf8() + "10:00:00  \xe4\xb8") << QString();
    }

    void saveCopy()
    {
        QFETCH(std::optional<QByteArray>, record);
        QFETCH(QString, head);
        QVERIFY(QDir().mkpath(m_folder));
        const QString recordFile = QDir(m_folder).filePath(QStringLiteral("2026-01-05 09.15.02.txt"));
        if (record)
            writeFile(recordFile, *record);

        TranscriptWriter writer(m_folder);
        const Entries entries{caption(at(9, 15, 3), QStringLiteral("改好了"), QStringLiteral("Fixed"))};
        const QString note = QStringLiteral("校对改动 1 行：2026-01-05 09.15.02.txt");
        const std::optional<QString> copy = copied(writer, recordFile, entries, note);
        // The copy's name is the record's base name plus a space and the given label, with the
        // same extension, placed in the writer's folder.
        QCOMPARE(copy, std::optional<QString>(QDir(m_folder).filePath(QStringLiteral("2026-01-05 09.15.02 校对版.txt"))));
        QCOMPARE(readText(*copy), head + note + QStringLiteral("\n\n") + TranscriptWriter::body(entries));
        // The copy never changes the record it was taken from.
        if (record)
            QCOMPARE(readAll(recordFile), *record);
    }

    void saveSidecarWritesTextUnchanged()
    {
        TranscriptWriter writer(m_folder);
        // The record file does not need to exist; only its name is used to build the sidecar's
        // name.
        const QString recordFile = QDir(m_folder).filePath(QStringLiteral("2026-01-05 09.15.02 (2).txt"));
        const QString text = QStringLiteral("问：谁在讲话？\n答：张三。\n");
        const std::optional<QString> side = writer.saveSidecar(recordFile, QStringLiteral("问答"), text);
        // The sidecar name is the record's base name, a space, the label and ".txt"; the text is
        // written as UTF-8 with no header added.
        QCOMPARE(side, std::optional<QString>(QDir(m_folder).filePath(QStringLiteral("2026-01-05 09.15.02 (2) 问答.txt"))));
        QCOMPARE(readAll(*side), text.toUtf8());
    }

    void diagnosticsFolder()
    {
        TranscriptWriter writer(m_folder);
        QVERIFY(writer.diagnosticSummaries().isEmpty());

        // Diagnostics go into a subfolder of the records folder; writeDiagnostic returns the full
        // path it wrote.
        const QString folder = QDir(m_folder).filePath(QStringLiteral("诊断"));
        QCOMPARE(writer.writeDiagnostic(QStringLiteral("2026-01-05 09.15.02 诊断.json"), QStringLiteral("{\"a\":1}")),
                 std::optional<QString>(QDir(folder).filePath(QStringLiteral("2026-01-05 09.15.02 诊断.json"))));
        QVERIFY(writer.writeDiagnostic(QStringLiteral("2026-01-05 09.15.02 事件.jsonl"), QStringLiteral("{}\n")));
        QVERIFY(writer.writeDiagnostic(QStringLiteral("汇总.md"), QStringLiteral("# 汇总\n")));
        QVERIFY(writer.writeDiagnostic(QStringLiteral("2026-01-06 10.00.00 诊断.json"), QStringLiteral("{\"b\":2}")));
        // A damaged summary is skipped, not handed on with replacement characters.
        writeFile(QDir(folder).filePath(QStringLiteral("2026-01-07 10.00.00 诊断.json")), "{\"c\":\"\xff\"}");
        // Rewriting a diagnostics file replaces it whole.
        QVERIFY(writer.writeDiagnostic(QStringLiteral("汇总.md"), QStringLiteral("# 新\n")));
        QCOMPARE(readText(QDir(folder).filePath(QStringLiteral("汇总.md"))), QStringLiteral("# 新\n"));

        // Of the files written above, only the two intact 诊断.json contents come back; the .jsonl
        // file, the .md file and the damaged JSON file do not.
        QStringList summaries = writer.diagnosticSummaries();
        // Sorted before comparing, since the order of the summaries is not part of what is
        // checked.
        summaries.sort();
        QCOMPARE(summaries, (QStringList{QStringLiteral("{\"a\":1}"), QStringLiteral("{\"b\":2}")}));
    }
};

DODEDAROV_TEST(TranscriptWriterTest)
#include "TranscriptWriterTest.moc"

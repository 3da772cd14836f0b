#include "TestMain.h"

#include "intelligence/SessionStats.h"
#include "model/CaptionFlow.h"
#include "model/MeetingState.h"
#include "records/TranscriptWriter.h"
#include "speech/Engine.h"
#include "translation/Translator.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// A caption flow made on its own, as its owner makes it: the translator, engine and record
// writer it reports through, its part of a meeting's state, and hooks that note what reaches
// them. The translator sends nothing; a test calls its handlers as the translator does.
struct LoneFlow {
    explicit LoneFlow(const QString &recordsFolder, DisplayMode mode = DisplayMode::both)
        : translator([](const QByteArray &, const QString &, DeepSeekTransport::DeltaHandler,
                        DeepSeekTransport::FinishHandler) { return DeepSeekTransport::Call(); }),
          transcript(recordsFolder)
    {
        CaptionFlow::Hooks hooks;
        hooks.mode = [mode] { return mode; };
        hooks.wallClock = [] { return QDateTime(QDate(2026, 3, 2), QTime(10, 0)); };
        hooks.fatal = [this](const QString &message) { fatal = message; };
        hooks.saved = [this](bool ok) { saved = ok; };
        hooks.takeFixedWords = [this](const QString &source) {
            asked.append(source);
            return source.contains(QStringLiteral("Tarvick")) ? QStringList {QStringLiteral("Tarvick")}
                                                               : QStringList();
        };
        transcript.begin(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
        flow = std::make_unique<CaptionFlow>(meeting.captions, meeting.stats, translator, engine, transcript,
                                             std::move(hooks), CaptionFlow::Delays {});
    }

    // One line, translated in one piece and finished.
    int translated(const QString &english, const QString &chinese)
    {
        Translator::Handlers &h = translator.handlers;
        const int id = h.begin(english, false);
        h.language(id, SpeechLanguage::english);
        h.append(id, chinese);
        h.finish(id, true);
        return id;
    }

    MeetingState meeting;
    Translator translator;
    Engine engine;
    TranscriptWriter transcript;
    std::unique_ptr<CaptionFlow> flow;

    std::optional<QString> fatal;
    std::optional<bool> saved;
    QStringList asked;
};

} // namespace

class CaptionFlowTest final : public QObject {
    Q_OBJECT

private slots:
    // A translation that cannot go on is the owner's to report, except under English captions,
    // which need no translation; either way no line waits for a backfill any more.
    void fatalGoesToTheOwnerUnlessCaptionsAreEnglish_data()
    {
        QTest::addColumn<DisplayMode>("mode");
        QTest::addColumn<bool>("reported");
        QTest::newRow("both languages") << DisplayMode::both << true;
        QTest::newRow("Chinese captions") << DisplayMode::chinese << true;
        QTest::newRow("English captions") << DisplayMode::english << false;
    }
    void fatalGoesToTheOwnerUnlessCaptionsAreEnglish()
    {
        QFETCH(DisplayMode, mode);
        QFETCH(bool, reported);
        QTemporaryDir folder;
        LoneFlow lone(folder.path(), mode);
        QSignalSpy pending(lone.flow.get(), &CaptionFlow::backfillPendingChanged);

        lone.translator.handlers.fatal(QStringLiteral("翻译密钥无效"));

        QCOMPARE(lone.fatal.has_value(), reported);
        if (reported)
            QCOMPARE(*lone.fatal, QStringLiteral("翻译密钥无效"));
        QCOMPARE(pending.count(), 1);
        QVERIFY(lone.flow->backfillPending().isEmpty());
    }

    // The words the owner corrected in a unit's text are marked on the line that holds it, once.
    void correctedWordsAreMarkedOnTheirLine()
    {
        QTemporaryDir folder;
        LoneFlow lone(folder.path());
        const int plain = lone.translated(QStringLiteral("The budget is ready."), QStringLiteral("预算好了。"));
        const int fixed = lone.translated(QStringLiteral("Tarvick will test the latency."),
                                          QStringLiteral("Tarvick 会测试延迟。"));

        QCOMPARE(lone.asked.first(), QStringLiteral("The budget is ready."));
        QVERIFY(lone.asked.contains(QStringLiteral("Tarvick will test the latency.")));
        QVERIFY(lone.flow->lines().at(plain).fixed.isEmpty());
        QCOMPARE(lone.flow->lines().at(fixed).fixed, QStringList {QStringLiteral("Tarvick")});
    }

    // A record save reports to the owner whether it reached the disk.
    void recordSaveReportsItsOutcome_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("folder") << true;
        QTest::newRow("a file where the folder should be") << false;
    }
    void recordSaveReportsItsOutcome()
    {
        QFETCH(bool, writable);
        QTemporaryDir parent;
        QString records = parent.filePath(QStringLiteral("records"));
        if (!writable) {
            QFile blocker(records);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        LoneFlow lone(records);
        lone.translated(QStringLiteral("We ship on Friday."), QStringLiteral("我们周五发布。"));

        lone.flow->saveTranscript(true);

        QTRY_VERIFY(lone.saved.has_value());
        QCOMPARE(*lone.saved, writable);
    }
};

DODEDAROV_TEST(CaptionFlowTest)
#include "CaptionFlowTest.moc"

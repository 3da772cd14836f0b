#include "TestMain.h"

#include "common/Clock.h"
#include "fakes/ModelRig.h"
#include "intelligence/SessionStats.h"
#include "model/CaptionFlow.h"
#include "model/MeetingState.h"
#include "platform/Keychain.h"
#include "records/TranscriptWriter.h"
#include "speech/Engine.h"
#include "translation/Translator.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// A caption flow made on its own, as its owner makes it: the translator, engine and record
// writer it reports through, its part of a meeting's state, and hooks that note what reaches
// them. The translator notes the bodies it would send and sends nothing; a test calls its
// handlers as the translator does.
struct LoneFlow {
    explicit LoneFlow(const QString &recordsFolder, DisplayMode mode = DisplayMode::both)
        : translator([this](const QByteArray &body, const QString &, DeepSeekTransport::DeltaHandler,
                            DeepSeekTransport::FinishHandler) {
              sent.append(QString::fromUtf8(body));
              return DeepSeekTransport::Call();
          }),
          transcript(recordsFolder)
    {
        translator.clock = [] { return Clock::uptime(); };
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

    QStringList sent;
    std::optional<QString> fatal;
    std::optional<bool> saved;
    QStringList asked;
};

// Rows of ten pixels a character, sixty characters wide.
void narrowRows(CaptionFlow &flow)
{
    flow.relayout(600, [](QStringView text) { return 10.0 * text.size(); });
}

// A translation key in the keyring for the life of the fixture, so that a unit queued for
// translation is sent rather than reported as lacking a key.
struct TranslationKey {
    TranslationKey() { ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test-key-0001")); }
    ~TranslationKey() { ModelRig::storeKey(Keychain::deepSeekAccount, QString()); }
    TranslationKey(const TranslationKey &) = delete;
    TranslationKey &operator=(const TranslationKey &) = delete;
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

    // Under English captions the speech being heard is not shown above the captions; under
    // the other modes it is.
    void partialHiddenUnderEnglishCaptions_data()
    {
        QTest::addColumn<DisplayMode>("mode");
        QTest::addColumn<QString>("shown");
        QTest::newRow("both languages") << DisplayMode::both << "more";
        QTest::newRow("Chinese captions") << DisplayMode::chinese << "more";
        QTest::newRow("English captions") << DisplayMode::english << "";
    }
    void partialHiddenUnderEnglishCaptions()
    {
        QFETCH(DisplayMode, mode);
        QFETCH(QString, shown);
        QTemporaryDir folder;
        LoneFlow lone(folder.path(), mode);

        lone.flow->handlePartial(QStringLiteral("more"), std::nullopt);

        QCOMPARE(lone.flow->partial(), shown);
    }

    // Speech in the captions' own language is shown as heard, as a finished line, and nothing
    // is sent for translation; speech in another language, or under both languages, is sent.
    void ownLanguageIsShownAsHeard_data()
    {
        QTest::addColumn<DisplayMode>("mode");
        QTest::addColumn<QString>("speech");
        QTest::addColumn<bool>("sent");
        const QString chinese = QStringLiteral("我们下周再讨论这个问题。");
        const QString english = QStringLiteral("We will talk about it next week.");
        QTest::newRow("Chinese speech, Chinese captions") << DisplayMode::chinese << chinese << false;
        QTest::newRow("English speech, Chinese captions") << DisplayMode::chinese << english << true;
        QTest::newRow("Chinese speech, both languages") << DisplayMode::both << chinese << true;
    }
    void ownLanguageIsShownAsHeard()
    {
        QFETCH(DisplayMode, mode);
        QFETCH(QString, speech);
        QFETCH(bool, sent);
        const TranslationKey key;
        QTemporaryDir folder;
        LoneFlow lone(folder.path(), mode);

        lone.flow->handleCommitted(speech);

        QVERIFY(!lone.fatal);
        if (sent) {
            QTRY_COMPARE(lone.sent.size(), 1);
            QVERIFY2(lone.sent.first().contains(speech), qPrintable(lone.sent.first()));
            return;
        }
        QCOMPARE(lone.flow->lines().size(), 1);
        QCOMPARE(lone.flow->lines().at(0).english, speech);
        QVERIFY(lone.flow->lines().at(0).chinese.isEmpty());
        QVERIFY(lone.flow->lines().at(0).finished);
        QVERIFY(!lone.flow->lines().at(0).failed);
        QTest::qWait(0);
        QVERIFY(lone.translator.queue.isEmpty());
        QVERIFY(lone.sent.isEmpty());
    }

    // English captions with English speech passed through as heard: nothing is translated, and
    // the text runs on in one open line, broken into paragraphs; a stop closes the open line,
    // and the next text starts a line of its own.
    void englishCaptionsPassSpeechThroughInParagraphs()
    {
        const TranslationKey key;
        QTemporaryDir folder;
        LoneFlow lone(folder.path(), DisplayMode::english);
        lone.flow->startCaptions(SpeechLanguage::english);
        const QList<CaptionLine> &lines = lone.flow->lines();
        QStringList words;
        for (int i = 0; i < 30; ++i)
            words << QStringLiteral("word%1").arg(i);
        const QString text = words.mid(0, 25).join(u' ') + QStringLiteral(". ") + words.mid(25).join(u' ');

        lone.flow->handleCommitted(text);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).finished);
        QVERIFY(lines.at(0).english.endsWith(QStringLiteral("word24.")));
        QVERIFY(!lines.at(1).finished);
        // The second line stays open: more text goes on it.
        lone.flow->handleCommitted(QStringLiteral("more"));
        QVERIFY2(lines.at(1).english.endsWith(QStringLiteral("word29 more")), qPrintable(lines.at(1).english));
        QCOMPARE(lines.size(), 2);
        // A stop closes it.
        lone.flow->recognitionStopped();
        QVERIFY(lines.at(1).finished);
        // Once closed, the next text starts a line of its own.
        lone.flow->handleCommitted(QStringLiteral("Hello again."));
        lone.flow->recognitionStopped();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(2).english, QStringLiteral("Hello again."));
        QVERIFY(lines.at(2).finished);
        for (const CaptionLine &line : lines)
            QVERIFY(line.chinese.isEmpty());
        QTest::qWait(0);
        QVERIFY(lone.sent.isEmpty());
        QVERIFY(!lone.fatal);
    }

    // The live row: English speech passed through as heard previews its unsettled words on the
    // last row; otherwise the row shows the captions alone.
    void livePreview_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("turn");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("live");
        QTest::newRow("continues the row") << "We went" << false << true << "We went" << " to the park";
        QTest::newRow("after a Chinese character") << "我们去了" << false << true << "我们去了" << "to the park";
        QTest::newRow("new turn starts a row") << "We went" << true << true << "" << "to the park";
        QTest::newRow("not passing English through") << "We went" << false << false << "We went" << "";
    }
    void livePreview()
    {
        QFETCH(QString, shown);
        QFETCH(bool, turn);
        QFETCH(bool, raw);
        QFETCH(QString, text);
        QFETCH(QString, live);
        QTemporaryDir folder;
        // English captions pass English speech through as heard, as the owner starts them.
        LoneFlow lone(folder.path(), raw ? DisplayMode::english : DisplayMode::both);
        lone.flow->startCaptions(raw ? std::optional(SpeechLanguage(SpeechLanguage::english)) : std::nullopt);
        narrowRows(*lone.flow);
        CaptionFlow &flow = *lone.flow;
        // The text the rows show so far, as a line's translation puts it there.
        Translator::Handlers &h = lone.translator.handlers;
        h.begin(QStringLiteral("Earlier."), false);
        h.append(0, shown);
        h.finish(0, true);
        QCOMPARE(flow.layout().rows.last(), shown);
        // The first partial of a segment: none of its words has settled yet, so all are live.
        if (turn) {
            // Another speaker takes over after a filler: each word carries its speaker, and a
            // second partial with the same labels confirms the new speaker.
            const QString heard = QStringLiteral("Um. to the park");
            const CaptionPipeline::SpeakerLabels labels {QStringLiteral("1:speaker_0"), QStringLiteral("1:speaker_1"),
                                                         QStringLiteral("1:speaker_1"), QStringLiteral("1:speaker_1")};
            flow.handlePartial(heard, labels);
            flow.handlePartial(heard, labels);
            QCOMPARE(flow.turnCount(), 1);
        } else {
            flow.handlePartial(QStringLiteral("to the park"), std::nullopt);
        }
        QCOMPARE(flow.liveEnglish(), QStringLiteral("to the park"));
        const CaptionRow row = flow.rows().last();
        QCOMPARE(row.text, text);
        QCOMPARE(row.live, live);
        // The flow's own layout holds no live words; in English captions the filler said
        // before the turn was passed through as heard.
        QCOMPARE(flow.layout().rows.last(), turn ? shown + QStringLiteral(" Um.") : shown);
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

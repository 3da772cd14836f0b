#include "TestMain.h"

#include "fakes/ModelRig.h"
#include "fakes/TextFile.h"
#include "platform/Keychain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {

using Heard = ModelRig::Heard;

// Keys for both services in the test keyring; the recognition key is the one the fake accepts.
void storeKeys(ModelRig &rig, bool translation = true)
{
    ModelRig::storeKey(Keychain::elevenLabsAccount, QString::fromUtf8(rig.scribe.expectedKey));
    ModelRig::storeKey(Keychain::deepSeekAccount, translation ? QStringLiteral("sk-test-deepseek") : QString());
}

// The event log a meeting's diagnostics left beside its record when it ended: one JSON object
// a line, its kind and fields as keys. Empty until it is written.
QList<QJsonObject> meetingEvents(const QString &record)
{
    const QFileInfo info(record);
    QList<QJsonObject> events;
    const QString log = TextFile::read(info.dir().filePath(QStringLiteral("诊断/") + info.completeBaseName()
                                                     + QStringLiteral(" 事件.jsonl")));
    for (const QString &line : log.split(u'\n', Qt::SkipEmptyParts))
        events.append(QJsonDocument::fromJson(line.toUtf8()).object());
    return events;
}

QStringList kinds(const QList<QJsonObject> &events)
{
    QStringList out;
    for (const QJsonObject &event : events)
        out.append(event.value(QStringLiteral("kind")).toString());
    return out;
}

// Whether the diagnostics of the meeting that ended are done: written, and analysed when asked.
bool diagnosticsDone(const AppModel &model)
{
    const std::optional<QString> status = model.diagnosticsStatus();
    return status && !status->endsWith(QStringLiteral("分析…"));
}

// Ends the paused meeting as the user does and answers its event log, once its diagnostics
// are done (without proofreading first).
QList<QJsonObject> endedMeetingEvents(ModelRig &rig, const QString &record)
{
    AppModel &model = rig.model();
    model.preferences().setProofreadAfterMeeting(false);
    model.preferences().setDiagnosticsEnabled(true);
    model.endMeeting();
    if (!QTest::qWaitFor([&] { return diagnosticsDone(model); }, 20000))
        return {};
    return meetingEvents(record);
}

// A sentence of `words` copies of `word`, translated: a recap needs 250 words.
Heard wordsSentence(const QString &word, int words)
{
    QStringList list;
    for (int i = 0; i < words; ++i)
        list.append(word);
    return {list.join(u' ') + u'.', QStringLiteral("译文")};
}

const QString recapText = QStringLiteral("本场会议讨论了新产品的发布计划和时间表。");

// The translation service answers the model's recap requests with `recapText`.
void answerRecaps(ModelRig &rig)
{
    rig.deepSeek.answerFor = [](const FakeDeepSeekServer::Request &request) -> std::optional<FakeDeepSeekServer::Script> {
        if (!request.contents().join(u'\n').contains(QStringLiteral("写“前情提要”")))
            return std::nullopt;
        const QJsonObject reply{{QStringLiteral("recap"), recapText}};
        return FakeDeepSeekServer::stream({QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact))});
    };
}

// The listening meeting hears enough for a recap, and the recap comes a minute later.
bool hearRecap(ModelRig &rig)
{
    if (!rig.speak({wordsSentence(QStringLiteral("alpha"), 130), wordsSentence(QStringLiteral("bravo"), 130)}))
        return false;
    rig.now += 60;
    rig.tick();
    return QTest::qWaitFor([&] { return rig.model().recap() == recapText; }, 10000);
}

constexpr int engineTimeout = 20000;

// Counts the meetings a model begins from now on: beginning one is what makes it active.
class MeetingsBegun final {
public:
    explicit MeetingsBegun(AppModel &model)
    {
        QObject::connect(&model, &AppModel::meetingActiveChanged, &m_context, [this, &model] {
            if (model.meetingActive())
                ++count;
        });
    }
    int count = 0;

private:
    QObject m_context;
};

} // namespace

// Starting, pausing, resuming, ending and renewing a meeting on the real engine, and what is
// saved when the application quits.
class AppModelLifecycleTest final : public QObject {
    Q_OBJECT

private slots:
    void startNeedsKeys_data()
    {
        QTest::addColumn<bool>("recognitionKey");
        QTest::addColumn<bool>("translationKey");
        QTest::addColumn<QString>("notice");

        const QString noRecognition = QStringLiteral("还没有语音识别的密钥：请在设置里填 ElevenLabs 的 API Key。");
        const QString noTranslation = QStringLiteral("还没有翻译的密钥：请在设置里填 DeepSeek 的 API Key。");
        QTest::newRow("no recognition key") << false << true << noRecognition;
        QTest::newRow("both without translation") << true << false << noTranslation;
        QTest::newRow("both keys") << true << true << QString();
    }
    void startNeedsKeys()
    {
        QFETCH(bool, recognitionKey);
        QFETCH(bool, translationKey);
        QFETCH(QString, notice);

        ModelRig rig;
        storeKeys(rig, translationKey);
        if (!recognitionKey)
            ModelRig::storeKey(Keychain::elevenLabsAccount, QString());
        int settingsShown = 0;
        rig.platform.showSettings = [&] { ++settingsShown; };
        AppModel &model = rig.make();
        const MeetingsBegun begun(model);

        model.startOrResume();
        if (notice.isEmpty()) {
            QVERIFY(model.running());
            QVERIFY(model.meetingActive());
            QCOMPARE(settingsShown, 0);
            QCOMPARE(model.notice(), std::nullopt);
            model.toggle();
            QTRY_VERIFY_WITH_TIMEOUT(!model.running(), engineTimeout);
        } else {
            QCOMPARE(model.notice(), std::optional<QString>(notice));
            QCOMPARE(settingsShown, 1);
            QVERIFY(!model.running());
            QVERIFY(!model.meetingActive());
            QCOMPARE(begun.count, 0);
        }
    }

    void toggleTwiceStopsOnReport()
    {
        ModelRig rig;
        storeKeys(rig);
        QList<bool> keepAwake;
        rig.platform.setKeepAwake = [&](bool on) { keepAwake.append(on); };
        AppModel &model = rig.make();
        model.toggle();
        QVERIFY(model.running());
        QCOMPARE(keepAwake, QList<bool>{true});
        model.toggle();
        // Still listening until the engine reports the stop; a second press asks again.
        QVERIFY(model.running());
        model.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!model.running(), engineTimeout);
        QVERIFY(model.meetingActive());
        QCOMPARE(model.statusNote(), std::optional<QString>(QStringLiteral("已暂停")));

        // Both presses were logged before the stop report. (The meeting hears a line so that
        // its end writes the log.)
        QVERIFY(rig.speak({{QStringLiteral("Hello there."), QStringLiteral("你好。")}}));
        const QStringList logged = kinds(endedMeetingEvents(rig, rig.recordFile(rig.wallNow)));
        QVERIFY2(logged.contains(QStringLiteral("stopped")), qPrintable(logged.join(u' ')));
        QCOMPARE(logged.mid(0, logged.indexOf(QStringLiteral("stopped"))).count(QStringLiteral("pause")), 2);
    }

    void resumeKeepsMeeting()
    {
        ModelRig rig;
        storeKeys(rig);
        answerRecaps(rig);
        AppModel &model = rig.make();
        const MeetingsBegun begun(model);
        model.startOrResume();
        QVERIFY(rig.speak({{QStringLiteral("Hello there."), QStringLiteral("你好。")}}));
        QVERIFY(hearRecap(rig));
        const qsizetype heard = model.captionFlow().lines().size();
        model.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!model.running(), engineTimeout);
        // The pause saved the meeting's record.
        const QString file = rig.recordFile(rig.wallNow);
        QTRY_COMPARE_WITH_TIMEOUT(rig.recordFiles(), QStringList{file}, engineTimeout);

        model.startOrResume();
        QVERIFY(model.running());
        QCOMPARE(begun.count, 1);
        QCOMPARE(model.captionFlow().lines().size(), heard);
        QCOMPARE(model.recap(), recapText);
        // The resumed meeting goes on writing the same record.
        QVERIFY(rig.speak({{QStringLiteral("Welcome back."), QStringLiteral("欢迎回来。")}}));
        QTRY_VERIFY_WITH_TIMEOUT(TextFile::read(file).contains(QStringLiteral("Welcome back.")), engineTimeout);
        QCOMPARE(rig.recordFiles(), QStringList{file});
        model.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!model.running(), engineTimeout);
        QCOMPARE(kinds(endedMeetingEvents(rig, file)).count(QStringLiteral("start")), 1);
    }

    void beginMeetingResets()
    {
        ModelRig rig;
        answerRecaps(rig);
        AppModel &model = rig.make();
        // The first meeting's log is written when the next one begins, without proofreading.
        model.preferences().setProofreadAfterMeeting(false);
        // Typed before any key is stored: kept as typed.
        model.submitNote(QStringLiteral("Speaker: Tarvick"), false);
        QCOMPARE(model.notes().size(), 1);
        const MeetingsBegun begun(model);
        rig.beginMeeting();
        // Notes typed while no meeting was open are this meeting's.
        QCOMPARE(model.notes().size(), 1);
        QCOMPARE(begun.count, 1);
        const QString first = rig.recordFile(rig.wallNow);

        // Shown in both languages: what is heard is translated, English as well.
        model.startOrResume();
        QVERIFY(rig.speak({{QStringLiteral("Hello there."), QStringLiteral("你好。")}}));
        QVERIFY(hearRecap(rig));
        model.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!model.running(), engineTimeout);
        model.newMeeting();
        QCOMPARE(begun.count, 2);
        QVERIFY(model.notes().isEmpty());
        QVERIFY(model.captionFlow().lines().isEmpty());
        QVERIFY(model.recap().isEmpty());
        QVERIFY(model.meetingActive());
        // The previous record was completed before the new one was begun. (A save in progress
        // has a file of its own beside the record for a moment.)
        QTRY_COMPARE_WITH_TIMEOUT(rig.recordFiles(), QStringList{first}, 10000);
        QVERIFY(TextFile::read(first).contains(QStringLiteral("Hello there.")));

        // The first meeting's log starts with its start; the pause after it follows, before
        // anything was heard. (Its analysis is asked for as well, and answered.)
        QTRY_VERIFY_WITH_TIMEOUT(diagnosticsDone(model), engineTimeout);
        const QList<QJsonObject> events = meetingEvents(first);
        const QStringList logged = kinds(events);
        QVERIFY2(logged.contains(QStringLiteral("txt")), qPrintable(logged.join(u' ')));
        QCOMPARE(logged.mid(0, logged.indexOf(QStringLiteral("txt"))),
                 (QStringList{QStringLiteral("start"), QStringLiteral("pause"), QStringLiteral("stopped")}));
        QCOMPARE(events[0].value(QStringLiteral("source")).toString(), QStringLiteral("system"));
        QVERIFY(events[0].contains(QStringLiteral("version")));

        // The new meeting listens.
        QTRY_VERIFY_WITH_TIMEOUT(model.running(), engineTimeout);
    }

    void endMeeting_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::newRow("paused") << false;
        QTest::newRow("listening") << true;
    }
    void endMeeting()
    {
        QFETCH(bool, listening);
        ModelRig rig;
        storeKeys(rig);
        QStringList revealed;
        rig.platform.revealFile = [&](const QString &file) { revealed.append(file); };
        AppModel &model = rig.make();
        model.preferences().setProofreadAfterMeeting(false);
        model.preferences().setDiagnosticsEnabled(false);
        model.startOrResume();
        QVERIFY(rig.speak({{QStringLiteral("Hello there."), QStringLiteral("你好。")}}));
        const QString file = rig.recordFile(rig.wallNow);
        if (!listening) {
            model.toggle();
            QTRY_VERIFY_WITH_TIMEOUT(!model.running(), engineTimeout);
        }
        model.endMeeting();
        if (listening) {
            // The end waits for the engine's stop report.
            QVERIFY(model.meetingActive());
            QTRY_VERIFY_WITH_TIMEOUT(!model.meetingActive(), engineTimeout);
        }
        QVERIFY(!model.meetingActive());
        QVERIFY(!model.running());
        QCOMPARE(revealed, QStringList{file});
        QVERIFY(TextFile::read(file).contains(QStringLiteral("Hello there.")));
        QCOMPARE(model.statusNote(), std::optional<QString>(QStringLiteral("会议已结束")));

        // Nothing is open any more: a second end does nothing.
        model.endMeeting();
        QCOMPARE(revealed.size(), 1);
    }

    void newMeeting_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("none open") << false;
        QTest::newRow("listening") << true;
    }
    void newMeeting()
    {
        QFETCH(bool, open);
        ModelRig rig;
        storeKeys(rig);
        QStringList revealed;
        rig.platform.revealFile = [&](const QString &file) { revealed.append(file); };
        AppModel &model = rig.make();
        model.preferences().setProofreadAfterMeeting(false);
        const MeetingsBegun begun(model);
        std::optional<QString> first;
        if (open) {
            model.startOrResume();
            first = rig.recordFile(rig.wallNow);
            QVERIFY(rig.speak({{QStringLiteral("First meeting."), QStringLiteral("第一场会议。")}}));
        }
        model.newMeeting();
        QTRY_COMPARE_WITH_TIMEOUT(begun.count, open ? 2 : 1, engineTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(model.running(), engineTimeout);
        QVERIFY(model.meetingActive());
        QVERIFY(model.captionFlow().lines().isEmpty());
        // A new meeting reveals nothing; the old record is complete on disk.
        QVERIFY(revealed.isEmpty());
        QCOMPARE(model.proofreadStatus(), std::nullopt);
        if (open) {
            QTRY_VERIFY_WITH_TIMEOUT(TextFile::read(*first).contains(QStringLiteral("First meeting.")), 10000);
            // The new meeting writes a record of its own.
            QVERIFY(rig.speak({{QStringLiteral("Second meeting."), QStringLiteral("第二场会议。")}}));
            // The record is written on the model's timed save.
            QTRY_VERIFY_WITH_TIMEOUT(rig.recordFiles().size() == 2
                                         && TextFile::read(rig.recordFiles().last()).contains(QStringLiteral("Second meeting.")),
                                     engineTimeout);
            const QStringList records = rig.recordFiles();
            QCOMPARE(records.size(), 2);
            QCOMPARE(records.first(), *first);
            QVERIFY(TextFile::read(records.last()).contains(QStringLiteral("Second meeting.")));
            QVERIFY(!TextFile::read(*first).contains(QStringLiteral("Second meeting.")));
        }
        model.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!model.running(), engineTimeout);
    }

    void afterStopRunsOnce()
    {
        ModelRig rig;
        storeKeys(rig);
        AppModel &model = rig.make();
        model.preferences().setProofreadAfterMeeting(false);
        model.preferences().setDiagnosticsEnabled(false);
        model.startOrResume();
        model.endMeeting();
        QTRY_VERIFY_WITH_TIMEOUT(!model.meetingActive(), engineTimeout);
        // A later start and pause must not run the end action again.
        model.startOrResume();
        QVERIFY(model.meetingActive());
        model.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!model.running(), engineTimeout);
        QVERIFY(model.meetingActive());
    }

    void quitKeepsPartial()
    {
        ModelRig rig;
        storeKeys(rig);
        QList<bool> keepAwake;
        rig.platform.setKeepAwake = [&](bool on) { keepAwake.append(on); };
        AppModel &model = rig.make();
        model.startOrResume();
        QVERIFY(rig.speak({{QStringLiteral("Before the end."), QStringLiteral("结束前。")}}));
        rig.setLastPartial(QStringLiteral("and the last words we heard"));
        const QString file = rig.recordFile(rig.wallNow);

        model.quitOnce();
        // Synchronous: the record is whole on disk when the call returns.
        const QString text = TextFile::read(file);
        QVERIFY2(text.contains(QStringLiteral("and the last words we heard")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("结束前。")));
        const CaptionLine &last = model.captionFlow().lines().constLast();
        QVERIFY(last.finished);
        QVERIFY(last.chinese.isEmpty());
        QCOMPARE(keepAwake, (QList<bool>{true, false}));

        // Only the first call acts.
        QFile::remove(file);
        model.quitOnce();
        QVERIFY(!QFile::exists(file));
        QCOMPARE(keepAwake, (QList<bool>{true, false}));
    }

    void minimizeHidesPanel()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        model.preferences().setMaximized(true);
        model.preferences().setHovering(true);
        QStringList order;
        connect(&model.preferences(), &Preferences::panelVisibleChanged, this, [&] { order << "panel"; });
        connect(&model.preferences(), &Preferences::hoveringChanged, this, [&] { order << "hovering"; });
        connect(&model.preferences(), &Preferences::maximizedChanged, this, [&] { order << "maximized"; });
        model.minimize();
        QVERIFY(!model.preferences().panelVisible() && !model.preferences().hovering() && !model.preferences().maximized());
        QCOMPARE(order, (QStringList{"panel", "hovering", "maximized"}));
    }

    void openTranscriptsCreatesFolder()
    {
        ModelRig rig;
        QStringList opened;
        rig.platform.openFolder = [&](const QString &folder) { opened.append(folder); };
        AppModel &model = rig.make();
        QVERIFY(!QDir(rig.recordsFolder()).exists());
        model.openTranscripts();
        QVERIFY(QDir(rig.recordsFolder()).exists());
        QCOMPARE(opened, QStringList{rig.recordsFolder()});
    }

    void finalizeRecordCompletesLines()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        model.preferences().setProofreadAfterMeeting(false);
        model.preferences().setDiagnosticsEnabled(false);
        rig.beginMeeting();
        QVERIFY(rig.speak({{QStringLiteral("Half translated line."), QStringLiteral("一半"), Heard::Answer::held}}));
        const QString file = rig.recordFile(rig.wallNow);
        model.endMeeting();
        // The next meeting completes the record: the line as far as it had streamed.
        rig.beginMeeting();
        QTRY_VERIFY_WITH_TIMEOUT(TextFile::read(file).contains(QStringLiteral("一半")), 10000);
        QVERIFY(TextFile::read(file).contains(QStringLiteral("Half translated line.")));
    }
};

DODEDAROV_TEST(AppModelLifecycleTest)
#include "AppModelLifecycleTest.moc"

#include "TestMain.h"

#include "fakes/ModelRig.h"
#include "intelligence/SessionNotes.h"
#include "platform/Keychain.h"
#include "translation/DeepSeek.h"
#include "translation/DeepSeekTransport.h"
#include "translation/TranslationRouting.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>

namespace {

using Heard = ModelRig::Heard;
using OptionalText = AppModel::OptionalText;

CaptionLine line(int id, const QString &english)
{
    CaptionLine l;
    l.id = id;
    l.english = english;
    return l;
}

// `count` lines, each the same: the rig lets the meeting hear them seconds apart.
QList<Heard> sameLines(int count, const QString &english, const QString &chinese)
{
    return QList<Heard>(count, Heard{english, chinese});
}

QList<QJsonObject> eventsOfKind(const QList<QJsonObject> &events, const QString &kind)
{
    QList<QJsonObject> found;
    for (const QJsonObject &event : events)
        if (event.value(QStringLiteral("kind")).toString() == kind)
            found.append(event);
    return found;
}

} // namespace

// The model's state around the captions: the status line, the translation status texts, the
// engine's callbacks arriving from another thread, the translator's context and the
// transport's routing hooks.
class AppModelStateTest final : public QObject {
    Q_OBJECT

private slots:
    void captionValues()
    {
        CaptionLine a = line(3, QStringLiteral("hello"));
        a.time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
        CaptionLine b = a;
        QCOMPARE(a, b);
        const QList<std::function<void(CaptionLine &)>> edits {
            [](CaptionLine &l) { l.id = 4; },
            [](CaptionLine &l) { l.english = "x"; },
            [](CaptionLine &l) { l.chinese = "x"; },
            [](CaptionLine &l) { l.finished = true; },
            [](CaptionLine &l) { l.failed = true; },
            [](CaptionLine &l) { l.newTurn = true; },
            [](CaptionLine &l) { l.time = l.time.addSecs(1); },
            [](CaptionLine &l) { l.merged = true; },
            [](CaptionLine &l) { l.revised = CaptionLine::Revision {"a", "b", "c"}; },
            [](CaptionLine &l) { l.alt = "x"; },
            [](CaptionLine &l) { l.language = SpeechLanguage::chinese; },
            [](CaptionLine &l) { l.pieces = 2; },
            [](CaptionLine &l) { l.fixed = {"x"}; },
        };
        for (const auto &edit : edits) {
            CaptionLine c = a;
            edit(c);
            QVERIFY(!(c == a));
        }
        QCOMPARE(AppModel::Platform().recordsFolder(), TranscriptWriter::defaultDirectory());
        QCOMPARE(DisplayModes::fromString(QStringLiteral("english")), DisplayMode::english);
        QVERIFY(!DisplayModes::fromString(QStringLiteral("Both")));
    }

    void startupState()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-1"));
        AppModel &model = rig.make();
        QVERIFY(model.keys().hasDeepSeekKey() && model.keys().hasTranslationKey());
        QVERIFY(!model.keys().hasElevenLabsKey());
        QVERIFY(!model.running() && !model.meetingActive());
        QCOMPARE(model.phase(), Engine::Phase::stopped);
        QVERIFY(model.preferences().panelVisible() && !model.preferences().maximized() && model.preferences().expanded() && !model.preferences().hovering());
        QCOMPARE(model.panelWidth, 680.0);
        QCOMPARE(model.statusNote(), std::nullopt);
        QCOMPARE(model.platform().recordsFolder(), rig.recordsFolder());
        // The records are kept in the folder the platform names.
        QStringList opened;
        rig.platform.openFolder = [&](const QString &folder) { opened.append(folder); };
        model.openTranscripts();
        QCOMPARE(opened, QStringList{rig.recordsFolder()});
    }

    // The translator times its answers on the model's uptime: an answer that comes 2.5 s after
    // its question took 2.5 s to translate.
    void translationTimedOnTheModelsClock()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        QVERIFY(rig.speak({{QStringLiteral("Hello there."), QString(), Heard::Answer::held}}));
        rig.now += 2.5;
        QVERIFY(rig.answerHeld(QStringLiteral("你好。")));
        QTRY_COMPARE_WITH_TIMEOUT(model.stats().samples.size(), 1, 10000);
        QCOMPARE(model.stats().samples.constFirst().translate, 2.5);
    }

    void statusLine_data()
    {
        QTest::addColumn<QString>("state");        // idle, listening, microphoneDenied, paused, stopped, ended
        QTest::addColumn<bool>("lines");
        QTest::addColumn<QStringList>("troubles"); // reported in this order while in the state
        QTest::addColumn<QString>("expected");     // "<none>" for none
        const QStringList all{QStringLiteral("recognition"), QStringLiteral("route"), QStringLiteral("translation")};
        const QStringList later{QStringLiteral("route"), QStringLiteral("translation")};
        QTest::newRow("idle") << "idle" << false << later << "<none>";
        QTest::newRow("listening, only a notice") << "microphoneDenied" << false << QStringList() << "<none>";
        QTest::newRow("listening, all troubles and a notice")
            << "microphoneDenied" << false << all << "连不上 ElevenLabs，正在重试（1/5）";
        QTest::newRow("listening, route then translation") << "listening" << false << later << "改走备用线路";
        QTest::newRow("listening, translation")
            << "listening" << false << QStringList{QStringLiteral("translation")} << "翻译出错（DeepSeek：服务繁忙），正在重试";
        QTest::newRow("paused with a reason") << "stopped" << true << all << "10 分钟没有人声，已自动暂停。";
        QTest::newRow("paused") << "paused" << true << all << "已暂停";
        QTest::newRow("ended") << "ended" << true << QStringList() << "会议已结束";
    }
    void statusLine()
    {
        QFETCH(QString, state);
        QFETCH(bool, lines);
        QFETCH(QStringList, troubles);
        QFETCH(QString, expected);
        ModelRig rig;
        AppModel &model = rig.make();
        // The meeting's line is heard first; the states under test are reached after it.
        if (lines)
            QVERIFY(rig.speak({{QStringLiteral("Hi."), QStringLiteral("嗨。")}}));
        QStringList announced;
        connect(&model, &AppModel::statusNoteChanged, &model,
                [&] { announced.append(model.statusNote().value_or(QStringLiteral("<none>"))); });
        if (state != QStringLiteral("idle") && state != QStringLiteral("ended")) {
            // The service drops the connection a voice opens before its session starts.
            rig.scribe.closeAtOnce = troubles.contains(QStringLiteral("recognition"));
            QVERIFY(rig.startEngine());
        }
        if (troubles.contains(QStringLiteral("recognition"))) {
            rig.connectEngineNow();
            QTRY_COMPARE_WITH_TIMEOUT(model.recognitionTrouble(),
                                      OptionalText(QStringLiteral("连不上 ElevenLabs，正在重试（1/5）")), 10000);
        }
        // What the model's service calls report.
        const DeepSeekTransport::Listener &calls = model.transportListener();
        if (troubles.contains(QStringLiteral("route")))
            calls.routeChanged(QStringLiteral("改走备用线路"));
        if (troubles.contains(QStringLiteral("translation")))
            calls.result(TranslationService::deepSeek, QStringLiteral("服务繁忙"));
        if (state == QStringLiteral("microphoneDenied")) {
            // Listening goes on until the engine reports the stop the refusal asks for.
            rig.platform.requestMicrophone = [](std::function<void(bool)> done) { done(false); };
            model.preferences().setAudioSource(AudioSource::microphone);
            QVERIFY(model.running());
            QCOMPARE(model.notice(), OptionalText(AppModel::microphoneDeniedText));
        } else if (state == QStringLiteral("paused")) {
            model.toggle();
            QTRY_VERIFY_WITH_TIMEOUT(!model.running(), 15000);
        } else if (state == QStringLiteral("stopped")) {
            // Ten minutes without a voice: the engine's housekeeping stops listening, with its reason.
            rig.now += 11 * 60;
            QVERIFY(rig.engineInput.tick());
            QTRY_VERIFY_WITH_TIMEOUT(!model.running(), 15000);
        } else if (state == QStringLiteral("ended")) {
            model.preferences().setProofreadAfterMeeting(false);
            model.endMeeting();
        }
        QCOMPARE(model.running(), state == QStringLiteral("listening") || state == QStringLiteral("microphoneDenied"));
        QCOMPARE(model.meetingActive(), state != QStringLiteral("idle") && state != QStringLiteral("ended"));
        QCOMPARE(model.statusNote().value_or(QStringLiteral("<none>")), expected);
        // Each change was announced; the last announcement is of the note as it stands.
        QVERIFY(announced.size() >= 2);
        QCOMPARE(announced.constLast(), expected);
    }

    void translationStatusTexts()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        QSignalSpy last(&model, &AppModel::lastTranslationChanged);
        QSignalSpy trouble(&model, &AppModel::translationTroubleChanged);

        // Two lines translated by the service: one text for both.
        QVERIFY(rig.speak({{QStringLiteral("Good morning."), QStringLiteral("早上好。")},
                           {QStringLiteral("Let us begin."), QStringLiteral("我们开始吧。")}}));
        QCOMPARE(model.lastTranslation(),
                 std::optional<QString>(QStringLiteral("最近一次翻译：DeepSeek（127.0.0.1）· 成功 · 09:30:15")));
        QCOMPARE(last.count(), 1);
        QCOMPARE(trouble.count(), 0);

        // A line whose question fails, and its resend as well.
        QVERIFY(rig.speak({{QStringLiteral("The service is busy."), QString(), Heard::Answer::failed}}));
        const QString failure = QStringLiteral("DeepSeek 返回错误（HTTP 500）。");
        QCOMPARE(model.lastTranslation(),
                 std::optional<QString>(QStringLiteral("最近一次翻译：DeepSeek（127.0.0.1）· 失败：") + failure
                                        + QStringLiteral(" · 09:30:15")));
        QCOMPARE(model.translationTrouble(),
                 std::optional<QString>(QStringLiteral("翻译出错（DeepSeek：") + failure + QStringLiteral("），正在重试")));
        QCOMPARE(last.count(), 2);
        QCOMPARE(trouble.count(), 1);

        rig.wallNow = rig.wallNow.addSecs(1);
        QVERIFY(rig.speak({{QStringLiteral("It works again."), QStringLiteral("又好了。")}}));
        QCOMPARE(model.translationTrouble(), std::nullopt);
        QCOMPARE(trouble.count(), 2);
        QVERIFY(model.lastTranslation()->endsWith(QStringLiteral("成功 · 09:30:16")));
    }

    // The listener the model hands its calls reaches the model; the production address names
    // its host. The outcome is handed to the listener: nothing is sent there.
    void productionAddressNamesItsHost()
    {
        ModelRig rig;
        rig.platform.endpoints.deepSeek = QUrl(QStringLiteral("https://api.deepseek.com"));
        rig.wallNow = rig.wallNow.addSecs(1);
        AppModel &model = rig.make();
        model.transportListener().result(TranslationService::deepSeek, std::nullopt);
        QCOMPARE(model.lastTranslation(),
                 std::optional<QString>(QStringLiteral("最近一次翻译：DeepSeek（api.deepseek.com）· 成功 · 09:30:16")));
    }

    // Engine callbacks come from the engine's queue; the model handles them on its own thread.
    void engineCallbacksFromAnotherThread()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        QList<QThread *> threads;
        connect(&model, &AppModel::phaseChanged, &model, [&] { threads << QThread::currentThread(); });
        connect(&model, &AppModel::billedSecondsChanged, &model, [&] { threads << QThread::currentThread(); });
        QSignalSpy trouble(&model, &AppModel::recognitionTroubleChanged);
        // The service drops the connection the first voice opens before its session starts.
        rig.scribe.closeAtOnce = true;
        QVERIFY(rig.startEngine());
        rig.connectEngineNow();
        QTRY_COMPARE_WITH_TIMEOUT(trouble.count(), 1, 10000);
        QCOMPARE(model.recognitionTrouble(), std::optional<QString>(QStringLiteral("连不上 ElevenLabs，正在重试（1/5）")));
        // Past the engine's wait, the next voice connects and its session starts: the trouble
        // goes. A second and a bit of voice more is billed as one whole second.
        rig.scribe.closeAtOnce = false;
        rig.now += 3.5;
        rig.connectEngineNow();
        QTRY_COMPARE_WITH_TIMEOUT(trouble.count(), 2, 10000);
        QCOMPARE(model.recognitionTrouble(), std::nullopt);
        for (int i = 0; i < 12; ++i)
            QVERIFY(rig.engineInput.deliver(QList<float>(1600, 0.3f)));
        QTRY_COMPARE_WITH_TIMEOUT(model.billedSeconds(), 1.0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(model.phase(), Engine::Phase::recognizing, 10000);
        // The pause reports the stop; its handling clears the trouble, which is clear already.
        model.toggle();
        QTRY_COMPARE_WITH_TIMEOUT(model.phase(), Engine::Phase::stopped, 10000);
        QVERIFY(!threads.isEmpty());
        QCOMPARE(threads, QList<QThread *>(threads.size(), QThread::currentThread()));
        // Everything posted before this marker has been handled once it runs.
        bool marker = false;
        QMetaObject::invokeMethod(&model, [&marker] { marker = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(marker, 10000);
        QVERIFY(!model.running());
        QCOMPARE(trouble.count(), 2);
    }

    void translatorContext()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-1"));
        AppModel &model = rig.make();
        // Research would add to the background on the beat that asks for the recap.
        model.preferences().setResearchEnabled(false);
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream(
            {QStringLiteral("{\"title\":\"Engines\",\"names\":[\"Ada Lovelace\"]}")}));
        // A note with a term of its own, for the sentences that use it.
        model.submitNote(QStringLiteral("Speaker: Ada Lovelace\nprogram = 程序"), false);
        QTRY_VERIFY_WITH_TIMEOUT(!model.notes().first().busy, 20000);
        QCOMPARE(model.background().names, QStringList{QStringLiteral("Ada Lovelace")});
        // A minute and 250 words of the meeting: the beat asks for the recap.
        const QString recap = QStringLiteral("讲了分析机和为它写的第一个程序。");
        QVERIFY(rig.startEngine());
        QVERIFY(rig.speak(sameLines(26, QStringLiteral("The engine could weave patterns much as a loom does."),
                                       QStringLiteral("这台机器能像织机一样编织出图案。"))));
        rig.now += 61;
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({QStringLiteral("{\"recap\":\"") + recap + QStringLiteral("\"}")}));
        rig.tick();
        QTRY_COMPARE_WITH_TIMEOUT(model.recap(), recap, 20000);

        // What a line's question carries: the lasting context after the instructions, the
        // sentence's own hints with the sentence.
        const QString sentence = QStringLiteral("Ada Lovelace wrote the first program.");
        const QString system = rig.captionPrompt(sentence);
        const QString instructions = DeepSeek::captionPrompt(false);
        QVERIFY2(system.startsWith(instructions + model.background().stableBlock()), qPrintable(system));
        const QString stable = system.mid(instructions.size());
        QVERIFY2(stable.contains(QStringLiteral(
                     "\n\n【前情提要】本场会议到目前为止讲了这些（只供理解上下文、统一译法，不要翻译它）：\n") + recap),
                 qPrintable(stable));
        QVERIFY(stable.endsWith(recap));
        QCOMPARE(stable, model.background().stableBlock() + SessionNotes::promptBlock(model.notes())
                             + model.research().promptBlock() + stable.mid(stable.indexOf(QStringLiteral("\n\n【前情提要】"))));
        const QString hints = model.background().sentenceBlock(sentence);
        QVERIFY(!hints.trimmed().isEmpty());
        const QString user = rig.deepSeek.requests().constLast().contents().constLast();
        QVERIFY2(user.contains(hints.trimmed()) && user.endsWith(sentence), qPrintable(user));

        // A question asked again in the background carries the lasting context and the
        // sentence's hints together: a translation that lost a number.
        rig.captions.keepRequests = true;
        const QString numbered = QStringLiteral("Her program had 25 steps.");
        QVERIFY(rig.speak({{numbered, QStringLiteral("她的程序有很多步。"), Heard::Answer::translated, QString(),
                            QStringLiteral("她的程序有 25 步。")}}));
        const QString memory = instructions + stable + model.background().sentenceBlock(numbered);
        QVERIFY(!model.background().sentenceBlock(numbered).trimmed().isEmpty());
        QVERIFY(std::any_of(rig.captions.requests().cbegin(), rig.captions.requests().cend(),
                            [&](const FakeDeepSeekServer::Request &request) {
                                return request.contents().value(0).startsWith(memory);
                            }));

        // Gone with the model: the providers it gave its translator answer nothing.
        const auto memoryProvider = rig.translatorContext().memory;
        const auto stableProvider = rig.translatorContext().stableMemory;
        QCOMPARE(stableProvider(), stable);
        rig.destroyModel();
        QCOMPARE(memoryProvider(sentence), QString());
        QCOMPARE(stableProvider(), QString());
    }

    void backgroundJoinsNotesAndResearch()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-1"));
        AppModel &model = rig.make();
        // The user's note: a typed term, and a name its extraction finds.
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({QStringLiteral("{\"names\":[\"Ada Lovelace\"]}")}));
        model.submitNote(QStringLiteral("engine = 引擎"), false);
        QTRY_VERIFY_WITH_TIMEOUT(!model.notes().first().busy, 20000);
        // Research after two and a half minutes and 120 words: names written differently,
        // one twice, a term of the note again and one more.
        QVERIFY(rig.startEngine());
        QVERIFY(rig.speak(sameLines(14, QStringLiteral("Ada Lovelace and Charles Babbage built an engine together."),
                                       QStringLiteral("阿达·洛夫莱斯和查尔斯·巴贝奇一起造了一台机器。"))));
        rig.now += 150;
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({QStringLiteral(
            "{\"domain\":\"计算史\",\"names\":[\"ada lovelace\",\"Charles Babbage\",\"charles babbage\"],"
            "\"terms\":[{\"en\":\"Engine\",\"zh\":\"机\"},{\"en\":\"loom\",\"zh\":\"织机\"}]}")}));
        rig.tick();
        QTRY_COMPARE_WITH_TIMEOUT(model.research().domain, QStringLiteral("计算史"), 20000);
        const SessionBackground background = model.background();
        QCOMPARE(background.names, (QStringList {"Ada Lovelace", "Charles Babbage"}));
        QCOMPARE(background.terms.size(), 2);
        QCOMPARE(background.terms[0].chinese, QStringLiteral("引擎"));
        QCOMPARE(background.terms[1].english, QStringLiteral("loom"));
        QCOMPARE(background.title, QStringLiteral("计算史"));
        // A note's title comes before the research's domain.
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({QStringLiteral("{\"title\":\"Engines\"}")}));
        model.submitNote(QStringLiteral("The talk: Engines"), false);
        QTRY_VERIFY_WITH_TIMEOUT(!model.notes().last().busy, 20000);
        QCOMPARE(model.background().title, QStringLiteral("Engines"));
    }

    void routingHooks()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        QVERIFY(!TranslationRouting::hasKey(TranslationService::deepSeek));
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-1"));
        QVERIFY(TranslationRouting::hasKey(TranslationService::deepSeek));
        // A copy, as every call the model makes holds one.
        const DeepSeekTransport::Listener listener = model.transportListener();
        listener.request();
        listener.request();
        listener.failover();
        listener.usage(-5, 70, 12);
        listener.usage(10, -1, -3);
        QCOMPARE(model.stats().requests, 2);
        QCOMPARE(model.stats().failovers, 1);
        QCOMPARE(model.stats().promptTokens, 10);
        QCOMPARE(model.stats().completionTokens, 70);
        QCOMPARE(model.stats().cachedTokens, 12);
        QSignalSpy route(&model, &AppModel::translationRouteNoteChanged);
        listener.routeChanged(QStringLiteral("改走备用线路"));
        QCOMPARE(model.translationRouteNote(), std::optional<QString>(QStringLiteral("改走备用线路")));
        QCOMPARE(route.count(), 1);

        // With the model gone its calls' hooks do nothing: nothing reaches the next meeting
        // model, made before or after they report.
        rig.destroyModel();
        listener.request();
        AppModel &next = rig.make();
        listener.usage(1, 1, 1);
        listener.routeChanged(QStringLiteral("改走主线路"));
        listener.result(TranslationService::deepSeek, std::nullopt);
        QCOMPARE(next.stats().requests, 0);
        QCOMPARE(next.stats().promptTokens, 0);
        QCOMPARE(next.translationRouteNote(), std::nullopt);
        QCOMPARE(next.lastTranslation(), std::nullopt);
    }

    // The main-thread delays the app runs with (tests hand shorter ones to their model).
    void delayDefaults()
    {
        const AppModel::Timings timings = AppModel::Platform().timings;
        QCOMPARE(timings.saveDelay, 1.0);
        QCOMPARE(timings.keySwitchNoticeDelay, 15.0);
        QCOMPARE(timings.settlePolls, 30);
    }

    void diagnosticEvents()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        rig.beginMeeting();
        // Heard 12.5 s after the meeting began: the log's times count from its start.
        rig.now += 12.5;
        QVERIFY(rig.speak({{QStringLiteral("hello."), QStringLiteral("你好。")}}));
        model.preferences().setDiagnosticsEnabled(false);
        QVERIFY(rig.speak({{QStringLiteral("Nobody logs this."), QStringLiteral("没人记这句。")}}));
        // Switched on again for the end, which writes the log.
        model.preferences().setDiagnosticsEnabled(true);
        const QList<QJsonObject> events = rig.endedEvents();
        QVERIFY(!events.isEmpty());
        const QList<QJsonObject> heard = eventsOfKind(events, QStringLiteral("txt"));
        QCOMPARE(heard.size(), 1);
        QCOMPARE(heard[0].value(QStringLiteral("t")).toDouble(), 12.5);
        QCOMPARE(heard[0].value(QStringLiteral("text")).toString(), QStringLiteral("hello."));
    }
};

DODEDAROV_TEST(AppModelStateTest)
#include "AppModelStateTest.moc"

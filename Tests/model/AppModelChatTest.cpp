#include "TestMain.h"

#include "fakes/ManualDeepSeekServer.h"
#include "fakes/ModelRig.h"
#include "platform/Keychain.h"
#include "translation/DeepSeekTransport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace {

using Heard = ModelRig::Heard;

} // namespace

// The meeting chat through the model: when it may ask, the ids of questions and answers, what
// the request carries, an answer that arrives after a new meeting began, and the
// question-and-answer file beside the record.
class AppModelChatTest final : public QObject {
    Q_OBJECT

private slots:
    void withoutLinesOrKey()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        QSignalSpy canChat(&model, &AppModel::canChatChanged);
        model.askMeeting(QStringLiteral("讲了什么？"));
        QVERIFY(model.chatMessages().isEmpty());
        QVERIFY(!model.canChat());
        QVERIFY(rig.speak({{QStringLiteral("Hello"), QString(), Heard::Answer::held}}));
        QVERIFY(!model.canChat());
        QVERIFY(rig.answerHeld(QStringLiteral("你好")));
        QVERIFY(model.canChat());
        QVERIFY(canChat.size() >= 2);
        // Listening and translating needed the key; the questions come after it is gone.
        ModelRig::storeKey(Keychain::deepSeekAccount, QString());

        model.askMeeting(QStringLiteral(" \n "));
        QVERIFY(model.chatMessages().isEmpty());
        model.askMeeting(QStringLiteral("讲了什么？"));
        QCOMPARE(model.chatMessages().size(), 2);
        const int first = model.chatMessages().at(0).id;
        QVERIFY(model.chatMessages().at(0).fromUser);
        QCOMPARE(model.chatMessages().at(1).id, first + 1);
        QCOMPARE(model.chatMessages().at(1).text, QStringLiteral("还没有填 DeepSeek 的 API Key，没法回答。"));
        QVERIFY(model.chatMessages().at(1).failed);
        QVERIFY(!model.chatBusy());
        // A blank question takes no id: the next question goes on from the answer's.
        model.askMeeting(QStringLiteral(" "));
        QCOMPARE(model.chatMessages().size(), 2);
        model.askMeeting(QStringLiteral("还有呢？"));
        QCOMPARE(model.chatMessages().size(), 4);
        QCOMPARE(model.chatMessages().at(2).id, first + 2);
        QCOMPARE(model.chatMessages().at(3).id, first + 3);
        QVERIFY(rig.deepSeek.requests().isEmpty());
        // Each question asked is in the meeting's diagnostics; the blank one is not.
        const QList<QJsonObject> events = rig.endedEvents();
        QVERIFY(!events.isEmpty());
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("chat")), 2);
    }

    void answerAndFile()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test"));
        const QString recap = QStringLiteral("讲的是心脏瓣膜的置换和术后的检查。");
        // The recap the meeting's beat asks for, then the answer to the question.
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({QStringLiteral("{\"recap\":\"") + recap + QStringLiteral("\"}")}));
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({QStringLiteral("讲了"), QStringLiteral("瓣膜。")}));
        AppModel &model = rig.make();
        // Research would ask the service on the same beat.
        model.preferences().setResearchEnabled(false);
        // The record file the question-and-answer file goes beside.
        rig.beginMeeting();
        QVERIFY(rig.startEngine());
        // A minute and 250 words of the meeting: the beat asks for its recap.
        QList<Heard> heard{{QStringLiteral("We replace the valve."), QStringLiteral("我们置换瓣膜。")}};
        for (int i = 0; i < 25; ++i)
            heard.append({QStringLiteral("Then we check the flow across the new valve again."),
                          QStringLiteral("然后我们再次检查新瓣膜的血流情况。")});
        QVERIFY(rig.speak(heard));
        rig.now += 61;
        rig.tick();
        QTRY_COMPARE_WITH_TIMEOUT(model.recap(), recap, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.recordFiles().size(), 1, 20000);
        const QString record = rig.recordFiles().first();
        const qsizetype asked = rig.deepSeek.requests().size();

        model.askMeeting(QStringLiteral("讲了什么？"));
        QVERIFY(model.chatBusy());
        QVERIFY(model.chatMessages().at(1).pending);
        model.askMeeting(QStringLiteral("再问一个"));
        QCOMPARE(model.chatMessages().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!model.chatBusy(), 20000);
        QCOMPARE(model.chatMessages().at(1).text, QStringLiteral("讲了瓣膜。"));
        QCOMPARE(rig.deepSeek.requests().size(), asked + 1);
        const QString system = rig.deepSeek.requests().at(asked).contents().first();
        QVERIFY(system.contains(QStringLiteral("【前情提要（自动生成）】\n") + recap));
        QVERIFY(system.contains(QStringLiteral("【会议记录】\n")));
        QVERIFY(system.contains(QStringLiteral("We replace the valve.")));
        QVERIFY(!system.contains(QStringLiteral("sk-test")));

        const QFileInfo info(record);
        const QString sidecar = info.dir().filePath(info.completeBaseName() + QStringLiteral(" 问答.txt"));
        QFile file(sidecar);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(sidecar));
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 QStringLiteral("泰萨利字幕 会后问答（会议记录：“") + info.fileName()
                     + QStringLiteral("”）\n\n问：讲了什么？\n\n答：讲了瓣膜。\n\n"));
    }

    // A service that refuses the web-search tool, met by the chat, switches web search off for
    // the rest of the run, research and quick checks included.
    void refusedToolSwitchesWebSearchOff()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test"));
        rig.deepSeek.refuseTools = true;
        AppModel &model = rig.make();
        QVERIFY(rig.speak({{QStringLiteral("We replace the valve."), QStringLiteral("我们置换瓣膜。")}}));
        model.askMeeting(QStringLiteral("讲了什么？"));
        QTRY_VERIFY_WITH_TIMEOUT(!model.chatBusy(), 20000);
        QCOMPARE(model.chatMessages().at(1).text, QStringLiteral("ok"));
        QVERIFY(rig.deepSeek.requests().first().json.contains(QStringLiteral("tools")));
        // The next question goes without the tool from the start.
        const qsizetype asked = rig.deepSeek.requests().size();
        model.askMeeting(QStringLiteral("还有呢？"));
        QTRY_VERIFY_WITH_TIMEOUT(!model.chatBusy(), 20000);
        QCOMPARE(rig.deepSeek.requests().size(), asked + 1);
        QVERIFY(!rig.deepSeek.requests().last().json.contains(QStringLiteral("tools")));
    }

    void lateAnswerAfterNewMeeting()
    {
        ModelRig rig;
        ManualDeepSeekServer manual;
        QVERIFY(manual.listen());
        rig.deepSeekSwitch.pointAt(manual.baseUrl());
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test"));
        AppModel &model = rig.make();
        // The first meeting's end asks the service nothing of its own.
        model.preferences().setDiagnosticsEnabled(false);
        QVERIFY(rig.speak({{QStringLiteral("Hello there."), QStringLiteral("你好。")}}));
        QSignalSpy request(&manual, &ManualDeepSeekServer::requestReceived);
        model.askMeeting(QStringLiteral("讲了什么？"));
        QVERIFY(request.wait(20000));
        model.newMeeting();
        QTRY_VERIFY_WITH_TIMEOUT(model.running(), 20000);
        QVERIFY(model.chatMessages().isEmpty());
        QVERIFY(!model.chatBusy());
        QVERIFY(rig.speak({{QStringLiteral("Next item."), QStringLiteral("下一项。")}}));
        model.askMeeting(QStringLiteral("新问题"));
        QVERIFY(request.wait(20000));
        QCOMPARE(manual.count(), 2);
        manual.reply(0, {QStringLiteral("迟到的回答")});
        manual.reply(1, {QStringLiteral("新回答")});
        QTRY_VERIFY_WITH_TIMEOUT(!model.chatBusy(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(manual.open().isEmpty(), 20000);
        QCOMPARE(model.chatMessages().size(), 2);
        QCOMPARE(model.chatMessages().at(0).text, QStringLiteral("新问题"));
        QCOMPARE(model.chatMessages().at(1).text, QStringLiteral("新回答"));
    }

    // A question's request and tokens count in the meeting it was asked in: an answer that
    // comes after "结束并开始新会议", or is asked again then, leaves the new meeting's figures
    // alone, while a question of the new meeting counts there.
    void lateAnswerCountsInItsOwnMeeting_data()
    {
        QTest::addColumn<bool>("cutOff");
        QTest::newRow("answered late") << false;
        QTest::newRow("cut off, asked again late") << true;
    }

    void lateAnswerCountsInItsOwnMeeting()
    {
        QFETCH(bool, cutOff);
        constexpr int prompt = 100;
        constexpr int completion = 10;
        constexpr int cached = 40;
        const QString earlier = QStringLiteral("第一场讲了什么？");
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test"));
        // The first meeting's question waits for the test; cut off, the chat asks it again.
        // Every other answer comes at once, with its tokens.
        int earlierAsked = 0;
        rig.deepSeek.answerFor = [&](const FakeDeepSeekServer::Request &request) {
            FakeDeepSeekServer::Script script;
            if (request.contents().join(u'\n').contains(earlier) && earlierAsked++ == 0) {
                script.hold();
                if (cutOff)
                    return std::optional(script.drop());
            }
            const QByteArray answer = FakeDeepSeekServer::deltaWithUsageEvent(QStringLiteral("讲了瓣膜。"), prompt, completion, cached);
            return std::optional(script.send(answer).done());
        };
        AppModel &model = rig.make();
        // The first meeting's end asks the service nothing of its own.
        model.preferences().setDiagnosticsEnabled(false);
        QVERIFY(rig.speak({{QStringLiteral("Hello there."), QStringLiteral("你好。")}}));
        model.askMeeting(earlier);
        QTRY_COMPARE_WITH_TIMEOUT(rig.deepSeek.held(), 1, 20000);

        model.newMeeting();
        QTRY_VERIFY_WITH_TIMEOUT(model.running(), 20000);
        const SessionStats begun = model.stats();
        // The late call reports its outcome at a wall-clock minute of its own, after its tokens.
        rig.wallNow = rig.wallNow.addSecs(60);
        rig.deepSeek.release(FakeDeepSeekServer::Script());
        QTRY_VERIFY_WITH_TIMEOUT(model.lastTranslation().value_or(QString()).endsWith(QStringLiteral("成功 · 09:31:15")),
                                 20000);
        QCOMPARE(earlierAsked, cutOff ? 2 : 1);
        QVERIFY(model.chatMessages().isEmpty());
        QCOMPARE(model.stats().requests, begun.requests);
        QCOMPARE(model.stats().promptTokens, begun.promptTokens);
        QCOMPARE(model.stats().completionTokens, begun.completionTokens);
        QCOMPARE(model.stats().cachedTokens, begun.cachedTokens);

        QVERIFY(rig.speak({{QStringLiteral("Next item."), QStringLiteral("下一项。")}}));
        const SessionStats before = model.stats();
        model.askMeeting(QStringLiteral("这一场讲了什么？"));
        QTRY_VERIFY_WITH_TIMEOUT(!model.chatBusy(), 20000);
        QCOMPARE(model.chatMessages().at(1).text, QStringLiteral("讲了瓣膜。"));
        QCOMPARE(model.stats().requests, before.requests + 1);
        QCOMPARE(model.stats().promptTokens, before.promptTokens + prompt);
        QCOMPARE(model.stats().completionTokens, before.completionTokens + completion);
        QCOMPARE(model.stats().cachedTokens, before.cachedTokens + cached);
    }
};

DODEDAROV_TEST(AppModelChatTest)
#include "AppModelChatTest.moc"

#include "TestMain.h"

#include "fakes/ManualDeepSeekServer.h"
#include "fakes/ModelRig.h"
#include "platform/Keychain.h"
#include "translation/DeepSeekTransport.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {

// `words` copies of `word`.
QString repeated(const QString &word, int words)
{
    QStringList list;
    for (int i = 0; i < words; ++i)
        list.append(word);
    return list.join(QLatin1Char(' '));
}

// A sentence of `words` copies of `word`, translated.
ModelRig::Heard wordsSentence(const QString &word, int words)
{
    return {repeated(word, words) + u'.', QStringLiteral("译文")};
}

// A line the translator has begun and still streams while later lines finish: a line in the
// display's own language is shown at once, and a continued line streams again, either of them
// after an older line. The translator itself takes one line at a time, so the test has it
// report this one.
int streamingLine(ModelRig &rig, const QString &english)
{
    Translator::Handlers &translator = rig.translatorHandlers();
    const int id = translator.begin(english, false);
    translator.append(id, QStringLiteral("译文"));
    return id;
}

// Which of the service's requests asked for the recap, in order: minutes moved on by hand
// may bring research requests too.
QList<int> recapRequests(const ManualDeepSeekServer &server)
{
    QList<int> out;
    for (int i = 0; i < server.count(); ++i)
        if (QJsonDocument(server.at(i).json).toJson().contains("写“前情提要”"))
            out.append(i);
    return out;
}

const QString goodReply = QStringLiteral(R"({"recap":"本场会议讨论了新产品的发布计划和时间表，以及市场反馈。"})");

// A listening meeting, ticking only when the test says, whose recap requests go to a server
// the test answers.
struct RecapRig {
    ModelRig rig;
    ManualDeepSeekServer server;
    AppModel *model = nullptr;
    double start = 0;

    RecapRig()
    {
        if (!server.listen())
            qFatal("cannot listen on loopback");
        rig.deepSeekSwitch.pointAt(server.baseUrl());
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-recap"));
        model = &rig.make();
        if (!rig.startEngine())
            qFatal("the model did not start listening");
        start = rig.now;
    }
    // Moves 60 s on and ticks once.
    void later()
    {
        rig.now += 60;
        rig.tick();
    }
};

} // namespace

// When the running recap is renewed, which lines go into it and how its reply is taken over.
class AppModelRecapTest final : public QObject {
    Q_OBJECT

private slots:
    void threshold_data()
    {
        QTest::addColumn<int>("words");
        QTest::addColumn<double>("after");
        QTest::addColumn<int>("requests");
        QTest::newRow("249 words") << 249 << 60.0 << 0;
        QTest::newRow("250 words") << 250 << 60.0 << 1;
        QTest::newRow("250 words, 59 s") << 250 << 59.0 << 0;
    }
    void threshold()
    {
        QFETCH(int, words);
        QFETCH(double, after);
        QFETCH(int, requests);
        RecapRig r;
        QVERIFY(r.rig.speak({wordsSentence(QStringLiteral("alpha"), words - 10), wordsSentence(QStringLiteral("bravo"), 10)}));
        r.rig.now = r.start + after;
        r.rig.tick();
        if (requests)
            QTRY_COMPARE_WITH_TIMEOUT(r.server.count(), requests, 10000);
        // Nothing asked is nothing sent: give a wrongly made request the chance to arrive.
        QTest::qWait(0);
        QCOMPARE(r.server.count(), requests);
    }

    void mergedAndStreamingLinesNotCounted()
    {
        RecapRig r;
        // 200 words, then an open sentence of 40 that the next line of 40 ends: the model merges
        // the two, and the merged line's words count only inside the line it joined (240).
        QVERIFY(r.rig.speak({wordsSentence(QStringLiteral("alpha"), 200)}));
        QVERIFY(r.rig.speak({{repeated(QStringLiteral("kilo"), 40), QStringLiteral("译文"), {}, {}, {},
                              QStringLiteral("合并译文")},
                             {repeated(QStringLiteral("merged"), 40) + u'.', QStringLiteral("译文")}}));
        QVERIFY(r.model->captionFlow().lines().value(2).merged);
        streamingLine(r.rig, repeated(QStringLiteral("streaming"), 100) + u'.');
        r.later();
        // Nothing asked is nothing sent: give a wrongly made request the chance to arrive.
        QTest::qWait(0);
        QCOMPARE(recapRequests(r.server).size(), 0);
        QVERIFY(r.rig.speak({wordsSentence(QStringLiteral("more"), 50)}));
        r.later();
        QTRY_COMPARE_WITH_TIMEOUT(recapRequests(r.server).size(), 1, 10000);
        const QString sent = r.server.at(recapRequests(r.server).at(0)).lastUser();
        QVERIFY(sent.contains(QStringLiteral("alpha")));
        QVERIFY(sent.contains(QStringLiteral("more")));
        QVERIFY(sent.contains(QStringLiteral("合并译文")));
        QCOMPARE(sent.count(QStringLiteral("merged")), 40);
        QVERIFY(!sent.contains(QStringLiteral("streaming")));
    }

    // A line still translating when a request goes is in the next one; no line is in two.
    void streamingLineSentLaterOnce()
    {
        RecapRig r;
        QVERIFY(r.rig.speak({wordsSentence(QStringLiteral("alpha"), 200)}));
        const int bravo = streamingLine(r.rig, repeated(QStringLiteral("bravo"), 30) + u'.');
        QVERIFY(r.rig.speak({wordsSentence(QStringLiteral("charlie"), 100)}));
        r.later();
        QTRY_COMPARE_WITH_TIMEOUT(r.server.count(), 1, 10000);
        QString sent = r.server.at(0).lastUser();
        QVERIFY(sent.contains(QStringLiteral("alpha")) && sent.contains(QStringLiteral("charlie")));
        QVERIFY(!sent.contains(QStringLiteral("bravo")));
        r.server.reply(0, {goodReply});
        QTRY_VERIFY_WITH_TIMEOUT(!r.model->recap().isEmpty(), 10000);

        // The streaming line ends; a line whose first translation missed a number is revised
        // by the answer to the re-check, and the revision is what the recap reads.
        r.rig.translatorHandlers().finish(bravo, true);
        QVERIFY(r.rig.speak({{repeated(QStringLiteral("delta"), 100) + QStringLiteral(" and 7 more."),
                              QStringLiteral("初次译文"), {}, {}, QStringLiteral("修订译文，还有7个。")},
                             wordsSentence(QStringLiteral("foxtrot"), 150)}));
        QVERIFY(r.model->captionFlow().lines().value(3).revised);
        r.later();
        QTRY_COMPARE_WITH_TIMEOUT(recapRequests(r.server).size(), 2, 10000);
        sent = r.server.at(recapRequests(r.server).at(1)).lastUser();
        QVERIFY2(sent.contains(QStringLiteral("bravo")), qPrintable(sent));
        QVERIFY(sent.contains(QStringLiteral("修订译文")));
        QVERIFY(!sent.contains(QStringLiteral("初次译文")));
        QVERIFY(sent.contains(QStringLiteral("foxtrot")));
        QVERIFY(!sent.contains(QStringLiteral("alpha")));
        QVERIFY(!sent.contains(QStringLiteral("charlie")));

        // Every line so far is covered once that reply is taken: the next request holds only
        // what came after.
        r.server.reply(recapRequests(r.server).at(1), {goodReply});
        QVERIFY(r.rig.speak({wordsSentence(QStringLiteral("golf"), 260)}));
        // A minute on at every check: the next request goes once the reply is taken.
        QTRY_VERIFY_WITH_TIMEOUT((r.later(), recapRequests(r.server).size() == 3), 10000);
        sent = r.server.at(recapRequests(r.server).at(2)).lastUser();
        QVERIFY2(sent.contains(QStringLiteral("golf")), qPrintable(sent));
        for (const char *covered : {"alpha", "bravo", "charlie", "delta", "foxtrot"})
            QVERIFY2(!sent.contains(QLatin1String(covered)), covered);
    }

    void rejectedReplyOffersLinesAgain_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("fails");
        QTest::newRow("not JSON") << QStringLiteral("好的，这是摘要") << false;
        QTest::newRow("too short") << QStringLiteral(R"({"recap":"短"})") << false;
        QTest::newRow("server error") << QString() << true;
    }
    void rejectedReplyOffersLinesAgain()
    {
        QFETCH(QString, reply);
        QFETCH(bool, fails);
        RecapRig r;
        // The meeting's recap so far, from an earlier request.
        const QString earlier = QStringLiteral("旧的前情提要：会议先讨论了预算和上线时间。");
        QVERIFY(r.rig.speak({wordsSentence(QStringLiteral("zulu"), 260)}));
        r.later();
        QTRY_COMPARE_WITH_TIMEOUT(recapRequests(r.server).size(), 1, 10000);
        r.server.reply(recapRequests(r.server).at(0), {QStringLiteral(R"({"recap":"%1"})").arg(earlier)});
        QTRY_COMPARE_WITH_TIMEOUT(r.model->recap(), earlier, 10000);

        QVERIFY(r.rig.speak({wordsSentence(QStringLiteral("alpha"), 260)}));
        QTRY_VERIFY_WITH_TIMEOUT((r.later(), recapRequests(r.server).size() == 2), 10000);
        QSignalSpy recapChanged(r.model, &AppModel::recapChanged);
        if (fails)
            r.server.fail(recapRequests(r.server).at(1), 500);
        else
            r.server.reply(recapRequests(r.server).at(1), {reply});
        QVERIFY(r.rig.speak({wordsSentence(QStringLiteral("bravo"), 5)}));
        // A minute on at every check: the next request goes once the reply is taken, and the
        // lines it did not cover are offered again.
        QTRY_VERIFY_WITH_TIMEOUT((r.later(), recapRequests(r.server).size() == 3), 10000);
        QCOMPARE(r.model->recap(), earlier);
        QCOMPARE(recapChanged.count(), 0);
        const QString sent = r.server.at(recapRequests(r.server).at(2)).lastUser();
        QVERIFY(sent.contains(QStringLiteral("alpha")) && sent.contains(QStringLiteral("bravo")));
        QVERIFY(!sent.contains(QStringLiteral("zulu")));
        QVERIFY(sent.contains(earlier));
    }

    void lateReplyAfterNewMeeting()
    {
        RecapRig r;
        // The first meeting's end asks the service nothing of its own.
        r.model->preferences().setProofreadAfterMeeting(false);
        r.model->preferences().setDiagnosticsEnabled(false);
        QVERIFY(r.rig.speak({wordsSentence(QStringLiteral("alpha"), 260)}));
        r.later();
        QTRY_COMPARE_WITH_TIMEOUT(r.server.count(), 1, 10000);

        // The user starts a new meeting; with no work after the meeting the service hears only
        // recaps.
        r.model->preferences().setProofreadAfterMeeting(false);
        r.model->preferences().setDiagnosticsEnabled(false);
        QSignalSpy begun(r.model, &AppModel::meetingActiveChanged);
        r.model->newMeeting();
        QTRY_VERIFY_WITH_TIMEOUT(!begun.isEmpty() && r.model->meetingActive() && r.model->running(), 20000);
        QVERIFY(r.rig.speak({wordsSentence(QStringLiteral("bravo"), 260)}));
        r.later();
        QTRY_COMPARE_WITH_TIMEOUT(r.server.count(), 2, 10000);

        r.server.reply(0, {goodReply});
        QTRY_VERIFY_WITH_TIMEOUT(r.server.open() == QList<int>{1}, 10000);
        QTest::qWait(50);
        QVERIFY(r.model->recap().isEmpty());
        // The new meeting's request is still the one running: no second one starts.
        r.later();
        QTest::qWait(50);
        QCOMPARE(r.server.count(), 2);
        r.server.reply(1, {goodReply});
        QTRY_VERIFY_WITH_TIMEOUT(!r.model->recap().isEmpty(), 10000);
    }
};

DODEDAROV_TEST(AppModelRecapTest)
#include "AppModelRecapTest.moc"

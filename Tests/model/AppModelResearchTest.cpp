#include "TestMain.h"

#include "fakes/ModelQuestions.h"
#include "fakes/ModelRig.h"
#include "platform/Keychain.h"
#include "platform/SpellChecker.h"
#include "records/TranscriptWriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

const QString kKey = QStringLiteral("sk-research");
const QString kFound = QStringLiteral("{\"domain\":\"心脏外科\",\"names\":[\"Mara Quell\"]}");
const QString kNoItems = QStringLiteral("{\"items\":[]}");
const QString kDomainNote = QStringLiteral("判断领域：心脏外科");
const QString kSoundAlikeNote = QStringLiteral("〔近音纠正〕");

using Heard = ModelRig::Heard;
using Request = FakeDeepSeekServer::Request;
using Script = FakeDeepSeekServer::Script;

// Line i's label: "L" and its three digits as letters ("Laaj" for 9). A digit would be a
// number its translation lacks, which the model asks about again.
QString label(int i)
{
    QString text = QStringLiteral("L");
    for (int unit : {100, 10, 1})
        text.append(QChar(u'a' + (i / unit) % 10));
    return text;
}

Heard line(const QString &english, const QString &chinese = QStringLiteral("译文"))
{
    return {english, chinese};
}

// `count` lines of `words` words each, from line `from`; line i reads "Lxxx talk talk ... talk.".
QList<Heard> wordLines(int count, int words, int from = 0)
{
    QList<Heard> lines;
    for (int i = from; i < from + count; ++i) {
        QStringList parts{label(i)};
        for (int w = 1; w < words; ++w)
            parts.append(QStringLiteral("talk"));
        lines.append(line(parts.join(u' ') + u'.'));
    }
    return lines;
}

QString userOf(const Request &request)
{
    return request.contents().last();
}

bool offersTools(const Request &request)
{
    return request.json.contains(QStringLiteral("tools"));
}

using ModelQuestions::asksQuickCheck;
using ModelQuestions::asksResearch;

qsizetype quickChecksAsked(const FakeDeepSeekServer &server)
{
    const QList<Request> &requests = server.requests();
    return std::count_if(requests.cbegin(), requests.cend(), &asksQuickCheck);
}

// An answer kept open until the test releases it; then `text` streams and it ends.
Script heldAnswer(const QString &text)
{
    Script script;
    script.hold().delta(text).done();
    return script;
}

// The meeting, listening, hears `english` as the recognition service commits it on the
// engine's connection, apart from the rig's caption service: its translation is asked of
// the fake the model addresses. Waits until the line is finished.
bool hearCommitted(ModelRig &rig, const QString &english)
{
    const qsizetype id = rig.model().captionFlow().lines().size();
    if (!rig.engineConnected())
        return false;
    rig.scribe.send(FakeScribeServer::committed(english));
    return QTest::qWaitFor([&] {
        const QList<CaptionLine> &lines = rig.model().captionFlow().lines();
        return lines.size() > id && lines.at(id).finished;
    }, 20000);
}

// A translated caption's entry in the record: its clock, the translation, the source beneath it
// and a blank line.
QString captionEntry(const QDateTime &time, const QString &english, const QString &chinese)
{
    return time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + chinese + u'\n' + TranscriptWriter::indent
           + english + QStringLiteral("\n\n");
}

// What a record's body holds besides one entry, which must be in it exactly once.
QString besides(const QString &body, const QString &entry)
{
    const qsizetype times = body.count(entry);
    if (times != 1)
        return QStringLiteral("<the entry is in the record %1 times>\n").arg(times) + body;
    return QString(body).remove(entry);
}

} // namespace

// Research while listening, quick checks of suspect words and the corrections of heard names,
// through the model against the fake DeepSeek service and the real spell checker. Research
// and quick checks start at the model's tick while it listens; what they found shows in the
// lines, the research state, the record and the events the meeting's diagnostics list.
class AppModelResearchTest final : public QObject {
    Q_OBJECT

    SpellChecker m_spelling;

private slots:
    void initTestCase()
    {
        QSignalSpy loaded(&m_spelling, &SpellChecker::loaded);
        m_spelling.load();
        QVERIFY(loaded.wait(60000));
        QVERIFY(m_spelling.isLoaded());
    }

    void wordsAndSpacing_data()
    {
        QTest::addColumn<int>("extraWords");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<bool>("starts");
        QTest::newRow("119 words") << 0 << 150.0 << false;
        QTest::newRow("120 words") << 1 << 150.0 << true;
    }

    void wordsAndSpacing()
    {
        QFETCH(int, extraWords);
        QFETCH(double, elapsed);
        QFETCH(bool, starts);
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, kKey);
        AppModel &model = rig.make();
        QVERIFY(rig.startEngine());
        // 119 counted words: six lines of 17, and a 17-word open sentence that the model
        // merges with the line after it. The merged line and the one still translating count
        // for nothing. (A line without words never comes from speech.)
        QList<Heard> lines = wordLines(6, 17);
        Heard opened = wordLines(1, 17, 6).constFirst();
        opened.english.chop(1);
        opened.mergedWithNext = QStringLiteral("合并的译文");
        const QString merged = QStringLiteral("merged words are not counted here at all.");
        lines << opened << line(merged, QStringLiteral("合并的词"));
        if (extraWords)
            lines << line(QStringLiteral("more."));
        lines << Heard{QStringLiteral("open words are not counted here at all."), QString(), Heard::Answer::held};
        QVERIFY(rig.speak(lines));
        rig.now += elapsed;
        rig.tick();
        QCOMPARE(model.researchStatus().has_value(), starts);
        if (!starts)
            return;
        QCOMPARE(*model.researchStatus(), QStringLiteral("正在研究最近的内容（可能会联网搜索）…"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.deepSeek.requests().size() == 1, 20000);
        const QString user = userOf(rig.deepSeek.requests().first());
        QVERIFY(user.contains(label(0) + QStringLiteral(" talk")));
        QVERIFY(user.contains(QStringLiteral("more.（译文）")));
        // The merged line is in the merge's revision of the line before, not a line of its own.
        QVERIFY2(user.contains(opened.english + u' ' + merged + QStringLiteral("（合并的译文）")), qPrintable(user));
        QVERIFY(!user.contains(merged + QStringLiteral("（合并的词）")));
        QVERIFY(!user.contains(QStringLiteral("open words")));
        QVERIFY(!user.contains(kKey));
    }

    void materialWindow()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, kKey);
        // The first pass is answered; a later one stays open, so the events at the meeting's
        // end are those of the first.
        int passes = 0;
        rig.deepSeek.answerFor = [&](const Request &request) -> std::optional<Script> {
            if (!asksResearch(request))
                return std::nullopt;
            return ++passes == 1 ? FakeDeepSeekServer::stream({kFound}) : heldAnswer(kFound);
        };
        AppModel &model = rig.make();
        model.preferences().setResearchWebSearch(false);
        QVERIFY(rig.startEngine());
        // Line 68's translation lost its number: the re-check's answer revises it. Line 69's
        // translation failed.
        QList<Heard> lines = wordLines(70, 2);
        lines[68].english = label(68) + QStringLiteral(" talk 68.");
        lines[68].recheck = QStringLiteral("改过68");
        lines[69].answer = Heard::Answer::failed;
        lines[69].chinese.clear();
        QVERIFY(rig.speak(lines));
        rig.now += 150;
        rig.tick();
        QCOMPARE(model.researchStatus(), std::optional<QString>(QStringLiteral("正在研究最近的内容…")));
        QTRY_COMPARE_WITH_TIMEOUT(model.research().domain, QStringLiteral("心脏外科"), 20000);
        const QString user = userOf(rig.deepSeek.requests().first());
        QVERIFY(!user.contains(label(9) + QStringLiteral(" talk")));
        QVERIFY(user.contains(label(10) + QStringLiteral(" talk.（译文）")));
        QVERIFY(user.contains(label(68) + QStringLiteral(" talk 68.（改过68）")));
        QVERIFY(user.contains(label(69) + QStringLiteral(" talk.\n")) || user.endsWith(label(69) + QStringLiteral(" talk.")));
        QVERIFY(!offersTools(rig.deepSeek.requests().first()));
        QVERIFY(rig.recordBodyWith(kDomainNote).contains(kDomainNote));
        QVERIFY(model.researchStatus()->startsWith(QStringLiteral("已研究：")));

        // Only after another 150 s and 120 new words does the next pass start.
        QVERIFY(rig.speak(wordLines(1, 2, 70)));
        rig.now += 150;
        rig.tick();
        QCOMPARE(rig.deepSeek.requests().size(), 1);
        rig.now -= 150;
        QVERIFY(rig.speak(wordLines(59, 2, 71)));
        rig.now += 149.9;
        rig.tick();
        QVERIFY(model.researchStatus()->startsWith(QStringLiteral("已研究：")));
        rig.now += 0.1;
        rig.tick();
        QCOMPARE(model.researchStatus(), std::optional<QString>(QStringLiteral("正在研究最近的内容…")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.deepSeek.held(), 1, 20000);

        const QList<QJsonObject> events = rig.endedEvents(true);
        QVERIFY(!events.isEmpty());
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("research_reply")), 1);
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("research_result")), 1);
    }

    void webSearchFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("rejected");
        QTest::newRow("tool refused") << 422 << true;
        QTest::newRow("server error") << 500 << false;
        QTest::newRow("rate limit") << 429 << false;
        QTest::newRow("connection dropped") << 0 << false;
    }

    void webSearchFailure()
    {
        QFETCH(int, status);
        QFETCH(bool, rejected);
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, kKey);
        rig.deepSeek.enqueue(status ? FakeDeepSeekServer::error(status)
                                    : FakeDeepSeekServer::Script().delta(QStringLiteral("{\"dom")).drop());
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({kFound}));
        AppModel &model = rig.make();
        QVERIFY(rig.startEngine());
        QVERIFY(rig.speak(wordLines(10, 12)));
        rig.now += 150;
        rig.tick();
        QTRY_COMPARE_WITH_TIMEOUT(model.research().domain, QStringLiteral("心脏外科"), 20000);
        // The transport resends a refused tool request in its own forms first; the research
        // call's resend is the last request and goes without the tool.
        const QList<FakeDeepSeekServer::Request> requests = rig.deepSeek.requests();
        QCOMPARE(requests.size(), 2);
        QVERIFY(offersTools(requests.first()));
        QVERIFY(!offersTools(requests.last()));
        // Only a refusal switches the tool off for the rest of the run: the chat's question
        // offers it again after a dropped connection.
        model.askMeeting(QStringLiteral("讲了什么？"));
        QTRY_VERIFY_WITH_TIMEOUT(!model.chatBusy(), 20000);
        QVERIFY(rig.deepSeek.requests().size() > requests.size());
        QCOMPARE(offersTools(rig.deepSeek.requests().at(requests.size())), !rejected);
        QCOMPARE(model.research().domain, QStringLiteral("心脏外科"));
        // The one reply is noted as a reply to a question that offered the search.
        const QList<QJsonObject> events = rig.endedEvents(true);
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("research_reply")), 1);
        const auto reply = std::find_if(events.cbegin(), events.cend(), [](const QJsonObject &event) {
            return event.value(QStringLiteral("kind")).toString() == QStringLiteral("research_reply");
        });
        QVERIFY(reply != events.cend());
        QCOMPARE(reply->value(QStringLiteral("search")).toString(), QStringLiteral("1"));
    }

    void unparsedReplyRewinds()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, kKey);
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({QStringLiteral("没有 JSON")}));
        // The next pass's answer stays open: the events at the end are the first pass's.
        rig.deepSeek.enqueue(heldAnswer(kFound));
        AppModel &model = rig.make();
        QVERIFY(rig.startEngine());
        QVERIFY(rig.speak(wordLines(10, 12)));
        rig.now += 150;
        rig.tick();
        QTRY_COMPARE_WITH_TIMEOUT(model.researchStatus(),
                                  std::optional<QString>(QStringLiteral("这次没研究出结果，稍后再试。")), 20000);
        // The same lines count again at the next round.
        rig.now += 150;
        rig.tick();
        QVERIFY(model.researchStatus()->startsWith(QStringLiteral("正在研究")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.deepSeek.held(), 1, 20000);
        QVERIFY(userOf(rig.deepSeek.requests().last()).contains(label(0) + QStringLiteral(" talk")));

        const QList<QJsonObject> events = rig.endedEvents(true);
        QVERIFY(!events.isEmpty());
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("research_unparsed")), 1);
    }

    void nothingNew()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, kKey);
        // Two passes, each answered with the same findings.
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({kFound}));
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({kFound}));
        AppModel &model = rig.make();
        QVERIFY(rig.startEngine());
        QList<Heard> first = wordLines(10, 12);
        first[0].english.replace(label(0), QStringLiteral("Mara Quell"));
        QVERIFY(rig.speak(first));
        rig.now += 150;
        rig.tick();
        QTRY_VERIFY_WITH_TIMEOUT(model.researchStatus()->startsWith(QStringLiteral("已研究：")), 20000);
        QCOMPARE(model.research().names, QStringList{QStringLiteral("Mara Quell")});
        QVERIFY(rig.recordBodyWith(kDomainNote).contains(kDomainNote));

        const QList<Heard> second = wordLines(10, 12, 10);
        QVERIFY(rig.speak(second));
        // The record as the second pass begins: every line heard so far is saved.
        const QString lastHeard = captionEntry(rig.wallNow, second.constLast().english, second.constLast().chinese);
        const QString record = rig.recordBodyWith(lastHeard);
        QVERIFY2(record.contains(lastHeard), qPrintable(record));
        rig.now += 150;
        rig.tick();
        QVERIFY(model.researchStatus()->startsWith(QStringLiteral("正在研究")));
        QTRY_VERIFY_WITH_TIMEOUT(model.researchStatus()->startsWith(QStringLiteral("已研究：")), 20000);
        QCOMPARE(rig.deepSeek.requests().size(), 2);
        // The pass added nothing to the record: once a line heard after it is saved, that line
        // is all the record holds beyond what it held before.
        const Heard after = wordLines(1, 12, 20).constFirst();
        QVERIFY(rig.speak({after}));
        const QString entry = captionEntry(rig.wallNow, after.english, after.chinese);
        QCOMPARE(besides(rig.recordBodyWith(entry), entry), record);
        QCOMPARE(model.background().title, QStringLiteral("心脏外科"));

        // Both replies were taken in; only the first found anything.
        const QList<QJsonObject> events = rig.endedEvents(true);
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("research_reply")), 2);
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("research_result")), 1);
    }

    void soundAlikes()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, kKey);
        rig.platform.isDictionaryWord = [this](const QString &word) { return m_spelling.isWord(word); };
        // The quick check of the name confirms how it is written; every other question is a
        // caption's translation.
        rig.deepSeek.answerFor = [](const Request &request) -> std::optional<Script> {
            if (asksQuickCheck(request))
                return FakeDeepSeekServer::stream({QStringLiteral(
                    "{\"items\":[{\"heard\":\"Tarvick\",\"correct\":\"Tarvick\",\"kind\":\"人名\",\"zh\":\"\",\"sure\":true}]}")});
            return FakeDeepSeekServer::stream({QStringLiteral("译文")});
        };
        AppModel &model = rig.make();
        QVERIFY(rig.startEngine());
        // The name as it is written, heard before anything is known about it, and checked.
        QVERIFY(rig.speak({line(QStringLiteral("Tarvick said so.")), line(QStringLiteral("Again Tarvick spoke."))}));
        rig.now += 1.5;
        rig.tick();
        QTRY_VERIFY_WITH_TIMEOUT(model.research().names.contains(QStringLiteral("Tarvick")), 20000);

        // Units heard from here on are corrected before they are translated.
        const qsizetype asked = rig.deepSeek.requests().size();
        const QString valve = QStringLiteral("The valve was fine.");
        QVERIFY(hearCommitted(rig, valve));
        QCOMPARE(model.captionFlow().lines().at(2).english, valve);
        // Knowing the name corrected nothing already heard, nor this line: the record notes no
        // correction once it holds the line.
        QCOMPARE(rig.recordBodyWith(valve).count(kSoundAlikeNote), 0);
        QVERIFY(hearCommitted(rig, QStringLiteral("Tarwick said so.")));
        QVERIFY(hearCommitted(rig, QStringLiteral("Again Tarwick spoke.")));
        QCOMPARE(model.captionFlow().lines().at(3).english, QStringLiteral("Tarvick said so."));
        QCOMPARE(model.captionFlow().lines().at(4).english, QStringLiteral("Again Tarvick spoke."));
        QString sent;
        for (const Request &request : rig.deepSeek.requests().mid(asked))
            sent += request.contents().join(u'\n');
        QVERIFY2(sent.contains(QStringLiteral("Tarvick said so.")) && !sent.contains(QStringLiteral("Tarwick")),
                 qPrintable(sent));
        // The two corrections of the same word are noted once.
        const QString corrected = rig.recordBodyWhen([](const QString &body) {
            return body.count(QStringLiteral("Tarvick said so.")) == 2
                   && body.count(QStringLiteral("Again Tarvick spoke.")) == 2;
        });
        QCOMPARE(corrected.count(QStringLiteral("Again Tarvick spoke.")), 2);
        QCOMPARE(corrected.count(kSoundAlikeNote), 1);

        // The caption line that received the unit colours the corrected word; lines that were
        // heard right, or hold no correction, do not.
        QCOMPARE(model.captionFlow().lines().at(3).fixed, QStringList{QStringLiteral("Tarvick")});
        QCOMPARE(model.captionFlow().lines().at(4).fixed, QStringList{QStringLiteral("Tarvick")});
        for (int i : {0, 1, 2})
            QVERIFY(model.captionFlow().lines().at(i).fixed.isEmpty());

        const QList<QJsonObject> events = rig.endedEvents(true);
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("soundalike")), 2);
    }

    void quickChecks()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, kKey);
        rig.platform.isDictionaryWord = [this](const QString &word) { return m_spelling.isWord(word); };
        // Each quick check's answer waits until the test releases it; every other question is
        // a caption's translation.
        rig.deepSeek.answerFor = [](const Request &request) {
            return asksQuickCheck(request) ? heldAnswer(kNoItems) : FakeDeepSeekServer::stream({QStringLiteral("译文")});
        };
        AppModel &model = rig.make();
        QVERIFY(rig.startEngine());
        // Chinese units and research off queue nothing.
        QVERIFY(rig.speak({line(QStringLiteral("Zorvath说的对。"), QStringLiteral("Zorvath is right."))}));
        QCOMPARE(model.captionFlow().lines().constLast().language, std::optional<SpeechLanguage>(SpeechLanguage::chinese));
        model.preferences().setResearchEnabled(false);
        QVERIFY(rig.speak({line(QStringLiteral("Zorvath Quimbly spoke."))}));
        model.preferences().setResearchEnabled(true);
        QVERIFY(!model.researchStatus());

        // Four words wait 1.5 s from the first of them.
        QVERIFY(rig.speak({line(QStringLiteral("Zorvath and Quimbly met Blentor and Krastig."))}));
        QVERIFY(!model.researchStatus());
        rig.now += 1.4;
        rig.tick();
        QVERIFY(!model.researchStatus());
        // The fifth word sends the batch at once; the sixth and seventh wait for the next.
        QVERIFY(hearCommitted(rig, QStringLiteral("Then ZORVATH, Plomtic, Vexhaven and Drummock spoke.")));
        QCOMPARE(model.researchStatus(),
                 std::optional<QString>(QStringLiteral("正在查：Zorvath、Quimbly、Blentor、Krastig、Plomtic…")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.deepSeek.held(), 1, 20000);
        rig.deepSeek.release(Script());
        QTRY_COMPARE_WITH_TIMEOUT(model.researchStatus(), std::nullopt, 20000);
        QCOMPARE(quickChecksAsked(rig.deepSeek), 1);
        rig.now += 8;
        rig.tick();
        QCOMPARE(model.researchStatus(), std::optional<QString>(QStringLiteral("正在查：Vexhaven、Drummock…")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.deepSeek.held(), 1, 20000);
        rig.deepSeek.release(Script());
        QTRY_COMPARE_WITH_TIMEOUT(model.researchStatus(), std::nullopt, 20000);
        QCOMPARE(quickChecksAsked(rig.deepSeek), 2);

        const QList<QJsonObject> events = rig.endedEvents(true);
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("quick_reply")), 2);
    }

    void quickCheckCap()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, kKey);
        rig.platform.isDictionaryWord = [](const QString &) { return false; };
        AppModel &model = rig.make();
        QVERIFY(rig.startEngine());
        for (int i = 0; i < 40; ++i)
            rig.deepSeek.enqueue(FakeDeepSeekServer::stream({kNoItems}));
        for (int i = 0; i < 40; ++i) {
            rig.now += 8;
            const QString word = QStringLiteral("Qxv") + QChar(u'a' + i / 26) + QChar(u'a' + i % 26);
            QVERIFY(rig.speak({line(word + QStringLiteral(" spoke."))}));
            rig.now += 1.5;
            rig.tick();
            QCOMPARE(model.researchStatus(), std::optional<QString>(QStringLiteral("正在查：") + word + u'…'));
            QTRY_VERIFY_WITH_TIMEOUT(rig.deepSeek.requests().size() == i + 1 && !model.researchStatus(), 20000);
        }
        rig.now += 8;
        QVERIFY(rig.speak({line(QStringLiteral("Yetanotherword appears."))}));
        rig.now += 1.5;
        rig.tick();
        QVERIFY(!model.researchStatus());
        QCOMPARE(rig.deepSeek.requests().size(), 40);

        const QList<QJsonObject> events = rig.endedEvents(true);
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("quick_reply")), 40);
    }

    void shownLines()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, kKey);
        rig.platform.isDictionaryWord = [this](const QString &word) { return m_spelling.isWord(word); };
        // The meeting's end need not wait for the translator's background work to settle.
        rig.platform.timings.settlePolls = 0;
        // Research finds the misheard name; the quick check of it, answered later, finds the
        // same again. The lines corrected are translated again, each in words of its own: a
        // translation that repeats the line before is not taken.
        const QString fix = QStringLiteral("{\"heard\":\"Tarwick\",\"correct\":\"Tarvick\"");
        const QStringList retranslated{
            QStringLiteral("预算的事塔维克讲过了。"), QStringLiteral("日程安排由塔维克说明。"), QStringLiteral("人手问题塔维克提到了。"),
            QStringLiteral("价格方面塔维克有看法。"), QStringLiteral("出差安排塔维克讲了。"),   QStringLiteral("招聘塔维克也谈了。"),
            QStringLiteral("培训计划塔维克说了。"),   QStringLiteral("安全问题塔维克强调了。"), QStringLiteral("质量方面塔维克说明了。"),
            QStringLiteral("支持工作塔维克提过。"),   QStringLiteral("设计由塔维克介绍。"),     QStringLiteral("测试情况塔维克讲了。"),
            QStringLiteral("市场推广塔维克谈了。")};
        qsizetype askedAgain = 0;
        const auto asksAgain = [](const Request &request) {
            return request.contents().join(u'\n').contains(QStringLiteral("【原文已改正】"));
        };
        rig.deepSeek.answerFor = [&](const Request &request) -> std::optional<Script> {
            if (asksAgain(request))
                return FakeDeepSeekServer::stream({retranslated.value(askedAgain++, QStringLiteral("又一次重译。"))});
            if (asksResearch(request))
                return FakeDeepSeekServer::stream({QStringLiteral("{\"fixes\":[") + fix + QStringLiteral("}]}")});
            if (asksQuickCheck(request))
                return heldAnswer(QStringLiteral("{\"items\":[") + fix
                                  + QStringLiteral(",\"kind\":\"术语缩写\",\"zh\":\"\",\"sure\":true}]}"));
            return std::nullopt;
        };
        AppModel &model = rig.make();
        QList<Heard> lines;
        // An old line beyond the last 150, then 13 candidates, a Chinese line, a line whose
        // translation already carries the name, and an unfinished one.
        lines.append(line(QStringLiteral("Tarwick opened.")));
        while (lines.size() < 10 + 150 - 16)
            lines.append(line(QStringLiteral("Nothing here.")));
        const QStringList topics{QStringLiteral("budgets"),  QStringLiteral("schedules"), QStringLiteral("staffing"),
                                 QStringLiteral("pricing"),  QStringLiteral("travel"),    QStringLiteral("hiring"),
                                 QStringLiteral("training"), QStringLiteral("security"),  QStringLiteral("quality"),
                                 QStringLiteral("support"),  QStringLiteral("design"),    QStringLiteral("testing"),
                                 QStringLiteral("marketing")};
        for (const QString &topic : topics)
            lines.append(line(QStringLiteral("Tarwick spoke about ") + topic + u'.', QStringLiteral("塔维克发言。")));
        lines.append(line(QStringLiteral("Tarwick说的对。"), QStringLiteral("Tarwick is right.")));
        lines.append(line(QStringLiteral("Tarwick again."), QStringLiteral("Tarvick 又说。")));
        lines.append({QStringLiteral("Tarwick open"), QString(), Heard::Answer::held});
        QVERIFY(rig.speak(lines));
        QCOMPARE(model.captionFlow().lines().at(lines.size() - 3).language, std::optional<SpeechLanguage>(SpeechLanguage::chinese));
        const int first = int(lines.size()) - 150;
        QVERIFY(first > 0);

        // Listening again, the next beat starts the research pass (and the quick check).
        QVERIFY(rig.startEngine());
        rig.now += 150;
        rig.tick();
        QTRY_VERIFY_WITH_TIMEOUT(model.research().fixes.size() == 1, 20000);
        QCOMPARE(model.captionFlow().lines().first().english, QStringLiteral("Tarwick opened."));
        QCOMPARE(model.captionFlow().lines().last().english, QStringLiteral("Tarwick open"));
        int corrected = 0;
        for (const CaptionLine &l : model.captionFlow().lines())
            if (l.fixed.contains(QStringLiteral("Tarvick")))
                ++corrected;
        QCOMPARE(corrected, 15);
        const QString shownFix =
            QStringLiteral("〔研究纠正〕前面已经显示的 15 段字幕改过来了（字幕里换了颜色），其中 12 段的译文按改正后的原文重译：");
        QVERIFY(rig.recordBodyWith(shownFix).contains(shownFix));
        // The re-translations asked for, each with the corrected source, and taken in.
        const auto refixes = [&] {
            QStringList sent;
            for (const Request &request : rig.deepSeek.requests())
                if (asksAgain(request))
                    sent.append(request.contents().join(u'\n'));
            return sent;
        };
        QTRY_COMPARE_WITH_TIMEOUT(refixes().size(), 12, 20000);
        for (const QString &sent : refixes())
            QVERIFY2(sent.contains(QStringLiteral("Tarvick spoke about ")), qPrintable(sent));
        const auto retranslatedLines = [&] {
            return std::count_if(model.captionFlow().lines().cbegin(), model.captionFlow().lines().cend(),
                                 [&](const CaptionLine &l) { return retranslated.contains(l.chinese); });
        };
        QTRY_COMPARE_WITH_TIMEOUT(retranslatedLines(), 12, 20000);

        // A second pass finds nothing to change: no note, no event. The record before it holds
        // the twelve re-translations.
        const auto holdsRetranslations = [&](const QString &body) {
            return std::count_if(retranslated.cbegin(), retranslated.cend(),
                                 [&body](const QString &chinese) { return body.contains(chinese); })
                   == 12;
        };
        const QString record = rig.recordBodyWhen(holdsRetranslations);
        QVERIFY2(holdsRetranslations(record), qPrintable(record));
        QTRY_COMPARE_WITH_TIMEOUT(rig.deepSeek.held(), 1, 20000);
        QSignalSpy checked(&model, &AppModel::researchStatusChanged);
        rig.deepSeek.release(Script());
        QVERIFY(checked.wait(20000));
        // Once the line left translating is finished and saved, it is all the record holds
        // beyond what it held before the pass.
        const QString ending = QStringLiteral("塔维克开场");
        QVERIFY(rig.answerHeld(ending));
        const QString entry = captionEntry(rig.wallNow, QStringLiteral("Tarwick open"), ending);
        QCOMPARE(besides(rig.recordBodyWith(entry), entry), record);

        const QList<QJsonObject> events = rig.endedEvents(true);
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("quick_result")), 1);
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("refix")), 12);
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("shown_fix")), 1);
    }
};

DODEDAROV_TEST(AppModelResearchTest)
#include "AppModelResearchTest.moc"

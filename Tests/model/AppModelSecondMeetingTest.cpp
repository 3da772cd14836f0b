#include "TestMain.h"

#include "fakes/ModelQuestions.h"
#include "fakes/ModelRig.h"
#include "platform/Keychain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

using Heard = ModelRig::Heard;
using Request = FakeDeepSeekServer::Request;
using Script = FakeDeepSeekServer::Script;

constexpr int kWait = 20000;

// Every answer of the test's translation service carries these token counts.
constexpr int kPrompt = 100;
constexpr int kCompletion = 10;
constexpr int kCached = 40;

// The two words no dictionary knows: each is a suspect the meeting checks quickly.
const QString kAsked = QStringLiteral("Zorvath");
const QString kPending = QStringLiteral("Quimbly");

// The first meeting's last unit leaves its sentence open; the second meeting opens with the
// end of it again, as a speaker who repeats what was said just before the break would.
const QString kOpenEnding = QStringLiteral("Quimbly thinks Zorvath will show the plan");
const QString kRepeated = QStringLiteral("Zorvath will show the plan.");
const QString kRepeatedChinese = QStringLiteral("佐尔瓦斯会展示这个计划。");

const QString kNote = QStringLiteral("Speaker: Tarvick");
const QString kFirstDomain = QStringLiteral("心脏外科");
const QString kSecondDomain = QStringLiteral("航空工程");

Script answered(const QString &text)
{
    Script script;
    script.send(FakeDeepSeekServer::deltaWithUsageEvent(text, kPrompt, kCompletion, kCached)).done();
    return script;
}

// Lines of twelve words, enough together for a research pass: "<label> talk talk ... talk.".
// The labels tell the meetings' lines apart.
QList<Heard> researchLines(const QString &label)
{
    QList<Heard> lines;
    for (int i = 0; i < 10; ++i) {
        QStringList words{label + QChar(u'a' + i)};
        for (int w = 1; w < 12; ++w)
            words.append(QStringLiteral("talk"));
        lines.append({words.join(u' ') + u'.', QStringLiteral("大家在讨论这件事情。")});
    }
    return lines;
}

QString foundDomain(const QString &domain)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("domain"), domain}}).toJson(QJsonDocument::Compact));
}

// What the user meets at each turn of the second meeting, as text to compare: each names what
// would show if the first meeting had left something behind.
struct Seen {
    QString researchAtBegin;
    QString billedAtStart;
    QString firstLine;
    QString turns;
    QString quickCheck;
    QString earlyResearch;
    QString researchMaterial;
    QString requests;
    QString tokens;
    QString latencies;
    QString record;
    QString events;
};

QString joined(const QStringList &parts)
{
    return parts.join(QStringLiteral(" | "));
}

} // namespace

// A day of two meetings in one run: the first hears lines, a note, a quick check and research;
// "结束并开始新会议" begins the second, which opens with a speaker turn and the first meeting's
// last words again. Whatever the first meeting left in the model must not show in the
// second: its record, statistics, research, diagnostics, the words it asks about, and its
// first caption, which is no echo of a meeting that has ended.
class AppModelSecondMeetingTest final : public QObject {
    Q_OBJECT

    Seen m_seen;

private slots:
    void initTestCase()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::elevenLabsAccount, QString::fromUtf8(rig.scribe.expectedKey));
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-two-meetings"));
        rig.platform.isDictionaryWord = [](const QString &word) {
            return word.compare(kAsked, Qt::CaseInsensitive) != 0 && word.compare(kPending, Qt::CaseInsensitive) != 0;
        };
        int researchPasses = 0;
        rig.deepSeek.answerFor = [&researchPasses](const Request &request) -> std::optional<Script> {
            if (ModelQuestions::asksQuickCheck(request))
                return answered(QStringLiteral("{\"items\":[]}"));
            if (ModelQuestions::asksResearch(request))
                return answered(foundDomain(++researchPasses == 1 ? kFirstDomain : kSecondDomain));
            return answered(kRepeatedChinese);
        };
        AppModel &model = rig.make();
        const auto tick = [&](double seconds) {
            rig.now += seconds;
            rig.wallNow = rig.wallNow.addMSecs(qint64(seconds * 1000));
            rig.tick();
        };
        // No research or quick check is on its way ("正在研究…", "正在查：…").
        const auto quiet = [&] { return !model.researchStatus().value_or(QString()).startsWith(QStringLiteral("正在")); };
        // A wait for what the second meeting should come to show; when it gives up, the rows
        // below say what is missing.
        const auto awaitShown = [](const std::function<bool()> &shown, int ms) {
            if (!QTest::qWaitFor(shown, ms))
                qInfo("still waiting after %d ms; the rows tell what is missing", ms);
        };

        // The first meeting: a note, lines enough for research, a quick check of a word no
        // dictionary knows, and a last unit that leaves its sentence open with a new suspect
        // word still waiting to be checked.
        QVERIFY(rig.startEngine());
        model.submitNote(kNote, false);
        QVERIFY(rig.speak(researchLines(QStringLiteral("Lfirst"))));
        tick(150);
        QVERIFY(QTest::qWaitFor([&] { return model.research().domain == kFirstDomain; }, kWait));
        tick(60);
        QVERIFY(rig.speak({{kAsked + QStringLiteral(" opened the review."), QStringLiteral("佐尔瓦斯开始了评审。")}}));
        tick(1.5);
        QVERIFY(QTest::qWaitFor(quiet, kWait));
        QCOMPARE(std::count_if(rig.deepSeek.requests().cbegin(), rig.deepSeek.requests().cend(),
                               &ModelQuestions::asksQuickCheck),
                 1);
        model.toggle();
        QVERIFY(QTest::qWaitFor([&] { return !model.running(); }, kWait));
        QVERIFY(rig.speak({{kOpenEnding, QStringLiteral("昆布利认为佐尔瓦斯会展示这个计划")}}));

        // "结束并开始新会议". The first meeting's proofreading and review come after the second
        // has begun; what they ask is the first meeting's work.
        model.newMeeting();
        QVERIFY(QTest::qWaitFor([&] { return model.running() && model.meetingActive(); }, kWait));
        m_seen.researchAtBegin = model.research().domain + joined(model.research().names);
        QVERIFY(QTest::qWaitFor([&] {
            const QString status = model.diagnosticsStatus().value_or(QString());
            return status.startsWith(QStringLiteral("已生成诊断报告")) && !status.endsWith(u'…');
        }, kWait));
        const qsizetype askedBefore = rig.deepSeek.requestCount() + rig.captions.requestCount();
        const qsizetype ownAskedBefore = rig.deepSeek.requestCount();

        // Another speaker takes over after a filler and says the first meeting's last words.
        QVERIFY(rig.listenOnConnection());
        m_seen.billedAtStart = QString::number(model.billedSeconds());
        QJsonArray words{FakeScribeServer::word(QStringLiteral("Um."), QStringLiteral("speaker_0"))};
        for (const QString &word : kRepeated.split(u' ')) {
            words.append(FakeScribeServer::spacing());
            words.append(FakeScribeServer::word(word, QStringLiteral("speaker_1")));
        }
        const QString spoken = QStringLiteral("Um. ") + kRepeated;
        rig.scribe.send(FakeScribeServer::partial(spoken, words));
        rig.scribe.send(FakeScribeServer::partial(spoken, words));
        rig.scribe.send(FakeScribeServer::committed(spoken));
        awaitShown([&] { return !model.lines().isEmpty() && model.lines().constFirst().finished; }, kWait);
        m_seen.firstLine = model.lines().isEmpty()
            ? QStringLiteral("<no line>")
            : joined({model.lines().constFirst().english, model.lines().constFirst().chinese});
        const int turns = model.turnCount();

        // The words this meeting checks quickly are its own.
        const qsizetype requestsBefore = rig.deepSeek.requests().size();
        tick(1.5);
        awaitShown([&] { return rig.deepSeek.requests().size() > requestsBefore && quiet(); }, 5000);
        QStringList checked;
        for (qsizetype i = requestsBefore; i < rig.deepSeek.requests().size(); ++i)
            if (ModelQuestions::asksQuickCheck(rig.deepSeek.requests().at(i)))
                checked.append(rig.deepSeek.requests().at(i).contents().constLast().section(QStringLiteral("【拿不准的词】\n"), 1));
        m_seen.quickCheck = checked.isEmpty() ? QStringLiteral("<none asked>") : joined(checked);

        // Research waits its full interval from this meeting's start and reads this meeting's
        // lines.
        QVERIFY(rig.speak(researchLines(QStringLiteral("Lsecond"))));
        const auto researched = [&] {
            QStringList material;
            for (const Request &request : rig.deepSeek.requests())
                if (ModelQuestions::asksResearch(request))
                    material.append(request.contents().constLast());
            return material;
        };
        const qsizetype passesBefore = researched().size();
        tick(100 - 1.5);
        QTest::qWait(200);
        m_seen.earlyResearch = QString::number(researched().size() - passesBefore);
        tick(50);
        awaitShown([&] { return model.research().domain == kSecondDomain; }, kWait);
        const QStringList material = researched().mid(passesBefore);
        m_seen.researchMaterial = material.isEmpty() ? QStringLiteral("<none asked>") : material.constLast();

        // The statistics count this meeting's requests, tokens and captions only.
        QVERIFY(QTest::qWaitFor(quiet, kWait));
        const SessionStats &stats = model.stats();
        const qsizetype asked = rig.deepSeek.requestCount() + rig.captions.requestCount() - askedBefore;
        const qsizetype ownAsked = rig.deepSeek.requestCount() - ownAskedBefore;
        m_seen.requests = QStringLiteral("%1 of %2").arg(stats.requests).arg(asked);
        m_seen.tokens = QStringLiteral("%1/%2/%3 for %4")
                            .arg(stats.promptTokens).arg(stats.completionTokens).arg(stats.cachedTokens).arg(ownAsked);
        m_seen.latencies = QStringLiteral("%1 for %2 lines").arg(stats.latencies.size()).arg(model.lines().size());

        // The record and the diagnostics of the second meeting.
        m_seen.record = rig.recordBodyWith(researchLines(QStringLiteral("Lsecond")).constLast().english);
        model.toggle();
        QVERIFY(QTest::qWaitFor([&] { return !model.running(); }, kWait));
        const QList<QJsonObject> logged = rig.endedEvents();
        QStringList events;
        for (const QJsonObject &event : logged)
            events.append(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
        m_seen.events = events.join(u'\n');
        // The first unit goes to translation as a new speaker's.
        const auto unit = std::find_if(logged.cbegin(), logged.cend(), [](const QJsonObject &event) {
            return event.value(QStringLiteral("kind")).toString() == QStringLiteral("unit");
        });
        m_seen.turns = joined({QString::number(turns),
                               unit == logged.cend() ? QStringLiteral("<no unit>") : unit->value(QStringLiteral("turn")).toString()});
    }

    void secondMeetingHoldsNothingOfTheFirst_data()
    {
        QTest::addColumn<QString>("seen");
        QTest::addColumn<QString>("expected");
        const Seen &s = m_seen;
        QTest::newRow("research starts empty") << s.researchAtBegin << QString();
        QTest::newRow("billing counts from zero") << s.billedAtStart << QStringLiteral("0");
        QTest::newRow("repeated last words are captioned")
            << s.firstLine << joined({kRepeated, kRepeatedChinese});
        QTest::newRow("speaker turn counts") << s.turns << joined({QStringLiteral("1"), QStringLiteral("1")});
        QTest::newRow("quick check asks this meeting's words")
            << s.quickCheck << kAsked + QStringLiteral("    原句：") + kRepeated;
        QTest::newRow("research waits from this meeting's start") << s.earlyResearch << QStringLiteral("0");
        QTest::newRow("research reads this meeting's lines")
            << QString::number(s.researchMaterial.count(QStringLiteral("Lsecond"))) << QStringLiteral("10");
        QTest::newRow("requests counted") << s.requests
                                          << QStringLiteral("%1 of %1").arg(s.requests.section(QStringLiteral(" of "), 1));
        const int own = s.tokens.section(QStringLiteral(" for "), 1).toInt();
        QTest::newRow("tokens counted") << s.tokens
                                        << QStringLiteral("%1/%2/%3 for %4")
                                               .arg(own * kPrompt).arg(own * kCompletion).arg(own * kCached).arg(own);
        QTest::newRow("latencies counted") << s.latencies << QStringLiteral("11 for 11 lines");
    }

    void secondMeetingHoldsNothingOfTheFirst()
    {
        QFETCH(QString, seen);
        QFETCH(QString, expected);
        QCOMPARE(seen, expected);
    }

    // Texts of the first meeting that would show in the second's material, record or log.
    void firstMeetingLeavesNoTrace_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trace");
        const Seen &s = m_seen;
        for (const auto &[where, text] : {std::pair{"research material", s.researchMaterial},
                                          std::pair{"record", s.record}, std::pair{"diagnostics", s.events}}) {
            QTest::newRow(qPrintable(QStringLiteral("%1: lines").arg(QLatin1String(where)))) << text << QStringLiteral("Lfirst");
            QTest::newRow(qPrintable(QStringLiteral("%1: open ending").arg(QLatin1String(where)))) << text << kPending;
            QTest::newRow(qPrintable(QStringLiteral("%1: research").arg(QLatin1String(where)))) << text << kFirstDomain;
            QTest::newRow(qPrintable(QStringLiteral("%1: note").arg(QLatin1String(where)))) << text << QStringLiteral("Tarvick");
        }
    }

    void firstMeetingLeavesNoTrace()
    {
        QFETCH(QString, text);
        QFETCH(QString, trace);
        QVERIFY2(!text.isEmpty(), "nothing was seen");
        QVERIFY2(!text.contains(trace), qPrintable(text));
    }

    // The second meeting's diagnostics begin with its own start, at its first second, and tell
    // of its turn and its first unit as they were heard.
    void diagnosticsAreTheSecondMeetings()
    {
        const QStringList events = m_seen.events.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(!events.isEmpty(), "no events");
        const QJsonObject first = QJsonDocument::fromJson(events.constFirst().toUtf8()).object();
        QCOMPARE(first.value(QStringLiteral("kind")).toString(), QStringLiteral("start"));
        QVERIFY2(first.value(QStringLiteral("t")).toDouble() < 1.0, qPrintable(events.constFirst()));
        for (const char *kind : {"turn_ignored", "echo_dropped"})
            QVERIFY2(!m_seen.events.contains(QStringLiteral("\"kind\":\"%1\"").arg(QLatin1String(kind))),
                     qPrintable(m_seen.events));
    }
};

DODEDAROV_TEST(AppModelSecondMeetingTest)
#include "AppModelSecondMeetingTest.moc"

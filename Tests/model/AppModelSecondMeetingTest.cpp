#include "TestMain.h"

#include "fakes/ModelQuestions.h"
#include "fakes/ModelRig.h"
#include "intelligence/BrowserTabs.h"
#include "platform/Keychain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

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
const QString kTranslated = QStringLiteral("佐尔瓦斯会展示这个计划。");
// Short Chinese without a function character: soon after speech in a third language it
// could be Japanese, otherwise it is Chinese.
const QString kShortChinese = QStringLiteral("好主意。");

// A meeting checks words quickly forty times at most; they come in batches of five, the next
// eight seconds after the last.
constexpr int kQuickChecks = 40;
constexpr int kQuickBatch = 5;
constexpr double kQuickSpacing = 8;
// Made-up words no dictionary knows, each a suspect for a quick check.
const QString kUnknown = QStringLiteral("Kelmar");

// A sentence whose first translation leaves most of it out: it is asked for again in full, once
// for each line.
const QString kLongSentence = QStringLiteral("The pilots will review every route before the winter season begins.");
const QString kCutShort = QStringLiteral("冬季之前。");
const QString kInFull = QStringLiteral("冬季开始之前，飞行员们会审查每一条航线。");

// A name both meetings' research finds in their lines, and how the recogniser mishears it once
// in each meeting: the correction is noted in each meeting's record.
const QString kName = QStringLiteral("Dorvick");
const QString kMisheardName = QStringLiteral("Dorwick");
const QString kMisheard = kMisheardName + QStringLiteral(" said so.");
const QString kCorrected = QStringLiteral("Dorvick said so.");
const QString kSoundAlikeNote = QStringLiteral("〔近音纠正〕");
// The first meeting ends while a line's translation is on its way and, behind it, a unit with the
// name misheard waits its turn, corrected; the second meeting hears the name right.
const QString kHeldLine = QStringLiteral("Please hold the line.");
const QString kWaitingFix = kMisheardName + QStringLiteral(" agreed.");
const QString kHeardRight = kName + QStringLiteral(" agreed.");

// A line continued by a second piece that ends its sentence is asked for again as a whole.
const QString kSecondPiece = QStringLiteral("Then lunch.");
const QString kSecondPieceTranslated = QStringLiteral("然后吃午饭。");

// Heard seconds after the speaker paused: the line's latency is measured from that pause.
const QString kAfterPause = QStringLiteral("Lfirst after the pause.");

// The open browser tab the meeting is judged to be about.
const BrowserTabs::Tab kTab{QUrl(QStringLiteral("https://talks.example.org/flight-plan")), QStringLiteral("Flight plan review")};
const QString kTabJudged = QStringLiteral("{\"index\":0,\"sure\":true,\"why\":\"讲的是飞行计划\"}");

const QString kNote = QStringLiteral("Speaker: Tarvick");
const QString kFirstDomain = QStringLiteral("心脏外科");
const QString kSecondDomain = QStringLiteral("航空工程");
const QString kFirstRecap = QStringLiteral("第一场会议讨论了手术安排。");
const QString kSecondRecap = QStringLiteral("第二场会议讨论了飞行计划。");

Script answered(const QString &text)
{
    Script script;
    script.send(FakeDeepSeekServer::deltaWithUsageEvent(text, kPrompt, kCompletion, kCached)).done();
    return script;
}

// An answer kept open until the test releases it.
Script held(const QString &text)
{
    Script script;
    script.hold().send(FakeDeepSeekServer::deltaWithUsageEvent(text, kPrompt, kCompletion, kCached)).done();
    return script;
}

bool asksRecap(const Request &request)
{
    return request.contents().join(u'\n').contains(QStringLiteral("写“前情提要”"));
}

bool asksTabJudge(const Request &request)
{
    return request.contents().join(u'\n').contains(QStringLiteral("判断用户正在听的是哪一个标签页"));
}

QString json(const QString &key, const QString &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{key, value}}).toJson(QJsonDocument::Compact));
}

// A research answer: the meeting's field, and the name its lines mention.
QString researched(const QString &domain)
{
    const QJsonObject answer{{QStringLiteral("domain"), domain}, {QStringLiteral("names"), QJsonArray{kName}}};
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

// Ten lines of 26 words, enough together for a research pass and a recap:
// "<label><letter> talk talk ... talk.", the first naming someone. The labels tell the meetings'
// lines apart.
QList<ModelRig::Heard> talk(const QString &label)
{
    QList<ModelRig::Heard> lines;
    for (int i = 0; i < 10; ++i) {
        QStringList words{label + QChar(u'a' + i)};
        if (i == 0)
            words.append(kName);
        for (qsizetype w = words.size(); w < 26; ++w)
            words.append(QStringLiteral("talk"));
        lines.append({words.join(u' ') + u'.', QStringLiteral("大家在讨论这件事情。")});
    }
    return lines;
}

// `count` made-up words from the `from`th on: "Kelmaraa", "Kelmarab", ...
QStringList unknownWords(int from, int count)
{
    QStringList words;
    for (int i = from; i < from + count; ++i)
        words.append(kUnknown + QChar(u'a' + i / 26) + QChar(u'a' + i % 26));
    return words;
}

QString joined(const QStringList &parts)
{
    return parts.join(QStringLiteral(" | "));
}

// What the user meets at each turn of the second meeting, as text to compare: each would show
// something else if the first meeting had left its state behind.
struct Seen {
    QString rowsAtBegin;
    QString researchAtBegin;
    QString billedAtStart;
    QString firstLine;
    QString shortChinese;
    QString turns;
    QString quickCheck;
    QString earlyRecap;
    QString recapMaterial;
    QString earlyResearch;
    QString researchMaterial;
    QString tabLooks;
    QString merged;
    QString cutShort;
    QString soundAlikeNotes;
    QString smoothed;
    QString heardRight;
    QString requests;
    QString tokens;
    QString latencies;
    QString lineLatencies;
    QString record;
    QString events;
    QString report;
    // The third meeting, after a second that matched a browser tab and ended on a speaker turn
    // with nothing said after it.
    QString thirdFirstUnit;
    QString thirdTabLooks;
};

// Continues line `id` with a second piece that ends its sentence, as the translator does when
// the speaker goes on within seconds: the line then holds two pieces.
void continueLine(Translator::Handlers &h, int id)
{
    h.continueLine(id, kSecondPiece);
    h.append(id, kSecondPieceTranslated);
    h.finish(id, true);
}

int count(const QList<QJsonObject> &events, const QString &kind)
{
    return int(std::count_if(events.cbegin(), events.cend(), [&kind](const QJsonObject &event) {
        return event.value(QStringLiteral("kind")).toString() == kind;
    }));
}

} // namespace

// A day of two meetings in one run: the first hears lines, a note, a translation cut short and
// asked for again, a name misheard and corrected, speech in a third language, research and
// recaps, and all the quick checks a meeting may make, and ends with research, a recap and its
// last quick check still unanswered and a suspect word not yet checked; "结束并开始新会议"
// begins the second, which opens with a speaker turn and the first meeting's last words again.
// Whatever the first meeting left in the model must not show in the second: its record,
// statistics, research, recap, diagnostics, the words it asks about and how many, the lines it
// asked about again, the corrections it noted, and its first captions, which are no echo of a
// meeting that has ended.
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
            return word.compare(kAsked, Qt::CaseInsensitive) != 0 && word.compare(kPending, Qt::CaseInsensitive) != 0
                && word.compare(kMisheardName, Qt::CaseInsensitive) != 0 && !word.startsWith(kUnknown, Qt::CaseInsensitive);
        };
        // The first meeting's first research and recap are answered at once; its second ones,
        // and its last quick check, are still on their way when it ends.
        int researchPasses = 0;
        int recaps = 0;
        bool quickHeld = false;
        bool lineHeld = false;
        rig.deepSeek.answerFor = [&](const Request &request) -> std::optional<Script> {
            if (ModelQuestions::asksQuickCheck(request))
            {
                // The first meeting's check of the suspect word is its last one.
                const bool hold = !quickHeld && request.contents().constLast().contains(kAsked);
                quickHeld = quickHeld || hold;
                return hold ? held(QStringLiteral("{\"items\":[]}")) : answered(QStringLiteral("{\"items\":[]}"));
            }
            if (ModelQuestions::asksResearch(request)) {
                ++researchPasses;
                return researchPasses == 2 ? held(json(QStringLiteral("domain"), kFirstDomain))
                                           : answered(researched(researchPasses == 1 ? kFirstDomain : kSecondDomain));
            }
            if (asksTabJudge(request))
                return answered(kTabJudged);
            if (asksRecap(request)) {
                ++recaps;
                return recaps == 2 ? held(json(QStringLiteral("recap"), kFirstRecap))
                                   : answered(json(QStringLiteral("recap"), recaps == 1 ? kFirstRecap : kSecondRecap));
            }
            // Only the line's own translation; later questions about the meeting quote it too.
            if (!lineHeld && request.contents().constLast().contains(kHeldLine)) {
                lineHeld = true;
                return held(QStringLiteral("请稍等。"));
            }
            return answered(kTranslated);
        };
        // The first meeting's post-meeting work does not wait long for the line still on its way.
        rig.platform.timings.settlePollInterval = 0.02;
        // The browser's tabs are looked at twice a meeting, or until one matches the speech;
        // the first meeting's second look is still on its way when it ends. From the second
        // meeting on, the browser shows the tab the meeting is about.
        int tabLooks = 0;
        std::function<void(const QList<BrowserTabs::Tab> &)> heldTabs;
        rig.platform.browserTabs = [&](std::function<void(const QList<BrowserTabs::Tab> &)> done) {
            ++tabLooks;
            if (tabLooks == 2)
                heldTabs = std::move(done);
            else if (tabLooks < 2)
                done({});
            else
                done({kTab});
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
        const auto asked = [&](bool (*kind)(const Request &), qsizetype from) {
            QStringList users;
            for (qsizetype i = from; i < rig.deepSeek.requests().size(); ++i)
                if (kind(rig.deepSeek.requests().at(i)))
                    users.append(rig.deepSeek.requests().at(i).contents().constLast());
            return users;
        };
        // The recogniser commits `text`: the line the meeting shows for it once it is translated,
        // as it reads then.
        const auto hearLine = [&](const QString &text) {
            const qsizetype id = model.captionFlow().lines().size();
            rig.scribe.send(FakeScribeServer::committed(text));
            awaitShown([&] { return model.captionFlow().lines().size() > id && model.captionFlow().lines().at(id).finished; }, kWait);
            return model.captionFlow().lines().size() > id ? model.captionFlow().lines().at(id).english : QStringLiteral("<no line>");
        };

        // The first meeting.
        QVERIFY(rig.startEngine());
        model.submitNote(kNote, false);
        QVERIFY(rig.speak(talk(QStringLiteral("Lfirst"))));
        // The first line goes on in a second piece and is asked for again as a whole.
        Translator::Handlers &h = rig.translatorHandlers();
        continueLine(h, 0);
        // The speaker pauses; the line heard seconds later is measured from the pause.
        rig.now += 1;
        QVERIFY(rig.engineInput.deliver(QList<float>(1600, 0.0f)));
        rig.now += 5;
        QCOMPARE(hearLine(kAfterPause), kAfterPause);
        tick(150);
        QVERIFY(QTest::qWaitFor([&] { return model.research().domain == kFirstDomain && model.recap() == kFirstRecap; }, kWait));
        // Among the later lines, one whose translation comes out cut short and is asked for
        // again.
        QList<ModelRig::Heard> more = talk(QStringLiteral("Lmore"));
        more.insert(4, {kLongSentence, kCutShort, ModelRig::Heard::Answer::translated, QString(), std::nullopt,
                        std::nullopt, kInFull});
        QVERIFY(rig.speak(more));
        const auto cutShortLine = std::find_if(model.captionFlow().lines().cbegin(), model.captionFlow().lines().cend(), [](const CaptionLine &line) {
            return line.english == kLongSentence;
        });
        QVERIFY(cutShortLine != model.captionFlow().lines().cend());
        const int cutShortId = cutShortLine->id;
        tick(150);
        QVERIFY(QTest::qWaitFor([&] { return rig.deepSeek.held() == 2; }, kWait));
        QCOMPARE(tabLooks, 2);
        // The name the research found, misheard and corrected.
        QVERIFY(rig.listenOnConnection());
        QCOMPARE(hearLine(kMisheard), kCorrected);
        tick(60);

        // Words nobody knows, checked quickly in batches, each the spacing after the last: all
        // of the meeting's checks but one go to them.
        const int unknownCount = (kQuickChecks - 1) * kQuickBatch;
        QList<ModelRig::Heard> unknownLines;
        for (int from = 0; from < unknownCount; from += 15)
            unknownLines.append({unknownWords(from, 15).join(u' ') + QStringLiteral(" spoke."),
                                 QStringLiteral("他一口气提到了许多陌生的名字。")});
        const auto checking = [&] { return model.researchStatus().value_or(QString()).startsWith(QStringLiteral("正在查")); };
        const QString lastUnknown = unknownWords(unknownCount - 1, 1).constFirst();
        QVERIFY(rig.speak(unknownLines));
        while (!model.researchStatus().value_or(QString()).contains(lastUnknown)) {
            QVERIFY(QTest::qWaitFor([&] { return !checking(); }, kWait));
            tick(kQuickSpacing);
            QVERIFY(checking());
        }
        QVERIFY(QTest::qWaitFor([&] { return !checking(); }, kWait));

        // Within seconds of that check: speech in a third language, and a suspect word with
        // enough others for a full batch, which waits for the spacing.
        QVERIFY(rig.speak({{QStringLiteral("これはいいですね。"), QStringLiteral("这很好。"),
                            ModelRig::Heard::Answer::translated, QStringLiteral("This is good.")},
                           {kAsked + QStringLiteral(" opened the review with ") + unknownWords(unknownCount, kQuickBatch - 1).join(u' ')
                                + u'.',
                            QStringLiteral("佐尔瓦斯和几位同事开始了评审。")}}));
        model.toggle();
        QVERIFY(QTest::qWaitFor([&] { return !model.running(); }, kWait));
        QVERIFY(rig.speak({{kOpenEnding, QStringLiteral("昆布利认为佐尔瓦斯会展示这个计划")}}));
        QVERIFY(!checking());
        QVERIFY(rig.listenOnConnection());
        // A line's translation still on its way (well after the open ending, which it does not
        // continue), and the corrected unit waiting behind it. The open ending is heard again
        // after them: once it shows, both were handled, and it is the meeting's last unit.
        rig.now += 9;
        rig.scribe.send(FakeScribeServer::committed(kHeldLine));
        QVERIFY(QTest::qWaitFor([&] { return rig.deepSeek.held() == 3; }, kWait));
        rig.scribe.send(FakeScribeServer::committed(kWaitingFix));
        rig.scribe.send(FakeScribeServer::partial(kOpenEnding));
        QVERIFY(QTest::qWaitFor([&] { return model.captionFlow().partial() == kOpenEnding; }, kWait));
        // Listening goes on for the meeting's last quick check, which takes the full batch and
        // leaves the open ending's suspect word for later.
        tick(kQuickSpacing);
        QVERIFY(QTest::qWaitFor([&] { return rig.deepSeek.held() == 4; }, kWait));
        model.toggle();
        QVERIFY(QTest::qWaitFor([&] { return !model.running(); }, kWait));

        // "结束并开始新会议". The first meeting's answers still on their way arrive after the
        // second has begun; its proofreading and review are asked for after that.
        model.newMeeting();
        QVERIFY(QTest::qWaitFor([&] { return model.running() && model.meetingActive(); }, kWait));
        m_seen.rowsAtBegin = joined(model.captionFlow().layout().rows);
        m_seen.researchAtBegin = model.research().domain + joined(model.research().names);
        rig.deepSeek.release(Script());
        heldTabs({});
        const int tabLooksBefore = tabLooks;
        QVERIFY2(QTest::qWaitFor([&] {
            const QString status = model.diagnosticsStatus().value_or(QString());
            return status.startsWith(QStringLiteral("已生成诊断报告")) && !status.endsWith(u'…');
        }, kWait), qPrintable(model.diagnosticsStatus().value_or(QStringLiteral("<none>")) + u'|' + model.proofreadStatus().value_or(QStringLiteral("<none>"))));
        const qsizetype askedBefore = rig.deepSeek.requestCount() + rig.captions.requestCount();
        const qsizetype ownAskedBefore = rig.deepSeek.requestCount();
        const qsizetype requestsBefore = rig.deepSeek.requests().size();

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
        awaitShown([&] { return !model.captionFlow().lines().isEmpty() && model.captionFlow().lines().constFirst().finished; }, kWait);
        m_seen.firstLine = model.captionFlow().lines().isEmpty()
            ? QStringLiteral("<no line>")
            : joined({model.captionFlow().lines().constFirst().english, model.captionFlow().lines().constFirst().chinese});
        const int turns = model.captionFlow().turnCount();
        // The speaker goes on in a second piece: this meeting's first line is asked for again as
        // a whole, as the first meeting's was.
        continueLine(h, 0);
        // Then a few Chinese words, seconds after the first meeting's Japanese.
        rig.scribe.send(FakeScribeServer::committed(kShortChinese));
        awaitShown([&] { return model.captionFlow().lines().size() > 1 && model.captionFlow().lines().at(1).finished; }, kWait);
        const std::optional<SpeechLanguage> language = model.captionFlow().lines().size() > 1 ? model.captionFlow().lines().at(1).language : std::nullopt;
        m_seen.shortChinese = !language ? QStringLiteral("<none>")
            : *language == SpeechLanguage::chinese ? QStringLiteral("chinese")
                                                  : QStringLiteral("not chinese");

        // The words this meeting checks quickly are its own.
        tick(1.5);
        awaitShown([&] { return !asked(&ModelQuestions::asksQuickCheck, requestsBefore).isEmpty() && quiet(); }, 5000);
        QStringList checked;
        for (const QString &user : asked(&ModelQuestions::asksQuickCheck, requestsBefore))
            checked.append(user.section(QStringLiteral("【拿不准的词】\n"), 1));
        m_seen.quickCheck = checked.isEmpty() ? QStringLiteral("<none asked>") : joined(checked);

        // The recap and research wait their full intervals from this meeting's start and read
        // this meeting's lines.
        QVERIFY(rig.speak(talk(QStringLiteral("Lsecond"))));
        tick(30 - 1.5);
        QTest::qWait(200);
        m_seen.earlyRecap = QString::number(asked(&asksRecap, requestsBefore).size());
        tick(70);
        QTest::qWait(200);
        m_seen.earlyResearch = QString::number(asked(&ModelQuestions::asksResearch, requestsBefore).size());
        awaitShown([&] { return model.recap() == kSecondRecap; }, kWait);
        m_seen.recapMaterial = joined(asked(&asksRecap, requestsBefore));
        tick(50);
        awaitShown([&] { return model.research().domain == kSecondDomain; }, kWait);
        m_seen.researchMaterial = joined(asked(&ModelQuestions::asksResearch, requestsBefore));
        m_seen.tabLooks = QString::number(tabLooks - tabLooksBefore);

        // An open sentence is merged with the line that ends it.
        m_seen.merged = rig.speak({{QStringLiteral("And then the pilots will"), QStringLiteral("然后飞行员们会"),
                                    ModelRig::Heard::Answer::translated, QString(), std::nullopt,
                                    QStringLiteral("然后飞行员们会检查飞机。")},
                                   {QStringLiteral("check the aircraft."), QStringLiteral("检查飞机。")}})
            ? QStringLiteral("merged")
            : QStringLiteral("not merged");
        QVERIFY(rig.speak({{QStringLiteral("The crew agreed."), QStringLiteral("机组同意了。")}}));

        // The statistics count this meeting's requests, tokens and captions only.
        QVERIFY(QTest::qWaitFor(quiet, kWait));
        const SessionStats &stats = model.stats();
        const qsizetype sent = rig.deepSeek.requestCount() + rig.captions.requestCount() - askedBefore;
        const qsizetype ownSent = rig.deepSeek.requestCount() - ownAskedBefore;
        m_seen.requests = QStringLiteral("%1 of %2").arg(stats.requests).arg(sent);
        m_seen.tokens = QStringLiteral("%1/%2/%3 for %4")
                            .arg(stats.promptTokens).arg(stats.completionTokens).arg(stats.cachedTokens).arg(ownSent);
        m_seen.latencies = QStringLiteral("%1 for %2 lines").arg(stats.latencies.size()).arg(model.captionFlow().lines().size());

        // The line in the place of the first meeting's cut-short one comes out cut short as well.
        QCOMPARE(model.captionFlow().lines().size(), cutShortId);
        m_seen.cutShort = rig.speak({{kLongSentence, kCutShort, ModelRig::Heard::Answer::translated, QString(),
                                      std::nullopt, std::nullopt, kInFull}})
            ? QStringLiteral("asked again in full")
            : QStringLiteral("left cut short");
        // The name this meeting's research found, misheard as in the first meeting: the
        // correction is noted in this meeting's record too.
        QVERIFY(rig.listenOnConnection());
        const QString misheard = hearLine(kMisheard);
        m_seen.soundAlikeNotes = joined({misheard, QString::number(rig.recordBodyWith(misheard).count(kSoundAlikeNote))});
        // The name heard right: nothing in its line is marked as corrected.
        const qsizetype rightId = model.captionFlow().lines().size();
        QCOMPARE(hearLine(kHeardRight), kHeardRight);
        const QStringList marked = model.captionFlow().lines().at(rightId).fixed;
        m_seen.heardRight = marked.isEmpty() ? QStringLiteral("<none>") : joined(marked);

        // The record and the diagnostics of the second meeting.
        m_seen.record = rig.recordBodyWith(talk(QStringLiteral("Lsecond")).constLast().english);
        // It ends on another speaker's turn, who says nothing but fillers.
        const QString lastSentence = QStringLiteral("We will land soon.");
        const QString lastSpoken = lastSentence + QStringLiteral(" Um, uh.");
        QJsonArray lastWords;
        for (const QString &word : lastSpoken.split(u' ')) {
            if (!lastWords.isEmpty())
                lastWords.append(FakeScribeServer::spacing());
            lastWords.append(FakeScribeServer::word(word, lastSentence.contains(word) ? QStringLiteral("speaker_0")
                                                                                      : QStringLiteral("speaker_1")));
        }
        const int turnsBeforeEnd = model.captionFlow().turnCount();
        rig.scribe.send(FakeScribeServer::partial(lastSpoken, lastWords));
        rig.scribe.send(FakeScribeServer::partial(lastSpoken, lastWords));
        rig.scribe.send(FakeScribeServer::committed(lastSpoken));
        QVERIFY(QTest::qWaitFor([&] {
            return model.captionFlow().turnCount() > turnsBeforeEnd && model.captionFlow().lines().constLast().english == lastSentence
                && model.captionFlow().lines().constLast().finished;
        }, kWait));
        model.toggle();
        QVERIFY(QTest::qWaitFor([&] { return !model.running(); }, kWait));
        const QList<QJsonObject> logged = rig.endedEvents();
        QStringList events;
        for (const QJsonObject &event : logged)
            events.append(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
        m_seen.events = events.join(u'\n');
        m_seen.smoothed = QString::number(count(logged, QStringLiteral("smooth_request")));
        m_seen.report = rig.diagnosticsFile(QStringLiteral("诊断.md"));
        const QString latencyLine = m_seen.report.section(QStringLiteral("- 出字延迟"), 1).section(u'\n', 0, 0);
        m_seen.lineLatencies = latencyLine.isEmpty() ? QStringLiteral("<none>") : latencyLine;
        // The first unit goes to translation as a new speaker's.
        const auto unit = std::find_if(logged.cbegin(), logged.cend(), [](const QJsonObject &event) {
            return event.value(QStringLiteral("kind")).toString() == QStringLiteral("unit");
        });
        m_seen.turns = joined({QString::number(turns),
                               unit == logged.cend() ? QStringLiteral("<no unit>") : unit->value(QStringLiteral("turn")).toString()});

        // The third meeting: one speaker, and the browser's tab looked at again.
        QVERIFY(rig.listenOnConnection());
        const int tabLooksBeforeThird = tabLooks;
        QVERIFY(rig.speak(talk(QStringLiteral("Lthird"))));
        tick(1);
        QTest::qWait(200);
        m_seen.thirdTabLooks = QString::number(tabLooks - tabLooksBeforeThird);
        model.toggle();
        QVERIFY(QTest::qWaitFor([&] { return !model.running(); }, kWait));
        const QList<QJsonObject> third = rig.endedEvents();
        const auto thirdUnit = std::find_if(third.cbegin(), third.cend(), [](const QJsonObject &event) {
            return event.value(QStringLiteral("kind")).toString() == QStringLiteral("unit");
        });
        m_seen.thirdFirstUnit = thirdUnit == third.cend()
            ? QStringLiteral("<no unit>")
            : joined({thirdUnit->value(QStringLiteral("text")).toString(), thirdUnit->value(QStringLiteral("turn")).toString()});
    }

    void secondMeetingHoldsNothingOfTheFirst_data()
    {
        QTest::addColumn<QString>("seen");
        QTest::addColumn<QString>("expected");
        const Seen &s = m_seen;
        QTest::newRow("caption rows start empty") << s.rowsAtBegin << QString();
        QTest::newRow("research starts empty") << s.researchAtBegin << QString();
        QTest::newRow("billing counts from zero") << s.billedAtStart << QStringLiteral("0");
        QTest::newRow("repeated last words are captioned") << s.firstLine << joined({kRepeated, kTranslated});
        QTest::newRow("speaker turn counts") << s.turns << joined({QStringLiteral("1"), QStringLiteral("1")});
        QTest::newRow("short Chinese is Chinese") << s.shortChinese << QStringLiteral("chinese");
        QTest::newRow("quick check asks this meeting's words")
            << s.quickCheck << kAsked + QStringLiteral("    原句：") + kRepeated;
        QTest::newRow("recap waits from this meeting's start") << s.earlyRecap << QStringLiteral("0");
        QTest::newRow("recap reads this meeting's lines")
            << QString::number(s.recapMaterial.count(QStringLiteral("Lsecond"))) << QStringLiteral("10");
        QTest::newRow("research waits from this meeting's start") << s.earlyResearch << QStringLiteral("0");
        QTest::newRow("research reads this meeting's lines")
            << QString::number(s.researchMaterial.count(QStringLiteral("Lsecond"))) << QStringLiteral("10");
        QTest::newRow("browser tabs looked at") << s.tabLooks << QStringLiteral("1");
        QTest::newRow("open sentence merged with the next") << s.merged << QStringLiteral("merged");
        QTest::newRow("cut-short translation asked again") << s.cutShort << QStringLiteral("asked again in full");
        QTest::newRow("sound-alike correction noted") << s.soundAlikeNotes << joined({kCorrected, QStringLiteral("1")});
        QTest::newRow("requests counted") << s.requests
                                          << QStringLiteral("%1 of %1").arg(s.requests.section(QStringLiteral(" of "), 1));
        const int own = s.tokens.section(QStringLiteral(" for "), 1).toInt();
        QTest::newRow("tokens counted") << s.tokens
                                        << QStringLiteral("%1/%2/%3 for %4")
                                               .arg(own * kPrompt).arg(own * kCompletion).arg(own * kCached).arg(own);
        QTest::newRow("latencies counted") << s.latencies << QStringLiteral("15 for 15 lines");
        QTest::newRow("name heard right is no correction") << s.heardRight << QStringLiteral("<none>");
        QTest::newRow("line in two pieces asked for as a whole") << s.smoothed << QStringLiteral("1");
        QTest::newRow("no line latency measured") << s.lineLatencies << QStringLiteral("<none>");
        QTest::newRow("third meeting's first unit is no turn")
            << s.thirdFirstUnit << joined({talk(QStringLiteral("Lthird")).constFirst().english, QStringLiteral("0")});
        QTest::newRow("third meeting looks at the browser's tabs") << s.thirdTabLooks << QStringLiteral("1");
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
        for (const auto &[where, text] : {std::pair{"recap material", s.recapMaterial},
                                          std::pair{"research material", s.researchMaterial},
                                          std::pair{"record", s.record}, std::pair{"diagnostics", s.events},
                                          std::pair{"diagnostics report", s.report}}) {
            for (const auto &[what, trace] : {std::pair{"lines", QStringLiteral("Lfirst")},
                                              std::pair{"later lines", QStringLiteral("Lmore")},
                                              std::pair{"open ending", kPending},
                                              std::pair{"research", kFirstDomain},
                                              std::pair{"recap", kFirstRecap},
                                              std::pair{"note", QStringLiteral("Tarvick")}})
                QTest::addRow("%s: %s", where, what) << text << trace;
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

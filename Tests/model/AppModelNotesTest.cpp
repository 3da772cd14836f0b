#include "TestMain.h"

#include "fakes/ModelRig.h"
#include "platform/Keychain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace {

const QString kVideo = QStringLiteral("https://www.youtube.com/watch?v=abc123");
const QString kVideoPage = QStringLiteral(
    "<html><head><title>Heart Talk - YouTube</title></head><body><script>var d={\"title\":{\"runs\":[{\"text\":"
    "\"Heart Talk\"}]},\"shortDescription\":\"Dr. Mara Quell on valves\"};</script></body></html>");
const QString kExtracted = QStringLiteral(
    "{\"title\":\"心脏瓣膜讲座\",\"background\":\"一场讲座\",\"names\":[\"Mara Quell\"],\"terms\":[{\"en\":\"TAVR\",\"zh\":\"经导管主动脉瓣置换\"}]}");

QString userContent(const FakeDeepSeekServer::Request &request)
{
    const QStringList contents = request.contents();
    return contents.isEmpty() ? QString() : contents.last();
}

// Lines `from` to `to` (not included) of a meeting: each a sentence of `wordsEach` words.
QList<ModelRig::Heard> wordLines(int from, int to, int wordsEach)
{
    QList<ModelRig::Heard> lines;
    for (int i = from; i < to; ++i) {
        QStringList words;
        for (int w = 0; w < wordsEach; ++w)
            words.append(QStringLiteral("word"));
        lines.append({words.join(u' ') + u'.', QStringLiteral("词")});
    }
    return lines;
}

// A multi-line block as the record lays it out: later lines indented under the time.
QString block(QString text)
{
    return text.replace(u'\n', u'\n' + TranscriptWriter::indent);
}

QStringList noteTexts(const AppModel &model)
{
    QStringList texts;
    for (const SessionNote &note : model.notes())
        texts.append(note.text);
    return texts;
}

// The requests that ask the service which tab is being listened to.
qsizetype tabJudgeRequests(const FakeDeepSeekServer &server)
{
    const QString system = BrowserTabs::prompt({}, QString()).system;
    return std::count_if(server.requests().cbegin(), server.requests().cend(),
                         [&system](const FakeDeepSeekServer::Request &request) {
                             return request.contents().value(0) == system;
                         });
}

// A line for the meeting's record: a meeting writes its record, and its end the diagnostics,
// only once it has a line.
const QList<ModelRig::Heard> kOneLine{{QStringLiteral("Hello there."), QStringLiteral("你好。")}};

// Opens a meeting as the user does, then takes the translation key away: a note typed now is
// kept without an extraction, and its block goes into this meeting's record. (Listening again
// stores the rig's key.)
void beginMeetingWithoutTranslationKey(ModelRig &rig)
{
    rig.beginMeeting();
    ModelRig::storeKey(Keychain::deepSeekAccount, QString());
}

} // namespace

// Session notes, their extraction, the front browser page and the matching of the tab being
// listened to, through the model against the fake DeepSeek service and test browser hooks.
class AppModelNotesTest final : public QObject {
    Q_OBJECT

private slots:
    void noteWithoutKey()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        beginMeetingWithoutTranslationKey(rig);
        model.submitNote(QStringLiteral(" \n\t "), false);
        QVERIFY(model.notes().isEmpty());
        model.submitNote(QStringLiteral("  CABG = 冠脉搭桥  "), false);
        QCOMPARE(model.notes().size(), 1);
        const SessionNote note = model.notes().first();
        QCOMPARE(note.text, QStringLiteral("CABG = 冠脉搭桥"));
        QVERIFY(!note.busy);
        QCOMPARE(note.status, std::optional<QString>(QStringLiteral("已记下（还没有翻译密钥，没法提取人名）")));
        QCOMPARE(note.extracted.terms.size(), 1);
        QCOMPARE(note.extracted.terms.first().english, QStringLiteral("CABG"));
        QVERIFY(rig.speak(kOneLine));
        const QString noted =
            block(QStringLiteral("〔读取本场说明〕CABG = 冠脉搭桥\n已记下（还没有翻译密钥，没法提取人名）\n术语：CABG = 冠脉搭桥"));
        const QString record = rig.recordBodyWith(noted);
        QVERIFY2(record.contains(noted), qPrintable(record));
        QVERIFY(rig.deepSeek.requests().isEmpty());
        model.deleteNote(note.id);
        QVERIFY(model.notes().isEmpty());
    }

    void extraction_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("sent");
        QTest::newRow("link only") << kVideo << QStringLiteral("标题：Heart Talk\n简介：Dr. Mara Quell on valves");
        QTest::newRow("words and link") << QStringLiteral("今天的讲者 ") + kVideo
                                        << QStringLiteral("今天的讲者\n\n标题：Heart Talk\n简介：Dr. Mara Quell on valves");
        QTest::newRow("words only") << QStringLiteral("讲者 Mara Quell") << QStringLiteral("讲者 Mara Quell");
    }

    void extraction()
    {
        QFETCH(QString, note);
        QFETCH(QString, sent);
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test"));
        QList<QUrl> fetched;
        rig.platform.fetchPage = [&](const QUrl &url, std::function<void(const AppModel::OptionalText &)> done) {
            fetched.append(url);
            done(kVideoPage);
        };
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({kExtracted.left(40), kExtracted.mid(40)}));
        AppModel &model = rig.make();
        // The note's event goes into the diagnostics of the meeting it is typed in.
        rig.beginMeeting();
        model.submitNote(note, false);
        QVERIFY(model.notes().first().busy);
        QTRY_VERIFY_WITH_TIMEOUT(!model.notes().first().busy, 20000);
        QCOMPARE(rig.deepSeek.requests().size(), 1);
        QCOMPARE(userContent(rig.deepSeek.requests().first()), sent);
        QCOMPARE(rig.deepSeek.requests().first().json.value(QStringLiteral("max_tokens")).toInt(), 1500);
        QCOMPARE(fetched.size(), note.contains(QStringLiteral("http")) ? 1 : 0);
        const SessionNote done = model.notes().first();
        QCOMPARE(done.extracted.names, QStringList{QStringLiteral("Mara Quell")});
        QVERIFY(done.status && done.status->startsWith(QStringLiteral("提取到：")));
        QCOMPARE(model.background().names, QStringList{QStringLiteral("Mara Quell")});
        QVERIFY(rig.speak(kOneLine));
        const QString found = block(QStringLiteral("\n人名、机构：Mara Quell\n术语：TAVR = 经导管主动脉瓣置换"));
        const QString record = rig.recordBodyWith(found);
        QVERIFY2(record.contains(found), qPrintable(record));
        const QList<QJsonObject> events = rig.endedEvents();
        QVERIFY(!events.isEmpty());
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("note")), 1);
    }

    void pageThatCannotBeFetched()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test"));
        AppModel &model = rig.make();
        model.submitNote(QStringLiteral("X = 叉 https://example.org/agenda"), false);
        QTRY_VERIFY_WITH_TIMEOUT(!model.notes().first().busy, 20000);
        QCOMPARE(model.notes().first().status,
                 std::optional<QString>(QStringLiteral("打不开这个链接。可以把介绍文字直接贴进来。")));
        QCOMPARE(model.notes().first().extracted.terms.size(), 1);
        QVERIFY(rig.deepSeek.requests().isEmpty());
    }

    void materialCut()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test"));
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({QStringLiteral("不是 JSON")}));
        AppModel &model = rig.make();
        rig.beginMeeting();
        // A pasted note of megabytes is sent as its first 12,000 characters.
        model.submitNote(QString(300000, u'字'), false);
        QTRY_VERIFY_WITH_TIMEOUT(!model.notes().first().busy, 20000);
        QCOMPARE(userContent(rig.deepSeek.requests().first()).size(), 12000);
        QCOMPARE(model.notes().first().status, std::nullopt);
        // The record shows its first 80.
        QVERIFY(rig.speak(kOneLine));
        const QString shown = QStringLiteral("〔读取本场说明〕") + QString(80, u'字') + QStringLiteral("…");
        const QString record = rig.recordBodyWith(shown);
        QVERIFY2(record.contains(shown), qPrintable(record));
    }

    void recordBlock_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cut");
        QTest::newRow("80") << 80 << false;
        QTest::newRow("81") << 81 << true;
    }

    void recordBlock()
    {
        QFETCH(int, length);
        QFETCH(bool, cut);
        ModelRig rig;
        AppModel &model = rig.make();
        beginMeetingWithoutTranslationKey(rig);
        model.submitNote(QString(length, u'a'), false);
        QVERIFY(rig.speak(kOneLine));
        const QString expected = QStringLiteral("〔读取本场说明〕") + QString(80, u'a') + (cut ? QStringLiteral("…\n") : QStringLiteral("\n"));
        const QString text = rig.recordBodyWith(expected);
        QVERIFY2(text.contains(expected), qPrintable(text));
    }

    void finishNoteTerms()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test"));
        // The extraction finds the typed term as well, spelt its own way, and one more.
        const QString found = QStringLiteral(
            "{\"title\":\"免疫\",\"terms\":[{\"en\":\"t cell\",\"zh\":\"T 淋巴细胞\"},{\"en\":\"Antigen\",\"zh\":\"抗原\"}]}");
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({found}));
        AppModel &model = rig.make();
        rig.beginMeeting();
        // Typed: a term with its rendering, and one without.
        model.submitNote(QStringLiteral("T-cell = T细胞\nCD4 ="), false);
        QTRY_VERIFY_WITH_TIMEOUT(!model.notes().first().busy, 20000);
        const QList<GlossaryEntry> terms = model.notes().first().extracted.terms;
        QCOMPARE(terms.size(), 3);
        QCOMPARE(terms.at(0).english, QStringLiteral("Antigen"));
        QCOMPARE(terms.at(1).english, QStringLiteral("T-cell"));
        QCOMPARE(terms.at(1).chinese, QStringLiteral("T细胞"));
        QCOMPARE(terms.at(2).english, QStringLiteral("CD4"));
        QVERIFY(rig.speak(kOneLine));
        const QString termsLine = QStringLiteral("术语：Antigen = 抗原；T-cell = T细胞；CD4\n");
        const QString before = rig.recordBodyWith(termsLine);
        QVERIFY2(before.contains(termsLine), qPrintable(before));

        // A note deleted while its extraction runs: the late answer changes nothing.
        rig.deepSeek.enqueue(FakeDeepSeekServer::Script().delta(found).hold().done());
        model.submitNote(QStringLiteral("B-cell = B细胞"), false);
        const int late = model.notes().last().id;
        QTRY_COMPARE_WITH_TIMEOUT(rig.deepSeek.held(), 1, 20000);
        model.deleteNote(model.notes().first().id);
        model.deleteNote(late);
        // The call reports its outcome, at a wall-clock minute of its own, right before its
        // answer is handled.
        rig.wallNow = rig.wallNow.addSecs(60);
        rig.deepSeek.release(FakeDeepSeekServer::Script());
        QTRY_VERIFY_WITH_TIMEOUT(model.lastTranslation().value_or(QString()).endsWith(QStringLiteral("09:31:15")), 20000);
        QVERIFY(model.notes().isEmpty());
        // The meeting's end writes its record before its diagnostics: once they are there, the
        // record on disk is the meeting's last, and any late block would be in it.
        QVERIFY(!rig.endedEvents().isEmpty());
        QCOMPARE(rig.newestRecordBody(), before);
    }

    void emptyAutomaticNoteLeavesNoTrace()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test"));
        // The page in front when listening starts is read into a note; its extraction finds
        // nothing.
        rig.platform.currentBrowserPage = [](std::function<void(const std::optional<QUrl> &)> done) {
            done(QUrl(kVideo));
        };
        rig.platform.fetchPage = [](const QUrl &, std::function<void(const AppModel::OptionalText &)> done) { done(kVideoPage); };
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({QStringLiteral("{}")}));
        AppModel &model = rig.make();
        QStringList shown;
        connect(&model, &AppModel::notesChanged, &model, [&] { shown.append(noteTexts(model).join(u'|')); });
        rig.beginMeeting();
        QTRY_COMPARE_WITH_TIMEOUT(shown, (QStringList{kVideo, QString()}), 20000);
        QVERIFY(rig.speak(kOneLine));
        const QList<QJsonObject> events = rig.endedEvents();
        QVERIFY(!events.isEmpty());
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("note")), 0);
        // The ended meeting's record, written before its diagnostics, holds its one line and
        // nothing else.
        QCOMPARE(rig.newestRecordBody(),
                 QStringLiteral("09:30:15  你好。\n") + TranscriptWriter::indent + QStringLiteral("Hello there.\n\n"));
    }

    void frontPage_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("alreadyNoted");
        QTest::addColumn<bool>("read");
        QTest::newRow("video page") << kVideo << false << true;
        QTest::newRow("already in a note") << kVideo << true << false;
        QTest::newRow("not a video site") << QStringLiteral("https://example.org/news") << false << false;
        QTest::newRow("sign-in page") << QStringLiteral("https://accounts.youtube.com/login") << false << false;
        QTest::newRow("no browser") << QString() << false << false;
    }

    void frontPage()
    {
        QFETCH(QString, address);
        QFETCH(bool, alreadyNoted);
        QFETCH(bool, read);
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test"));
        if (!address.isEmpty())
            rig.platform.currentBrowserPage = [address](std::function<void(const std::optional<QUrl> &)> done) {
                done(QUrl(address));
            };
        rig.platform.fetchPage = [](const QUrl &, std::function<void(const AppModel::OptionalText &)> done) { done(kVideoPage); };
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({kExtracted}));
        AppModel &model = rig.make();
        if (alreadyNoted)
            model.submitNote(QStringLiteral("看这个 ") + kVideo, false);
        const qsizetype before = model.notes().size();
        model.readCurrentPage();
        if (!read) {
            QCOMPARE(model.notes().size(), before);
            return;
        }
        QCOMPARE(model.notes().size(), 1);
        QVERIFY(model.notes().first().automatic);
        QTRY_VERIFY_WITH_TIMEOUT(!model.notes().first().busy, 20000);
        QCOMPARE(model.notes().first().extracted.title, QStringLiteral("心脏瓣膜讲座"));

        // Switched off, nothing is read.
        model.preferences().setReadBrowserPage(false);
        model.deleteNote(model.notes().first().id);
        model.readCurrentPage();
        QVERIFY(model.notes().isEmpty());
    }

    void tabChecks()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test"));
        int asked = 0;
        rig.platform.browserTabs = [&](std::function<void(const QList<BrowserTabs::Tab> &)> done) {
            ++asked;
            done({});
        };
        AppModel &model = rig.make();
        // Research would ask the service on the same beat; only the tab checks are looked at.
        model.preferences().setResearchEnabled(false);
        QVERIFY(rig.startEngine());
        QVERIFY(rig.speak(wordLines(0, 79, 1)));
        rig.tick();
        QCOMPARE(asked, 0);
        QVERIFY(rig.speak(wordLines(79, 80, 1)));
        rig.tick();
        QCOMPARE(asked, 1);
        // No candidate: the first check is used up; the second waits for 400 words.
        rig.tick();
        QCOMPARE(asked, 1);
        QVERIFY(rig.speak(wordLines(80, 399, 1)));
        rig.tick();
        QCOMPARE(asked, 1);
        QVERIFY(rig.speak(wordLines(399, 400, 1)));
        rig.tick();
        QCOMPARE(asked, 2);
        rig.tick();
        QCOMPARE(asked, 2);
        // The beat asks for the meeting's recap by now; no tab was ever judged.
        QCOMPARE(tabJudgeRequests(rig.deepSeek), 0);
    }

    void tabJudged_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("noteHasTab");
        QTest::addColumn<QStringList>("notesAfter");
        QTest::addColumn<QStringList>("recordHas");
        QTest::addColumn<bool>("secondCheck");
        const QString talk = QStringLiteral("https://www.youtube.com/watch?v=talk");
        QTest::newRow("wrong page replaced")
            << QStringLiteral("{\"index\":1,\"sure\":true}") << false << QStringList{talk}
            << QStringList{QStringLiteral("〔去掉〕开始时读的网页不是正在听的：") + kVideo,
                           block(QStringLiteral("〔找到正在听的网页〕Talk\n") + talk)}
            << false;
        QTest::newRow("tab already noted")
            << QStringLiteral("{\"index\":1,\"sure\":true}") << true << QStringList{kVideo, QStringLiteral("讲座 ") + talk}
            << QStringList{} << false;
        QTest::newRow("none matches")
            << QStringLiteral("{\"index\":-1,\"sure\":true}") << false << QStringList{}
            << QStringList{QStringLiteral("〔去掉〕开始时读的网页和正在讲的内容对不上：") + kVideo} << true;
        QTest::newRow("not sure") << QStringLiteral("{\"index\":1,\"sure\":false}") << false << QStringList{kVideo}
                                  << QStringList{} << true;
        QTest::newRow("not JSON") << QStringLiteral("第 1 个") << false << QStringList{kVideo} << QStringList{} << true;
    }

    void tabJudged()
    {
        QFETCH(QString, reply);
        QFETCH(bool, noteHasTab);
        QFETCH(QStringList, notesAfter);
        QFETCH(QStringList, recordHas);
        QFETCH(bool, secondCheck);
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test"));
        const QString talk = QStringLiteral("https://www.youtube.com/watch?v=talk");
        int asked = 0;
        // The tabs open at the first check; none at the second, which then asks the service
        // nothing.
        rig.platform.browserTabs = [&](std::function<void(const QList<BrowserTabs::Tab> &)> done) {
            ++asked;
            if (asked == 1)
                done({{QUrl(kVideo), QStringLiteral("Other")}, {QUrl(talk), QStringLiteral("Talk")}});
            else
                done({});
        };
        // The page in front when listening starts is read into a note. No page ever arrives:
        // every note stays in extraction.
        rig.platform.currentBrowserPage = [](std::function<void(const std::optional<QUrl> &)> done) {
            done(QUrl(kVideo));
        };
        rig.platform.fetchPage = [](const QUrl &, std::function<void(const AppModel::OptionalText &)>) {};
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({reply}));
        AppModel &model = rig.make();
        // Research would ask the service on the same beat; only the tab check is looked at.
        model.preferences().setResearchEnabled(false);
        QVERIFY(rig.startEngine());
        if (noteHasTab)
            model.submitNote(QStringLiteral("讲座 ") + talk, false);
        QVERIFY(rig.speak(wordLines(0, 80, 1)));
        // The judge's call reports its outcome, at a wall-clock minute of its own, right before
        // its answer is handled.
        rig.wallNow = rig.wallNow.addSecs(60);
        rig.tick();
        QTRY_VERIFY_WITH_TIMEOUT(model.lastTranslation().value_or(QString()).endsWith(QStringLiteral("09:31:15")), 20000);
        QCOMPARE(noteTexts(model), notesAfter);
        QCOMPARE(rig.deepSeek.requests().first().json.value(QStringLiteral("max_tokens")).toInt(), 200);
        QVERIFY(rig.speak(wordLines(80, 400, 1)));
        rig.tick();
        QCOMPARE(asked, secondCheck ? 2 : 1);
        const QList<QJsonObject> events = rig.endedEvents();
        QVERIFY(!events.isEmpty());
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("tab_judge")), 1);
        // The ended meeting's record, written before its diagnostics: the judgement's blocks
        // or, when it changed nothing, none at all.
        const QString record = rig.newestRecordBody();
        for (const QString &part : recordHas)
            QVERIFY2(record.contains(part), qPrintable(record));
        if (recordHas.isEmpty())
            QVERIFY2(!record.contains(QStringLiteral("〔")), qPrintable(record));
    }

    void defaultHooksFindNothing()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test"));
        AppModel &model = rig.make();
        // Research would ask the service on the same beat; only the browser is looked at.
        model.preferences().setResearchEnabled(false);
        QVERIFY(rig.startEngine());
        QVERIFY(rig.speak(wordLines(0, 400, 1)));
        model.readCurrentPage();
        rig.tick();
        rig.tick();
        QVERIFY(model.notes().isEmpty());
        // The beat asks for the meeting's recap by now; no page or tab went to the service.
        QCOMPARE(tabJudgeRequests(rig.deepSeek), 0);
        for (const FakeDeepSeekServer::Request &request : rig.deepSeek.requests())
            QVERIFY(request.json.value(QStringLiteral("max_tokens")).toInt() != 1500);
        const QList<QJsonObject> events = rig.endedEvents();
        QVERIFY(!events.isEmpty());
        QCOMPARE(ModelRig::countEvents(events, QStringLiteral("tab_judge")), 0);
    }
};

DODEDAROV_TEST(AppModelNotesTest)
#include "AppModelNotesTest.moc"

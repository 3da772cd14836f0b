#include "TestMain.h"

#include "model/HistoryText.h"
#include "fakes/ManualDeepSeekServer.h"
#include "fakes/ModelRig.h"
#include "captions/ChineseScript.h"
#include "speech/Engine.h"
#include "translation/DeepSeek.h"
#include "translation/DeepSeekTransport.h"
#include "platform/Keychain.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>


namespace {

CaptionLine makeLine(int id, const QString &english, const QString &chinese = {}, bool finished = true)
{
    CaptionLine l;
    l.id = id;
    l.english = english;
    l.chinese = chinese;
    l.finished = finished;
    l.time = QDateTime(QDate(2026, 5, 4), QTime(9, 0, id % 60));
    return l;
}

// The lines as a failure message shows them.
QString linesText(const AppModel &model)
{
    QStringList out;
    for (const CaptionLine &line : model.captionFlow().lines())
        out.append(QStringLiteral("%1 \"%2\" / \"%3\"%4%5").arg(line.id).arg(line.english, line.chinese,
                   line.finished ? QStringLiteral(" finished") : QString(), line.failed ? QStringLiteral(" failed") : QString()));
    return out.join(u'\n');
}

QString rowsText(const AppModel &model)
{
    return model.captionFlow().layout().rows.join(u'|');
}

// Listening, with the engine streaming on a connection of the fake recognition service, so a
// test sends recognition events on it.
bool listening(ModelRig &rig)
{
    const qsizetype known = rig.scribe.connections().size();
    if (!rig.startEngine())
        return false;
    rig.connectEngineNow();
    return QTest::qWaitFor([&rig, known] {
        return rig.scribe.connections().size() > known && rig.scribe.last().socket;
    }, 10000);
}

// Blocks the records folder with a file of its name, or frees it again. A save still under
// way may make the folder again as it is removed: then it is removed once more.
bool blockRecords(ModelRig &rig, bool blocked)
{
    const QString folder = rig.recordsFolder();
    if (!blocked)
        return QFile::remove(folder);
    return QTest::qWaitFor([&folder] {
        QFile blocker(folder);
        return QDir(folder).removeRecursively() && blocker.open(QIODevice::NewOnly);
    }, 10000);
}

// Waits until every save asked for so far has reported. The reports come in the order of
// their saves, and only a failed one can be told apart: a change is saved into a blocked
// records folder, which shows the problem, and the next one into the folder freed again,
// which clears it.
bool savesSettled(ModelRig &rig, const std::function<void()> &change)
{
    AppModel &model = rig.model();
    if (!blockRecords(rig, true))
        return false;
    change();
    const bool failed = QTest::qWaitFor([&model] {
        return model.transcriptProblem() == AppModel::OptionalText(AppModel::saveFailedText);
    }, 10000);
    if (!blockRecords(rig, false))
        return false;
    change();
    return failed && QTest::qWaitFor([&model] { return !model.transcriptProblem(); }, 10000);
}

// Whether request `i` the server received carries `text` anywhere in its messages.
bool carries(const ManualDeepSeekServer &server, int i, const QString &text)
{
    return QString::fromUtf8(QJsonDocument(server.at(i).json).toJson()).contains(text);
}

// The requests the server received that carry `text`.
QList<int> requestsWith(const ManualDeepSeekServer &server, const QString &text)
{
    QList<int> found;
    for (int i = 0; i < server.count(); ++i)
        if (carries(server, i, text))
            found.append(i);
    return found;
}

// What the model adds to a question about a line whose translation came in pieces, and to
// one about a translation that looks cut short.
const QString wholeSentenceHint = QStringLiteral("【整句重译】");
QString shortHint(const QString &shown)
{
    return QStringLiteral("上一次只译出了“") + shown + QStringLiteral("”");
}

// A model whose background questions go to a server that holds every answer open, so a test
// delivers the answers itself, in the order it wants.
struct AskingRig {
    ModelRig rig;
    ManualDeepSeekServer server;
    AppModel *model = nullptr;

    AskingRig()
    {
        if (!server.listen())
            qFatal("cannot listen on loopback");
        rig.deepSeekSwitch.pointAt(server.baseUrl());
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test-key-0001"));
        model = &rig.make();
    }

    // Answers request `i` and waits until the model has taken the answer: the status line of
    // the last translation names the wall-clock time the call ended, moved on for it, and the
    // answer's handler runs right after that status is set.
    bool answer(int i, const QStringList &pieces)
    {
        rig.wallNow = rig.wallNow.addSecs(1);
        const QString at = rig.wallNow.toString(QStringLiteral("HH:mm:ss"));
        server.reply(i, pieces);
        return QTest::qWaitFor([this, &at] {
            const AppModel::OptionalText shown = model->lastTranslation();
            return shown && shown->endsWith(at);
        }, 10000);
    }
};

} // namespace

// The caption flow of the meeting model: recognition events, the translator's handlers, the
// re-asks and their answers, caption units, live rows and record saves.
class AppModelCaptionTest final : public QObject {
    Q_OBJECT

private slots:
    void beginNeverMarksLineZeroAsATurn()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        Translator::Handlers &h = rig.translatorHandlers();
        QCOMPARE(h.begin(QStringLiteral("Hello there."), true), 0);
        QCOMPARE(h.begin(QStringLiteral("Next speaker."), true), 1);
        QVERIFY(!model.captionFlow().lines().at(0).newTurn);
        QVERIFY(model.captionFlow().lines().at(1).newTurn);
        QCOMPARE(model.captionFlow().lines().at(0).time, rig.wallNow);
        QCOMPARE(model.captionFlow().lines().at(1).pieces, 1);
    }

    void handlersIgnoreUnknownLines()
    {
        ModelRig rig;
        rig.platform.timings.saveDelay = 0.05;
        AppModel &model = rig.make();
        rig.beginMeeting();
        // A line in the meeting's record, saved: a save after it would say so too.
        QSignalSpy saves(&model, &AppModel::transcriptProblemChanged);
        Translator::Handlers &h = rig.translatorHandlers();
        h.begin(QStringLiteral("one"), false);
        h.append(0, QStringLiteral("一"));
        h.finish(0, true);
        QTRY_COMPARE_WITH_TIMEOUT(saves.count(), 1, 10000);
        const QList<CaptionLine> before = model.captionFlow().lines();
        for (int id : {-1, 1, 1000}) {
            h.append(id, QStringLiteral("x"));
            h.finish(id, true);
            h.continueLine(id, QStringLiteral("x"));
            h.corrected(id, QStringLiteral("x"));
            h.backfillDone(id, QStringLiteral("x"));
            h.language(id, SpeechLanguage::other);
            h.alternate(id, QStringLiteral("x"));
            h.rechecked(id, QStringLiteral("x"), QStringLiteral("x"), {});
            h.refixed(id, QStringLiteral("x"), QStringLiteral("x"), {});
            h.merged({0, id}, QStringLiteral("one x"), QStringLiteral("x"), QStringLiteral("x"), {});
        }
        QCOMPARE(model.captionFlow().lines(), before);
        // Nothing changed, so nothing is saved; the pieces for unknown lines, flushed within
        // the wait, changed nothing either.
        QTest::qWait(400);
        QCOMPARE(model.captionFlow().lines(), before);
        QCOMPARE(saves.count(), 1);
    }

    void flushAppliesPiecesInIdOrder()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        Translator::Handlers &h = rig.translatorHandlers();
        for (int i = 0; i < 4; ++i)
            h.begin(QStringLiteral("line %1").arg(i), false);
        h.append(3, QStringLiteral("丙"));
        h.append(1, QStringLiteral("甲"));
        QTRY_COMPARE_WITH_TIMEOUT(model.captionFlow().lines().at(1).chinese, QStringLiteral("甲"), 10000);
        QCOMPARE(model.captionFlow().lines().at(3).chinese, QStringLiteral("丙"));
        const QString shown = rowsText(model);
        QVERIFY(shown.indexOf(u'甲') >= 0 && shown.indexOf(u'甲') < shown.indexOf(u'丙'));
    }

    // Many pieces before the event loop runs reach the lines in one flush and one row update.
    void streamedPiecesAreBatched()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        Translator::Handlers &h = rig.translatorHandlers();
        h.begin(QStringLiteral("A long sentence"), false);
        QSignalSpy lines(&model.captionFlow(), &CaptionFlow::linesChanged);
        QSignalSpy rows(&model.captionFlow(), &CaptionFlow::rowsChanged);
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 100; ++i)
                h.append(0, QStringLiteral("字"));
            QCOMPARE(lines.count(), round);
            QTRY_COMPARE_WITH_TIMEOUT(lines.count(), round + 1, 10000);
            QCOMPARE(model.captionFlow().lines().at(0).chinese.size(), 100 * (round + 1));
        }
        QVERIFY(rows.count() <= 3);
        QVERIFY(rows.count() >= 1);
    }

    void continuationSpacing_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("piece");
        QTest::addColumn<QString>("expected");
        QTest::newRow("letter after letter") << "We agreed" << "then left" << "We agreed then left";
        QTest::newRow("after a Chinese character") << "我们同意" << "然后" << "我们同意然后";
        QTest::newRow("letter after a Chinese character") << "我们" << "OK" << "我们OK";
    }

    void continuationSpacing()
    {
        QFETCH(QString, shown);
        QFETCH(QString, piece);
        QFETCH(QString, expected);
        ModelRig rig;
        AppModel &model = rig.make();
        Translator::Handlers &h = rig.translatorHandlers();
        h.begin(QStringLiteral("first"), false);
        h.append(0, shown);
        h.finish(0, true);
        h.continueLine(0, QStringLiteral("second"));
        QCOMPARE(model.captionFlow().lines().at(0).english, QStringLiteral("first second"));
        QVERIFY(!model.captionFlow().lines().at(0).finished);
        QCOMPARE(model.captionFlow().lines().at(0).pieces, 2);
        h.append(0, piece);
        QTRY_COMPARE_WITH_TIMEOUT(model.captionFlow().lines().at(0).chinese, expected, 10000);
        // Only the first piece of the continuation is joined.
        h.append(0, QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(model.captionFlow().lines().at(0).chinese, expected + QStringLiteral("x"), 10000);
    }

    void failedLineShowsItsSource()
    {
        ModelRig rig;
        rig.platform.timings.saveDelay = 0.05;
        AppModel &model = rig.make();
        rig.beginMeeting();
        Translator::Handlers &h = rig.translatorHandlers();
        h.begin(QStringLiteral("Nobody translated this"), false);
        h.finish(0, false);
        QVERIFY(model.captionFlow().lines().at(0).finished);
        QVERIFY(model.captionFlow().lines().at(0).failed);
        QVERIFY(rowsText(model).contains(QStringLiteral("Nobody translated this")));
        // The failed line goes into the meeting's record with the next timed save.
        const auto recorded = [&rig] {
            QFile record(rig.recordFile(rig.wallNow));
            return record.open(QIODevice::ReadOnly)
                && QString::fromUtf8(record.readAll()).contains(QStringLiteral("Nobody translated this"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(recorded(), 10000);
        // The meeting's event log says the line failed.
        const std::optional<QJsonObject> event = ModelRig::lastEvent(rig.endedEvents(), QStringLiteral("translated"));
        QVERIFY(event);
        QCOMPARE(event->value(QStringLiteral("success")).toString(), QStringLiteral("0"));
        QCOMPARE(event->value(QStringLiteral("text")).toString(), QStringLiteral("Nobody translated this"));
    }

    void joinEnglish_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lead word lower-cased") << "We met" << "Then we left" << "We met then we left";
        QTest::newRow("after a full stop") << "We met." << "Then we left" << "We met. Then we left";
        QTest::newRow("after a question mark and blanks") << "Why? " << "And so" << "Why? And so";
        QTest::newRow("not a lead word") << "We met" << "Everyone left" << "We met Everyone left";
        QTest::newRow("case is exact") << "We met" << "THEN we left" << "We met THEN we left";
        QTest::newRow("empty start") << "" << "The end" << "The end";
        QTest::newRow("blank start") << "  " << "The end" << "  The end";
    }

    // The English rendering of a continued line: the continuation's rendering joins the one
    // shown.
    void joinEnglish()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, expected);
        ModelRig rig;
        AppModel &model = rig.make();
        Translator::Handlers &h = rig.translatorHandlers();
        h.begin(QStringLiteral("Hola a todos"), false);
        h.alternate(0, a);
        h.continueLine(0, QStringLiteral("y luego"));
        h.alternate(0, b);
        QCOMPARE(model.captionFlow().lines().at(0).alt, expected);
    }

    void alternateJoinsOnlyAContinuation()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        Translator::Handlers &h = rig.translatorHandlers();
        h.begin(QStringLiteral("Hola a todos"), false);
        h.alternate(0, QStringLiteral("Hello everyone"));
        h.alternate(0, QStringLiteral("Hi all"));
        QCOMPARE(model.captionFlow().lines().at(0).alt, QStringLiteral("Hi all"));
        h.continueLine(0, QStringLiteral("y luego"));
        h.alternate(0, QStringLiteral("Then we go"));
        QCOMPARE(model.captionFlow().lines().at(0).alt, QStringLiteral("Hi all then we go"));
    }

    void fatalAndBackfill()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        Translator::Handlers &h = rig.translatorHandlers();
        h.fatal(QStringLiteral("没有密钥"));
        QCOMPARE(model.notice(), AppModel::OptionalText(QStringLiteral("没有密钥")));

        h.begin(QStringLiteral("one"), false);
        h.append(0, QStringLiteral("一"));
        h.finish(0, true);
        h.backfillDone(0, QStringLiteral("别的"));
        QCOMPARE(model.captionFlow().lines().at(0).chinese, QStringLiteral("一"));
        h.begin(QStringLiteral("two"), false);
        h.finish(1, false);
        h.backfillDone(1, QStringLiteral("二"));
        QCOMPARE(model.captionFlow().lines().at(1).chinese, QStringLiteral("二"));
        QVERIFY(!model.captionFlow().lines().at(1).failed);
    }

    // An answer to a question about a line that grew meanwhile is dropped; the same answer for
    // an unchanged line applies.
    void staleAnswers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("grown");
        for (const char *kind : {"short", "recheck", "merge"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, unchanged").arg(kind))) << QString::fromLatin1(kind) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, grown").arg(kind))) << QString::fromLatin1(kind) << true;
        }
    }

    void staleAnswers()
    {
        QFETCH(QString, kind);
        QFETCH(bool, grown);
        AskingRig r;
        AppModel &model = *r.model;
        Translator::Handlers &h = r.rig.translatorHandlers();
        if (kind == u"short") {
            const QString source = QStringLiteral("We will review every single part of the plan with the team tomorrow");
            h.begin(source, false);
            h.language(0, SpeechLanguage::english);
            h.append(0, QStringLiteral("明天"));
            h.finish(0, true);
            // The translation looks cut short: the line is asked about again, once.
            QTRY_VERIFY_WITH_TIMEOUT(r.server.count() >= 1, 10000);
            QCOMPARE(requestsWith(r.server, shortHint(QStringLiteral("明天"))), QList<int> {0});
            QVERIFY(r.server.at(0).lastUser().contains(source));
            if (grown)
                h.continueLine(0, QStringLiteral("and the budget"));
            const QString answer = QStringLiteral("明天我们会和团队一起审查计划的每一个部分");
            h.refixed(0, source, answer, {});
            QCOMPARE(model.captionFlow().lines().at(0).chinese == answer, !grown);
            QCOMPARE(model.captionFlow().lines().at(0).fixed.isEmpty(), grown);
        } else if (kind == u"recheck") {
            h.begin(QStringLiteral("We sold 300 units in 2024."), false);
            h.language(0, SpeechLanguage::english);
            h.append(0, QStringLiteral("我们卖了很多台。"));
            h.finish(0, true);
            QCOMPARE(model.stats().numberRechecks, 1);
            QTRY_VERIFY_WITH_TIMEOUT(r.server.count() >= 1, 10000);
            if (grown)
                h.continueLine(0, QStringLiteral("Sales doubled"));
            h.rechecked(0, QStringLiteral("We sold 300 units in 2024."), QStringLiteral("我们在2024年卖了300台。"), {});
            QCOMPARE(model.captionFlow().lines().at(0).revised.has_value(), !grown);
        } else {
            // The open sentence and the line that ends it are merged once listening pauses.
            r.rig.beginMeeting();
            h.begin(QStringLiteral("so what we decided"), false);
            h.language(0, SpeechLanguage::english);
            h.append(0, QStringLiteral("所以我们决定"));
            h.finish(0, true);
            h.begin(QStringLiteral("is to wait."), false);
            h.language(1, SpeechLanguage::english);
            h.append(1, QStringLiteral("是等待。"));
            h.finish(1, true);
            QVERIFY(r.rig.startEngine());
            model.toggle();
            QTRY_VERIFY_WITH_TIMEOUT(!model.running(), 15000);
            QCOMPARE(model.stats().sentenceMerges, 1);
            QTRY_VERIFY_WITH_TIMEOUT(!requestsWith(r.server, QStringLiteral("so what we decided is to wait.")).isEmpty(),
                                     10000);
            if (grown)
                h.continueLine(1, QStringLiteral("for now"));
            h.merged({0, 1}, QStringLiteral("so what we decided is to wait."),
                     QStringLiteral("so what we decided is to wait."), QStringLiteral("所以我们决定等待。"), {});
            QCOMPARE(model.captionFlow().lines().at(0).revised.has_value(), !grown);
            QCOMPARE(model.captionFlow().lines().at(1).merged, !grown);
        }
    }

    // A line whose translation lost its numbers is re-checked through the translator; the
    // answer becomes the line's revision. When a second part of the speech continues the line
    // while the re-check is out, the answer covers only the text that was sent, so it is
    // dropped, even though it carries every number of the grown line.
    void recheckThroughTheTranslator_data()
    {
        QTest::addColumn<bool>("grows");
        QTest::newRow("line unchanged") << false;
        QTest::newRow("line grew meanwhile") << true;
    }

    void recheckThroughTheTranslator()
    {
        QFETCH(bool, grows);
        AskingRig r;
        AppModel &model = *r.model;
        // The request that holds the text in one of its messages, once it has come.
        const auto request = [&r](const QString &text) {
            for (int i = 0; i < r.server.count(); ++i)
                if (QString::fromUtf8(QJsonDocument(r.server.at(i).json).toJson()).contains(text))
                    return i;
            return -1;
        };
        QVERIFY(r.rig.startEngine());
        r.rig.connectEngineNow();
        QTRY_VERIFY_WITH_TIMEOUT(!r.rig.scribe.connections().isEmpty() && r.rig.scribe.last().socket, 10000);
        // Half a sentence goes to translation after a quiet moment, and stays open for more.
        const QString first = QStringLiteral("We sold 300 units in 2024");
        r.rig.scribe.send(FakeScribeServer::committed(first));
        QTRY_COMPARE_WITH_TIMEOUT(model.captionFlow().liveEnglish(), first, 10000);
        r.rig.now += 3.0;
        r.rig.tick();
        QTRY_VERIFY_WITH_TIMEOUT(request(first) >= 0, 10000);
        r.server.reply(request(first), {QStringLiteral("我们卖了很多台")});
        const QString numbersHint = QStringLiteral("原文里的每个数字");
        QTRY_VERIFY_WITH_TIMEOUT(request(numbersHint) >= 0, 10000);
        QCOMPARE(model.stats().numberRechecks, 1);
        const int recheck = request(numbersHint);
        QVERIFY(r.server.at(recheck).lastUser().contains(first));

        if (grows) {
            const QString rest = QStringLiteral("and the margin grew.");
            r.rig.scribe.send(FakeScribeServer::committed(rest));
            QTRY_VERIFY_WITH_TIMEOUT(request(rest) >= 0, 10000);
            r.server.reply(request(rest), {QStringLiteral("，利润率也提高了。")});
            QTRY_VERIFY_WITH_TIMEOUT(model.captionFlow().lines().at(0).finished, 10000);
            QCOMPARE(model.captionFlow().lines().size(), 1);
            QCOMPARE(model.captionFlow().lines().at(0).english, first + u' ' + rest);
        }
        const QString answer = grows ? QStringLiteral("我们在2024年卖了300台，利润率也提高了。")
                                     : QStringLiteral("我们在2024年卖了300台");
        QVERIFY(r.answer(recheck, {answer}));
        const std::optional<CaptionLine::Revision> revised = model.captionFlow().lines().at(0).revised;
        if (grows) {
            QVERIFY2(!revised, qPrintable(QStringLiteral("the grown line was revised as: ")
                                          + revised.value_or(CaptionLine::Revision {}).translation));
            QCOMPARE(model.captionFlow().lines().at(0).chinese, QStringLiteral("我们卖了很多台，利润率也提高了。"));
        } else {
            QVERIFY(revised);
            QCOMPARE(*revised, (CaptionLine::Revision {first, answer, QString()}));
            QCOMPARE(model.captionFlow().lines().at(0).chinese, QStringLiteral("我们卖了很多台"));
        }
    }

    // A short re-ask is on its way when the line grows into a whole sentence; the whole-sentence
    // question is left out (the line has a job), and the old short answer must not pass as one.
    void shortAnswerAfterTheLineGrew()
    {
        AskingRig r;
        AppModel &model = *r.model;
        Translator::Handlers &h = r.rig.translatorHandlers();
        const QString first = QStringLiteral("We will review every single part of the plan with the team tomorrow");
        h.begin(first, false);
        h.language(0, SpeechLanguage::english);
        h.append(0, QStringLiteral("明天"));
        h.finish(0, true);
        QTRY_VERIFY_WITH_TIMEOUT(r.server.count() >= 1, 10000);
        QVERIFY(carries(r.server, 0, shortHint(QStringLiteral("明天"))));
        QVERIFY(r.server.at(0).lastUser().contains(first));
        h.continueLine(0, QStringLiteral("and the budget."));
        h.append(0, QStringLiteral("和预算。"));
        h.finish(0, true);
        const QString grown = model.captionFlow().lines().at(0).chinese;
        const QString whole = model.captionFlow().lines().at(0).english;

        QVERIFY(r.answer(0, {QStringLiteral("明天我们会和团队一起审查计划的每一个部分")}));
        QCOMPARE(model.captionFlow().lines().at(0).chinese, grown);
        // The whole-sentence question was never sent, nor anything else about the line.
        QCOMPARE(r.server.count(), 1);
        // Yet the grown line counts as asked about as a whole: an answer for all of it replaces
        // the pieces without marking what it added as a fix.
        const QString smooth = QStringLiteral("明天我们会和团队一起审查计划的每一个部分和预算。");
        h.refixed(0, whole, smooth, {});
        QCOMPARE(model.captionFlow().lines().at(0).chinese, smooth);
        QVERIFY(model.captionFlow().lines().at(0).fixed.isEmpty());
    }

    // A line's latency is filed under that line, also when a later line exists already, and
    // runs from the end of the speech (as the statistics' figure does), not from the caption.
    void lineLatency()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        QVERIFY(rig.startEngine());
        QTRY_VERIFY_WITH_TIMEOUT(rig.engineInput.capturing(), 10000);
        Translator::Handlers &h = rig.translatorHandlers();
        h.begin(QStringLiteral("First line."), false);
        h.begin(QStringLiteral("Second line."), false);
        // The speaker stops five seconds before the answer: a tenth of a second of voice
        // that ends then, and the quiet after it that tells the engine so. (The diagnostics
        // report names the lines slower than four seconds.)
        const double stop = rig.now + 5.0;
        rig.now = stop;
        QVERIFY(rig.engineInput.deliver(QList<float>(1600, 0.3f)));
        rig.now = stop + 0.5;
        QVERIFY(rig.engineInput.deliver(QList<float>(1600, 0.0f)));
        rig.now = stop + 5.0;
        h.latency(0, 1.0, 0.5);
        QCOMPARE(model.stats().endToEnd.size(), 1);
        const double endToEnd = model.stats().endToEnd.constFirst();
        QVERIFY(endToEnd > 4.0);
        // Both lines go into the record, and so into the diagnostics report.
        h.append(0, QStringLiteral("第一行。"));
        h.finish(0, true);
        h.append(1, QStringLiteral("第二行。"));
        h.finish(1, true);
        // The report reads the figure filed under the first line, and none under the second.
        const QString report = rig.endedDiagnostics(QStringLiteral("诊断.md"));
        const QString figure = QString::asprintf("%.1f", endToEnd);
        QVERIFY2(report.contains(figure + QStringLiteral(" 秒｜First line.")), qPrintable(report));
        QVERIFY2(!report.contains(QStringLiteral("秒｜Second line.")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("出字延迟：中位 %1 秒，90% %1 秒，最慢 %1 秒").arg(figure)),
                 qPrintable(report));
    }

    void reaskConditions()
    {
        AskingRig r;
        AppModel &model = *r.model;
        Translator::Handlers &h = r.rig.translatorHandlers();
        // Every question stays unanswered, so each holds one of the translator's two places for
        // questions about shown lines: a question asked where none belongs would take the second
        // place, and the last question below would never be sent.
        // One piece: never re-translated as a whole.
        h.begin(QStringLiteral("That is all."), false);
        h.append(0, QStringLiteral("就这些。"));
        h.finish(0, true);
        // Two pieces ending a sentence: once, as a whole, and not as a short translation.
        const QString sent = QStringLiteral("We start now and finish at noon.");
        h.begin(QStringLiteral("We start now"), false);
        h.append(1, QStringLiteral("我们"));
        h.finish(1, true);
        h.continueLine(1, QStringLiteral("and finish at noon."));
        h.append(1, QStringLiteral("中午结束。"));
        h.finish(1, true);
        QTRY_COMPARE_WITH_TIMEOUT(r.server.count(), 1, 10000);
        QVERIFY(carries(r.server, 0, wholeSentenceHint));
        QVERIFY(r.server.at(0).lastUser().contains(sent));
        QVERIFY(!carries(r.server, 0, shortHint(QStringLiteral("我们中午结束。"))));
        // A Chinese line is never checked as short, and keeps its lead.
        h.begin(QStringLiteral("我们今天要讨论一下明年的预算和人员安排的问题"), false);
        h.language(2, SpeechLanguage::chinese);
        h.append(2, QStringLiteral("We"));
        h.finish(2, true);

        // A whole-sentence answer for the unchanged line applies; once the line grew, an answer
        // for the source that was sent is dropped.
        h.refixed(1, sent, QStringLiteral("我们现在开始，中午结束。"), {});
        QCOMPARE(model.captionFlow().lines().at(1).chinese, QStringLiteral("我们现在开始，中午结束。"));
        h.continueLine(1, QStringLiteral("Then lunch."));
        h.append(1, QStringLiteral("然后吃午饭。"));
        QTRY_VERIFY_WITH_TIMEOUT(model.captionFlow().lines().at(1).chinese.endsWith(QStringLiteral("然后吃午饭。")), 10000);
        const QString grown = model.captionFlow().lines().at(1).chinese;
        h.refixed(1, sent, QStringLiteral("我们现在开始，到中午结束。"), {});
        QCOMPARE(model.captionFlow().lines().at(1).chinese, grown);
        // A unit that does not end a sentence is not re-asked as a whole.
        h.begin(QStringLiteral("We go on"), false);
        h.append(3, QStringLiteral("我们"));
        h.finish(3, true);
        h.continueLine(3, QStringLiteral("with the plan and"));
        h.append(3, QStringLiteral("继续计划"));
        h.finish(3, true);

        // A line missing its numbers takes the second place: nothing else holds it.
        h.begin(QStringLiteral("We sold 300 units."), false);
        h.append(4, QStringLiteral("我们卖了很多。"));
        h.finish(4, true);
        QTRY_COMPARE_WITH_TIMEOUT(r.server.count(), 2, 10000);
        QVERIFY(carries(r.server, 1, QStringLiteral("原文里的每个数字")));
        QVERIFY(r.server.at(1).lastUser().contains(QStringLiteral("We sold 300 units.")));
    }

    void refixedSpans_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("fixed");
        QTest::newRow("short span added") << QStringLiteral("我们明天和团队审查计划") << QStringList {QStringLiteral("明天和团队审查计划")};
        QTest::newRow("span of 25 characters")
            << QStringLiteral("我们明天一二三四五六七八九十一二三四五六七八九十一二三四五")
            << QStringList {};
        QTest::newRow("span with an ellipsis") << QStringLiteral("我们明天……审查") << QStringList {};
        QTest::newRow("empty answer") << QString() << QStringList {};
    }

    void refixedSpans()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, fixed);
        ModelRig rig;
        AppModel &model = rig.make();
        Translator::Handlers &h = rig.translatorHandlers();
        h.begin(QStringLiteral("We review the plan tomorrow with the whole team."), false);
        h.append(0, QStringLiteral("我们明天"));
        QTRY_COMPARE_WITH_TIMEOUT(model.captionFlow().lines().at(0).chinese, QStringLiteral("我们明天"), 10000);
        h.refixed(0, QStringLiteral("We review the plan tomorrow with the whole team."), answer, {});
        QCOMPARE(model.captionFlow().lines().at(0).fixed, fixed);
    }

    void recheckAnswers()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        Translator::Handlers &h = rig.translatorHandlers();
        h.begin(QStringLiteral("Revenue grew 12% to 40 million."), false);
        h.append(0, QStringLiteral("收入增长了。"));
        h.finish(0, true);
        const QString source = QStringLiteral("Revenue grew 12% to 40 million.");
        h.rechecked(0, source, QStringLiteral("收入增长了12%。"), {});
        QVERIFY(!model.captionFlow().lines().at(0).revised);
        h.rechecked(0, source, QStringLiteral("收入增长12%，达到4000万。"), {});
        QVERIFY(model.captionFlow().lines().at(0).revised);
        QCOMPARE(model.captionFlow().lines().at(0).chinese, QStringLiteral("收入增长了。"));
        const CaptionLine::Revision first = *model.captionFlow().lines().at(0).revised;
        h.rechecked(0, source, QStringLiteral("收入增长12%，达到四千万。"), {});
        QCOMPARE(*model.captionFlow().lines().at(0).revised, first);
    }

    void swallowedContext()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        // A streamed translation reaches the line without the blanks around it.
        QVERIFY(rig.speak({{QStringLiteral("First."), QStringLiteral("第一句话在这里说得很长很长")},
                           {QStringLiteral("Short."), QStringLiteral("短句")},
                           {QStringLiteral("Third."), QStringLiteral("第三句")},
                           {QStringLiteral("Fourth."), QStringLiteral("第四句")}}));
        // A re-check's answer that repeats a line before it whole is dropped; one that does not
        // becomes the line's revision.
        Translator::Handlers &h = rig.translatorHandlers();
        h.rechecked(2, QStringLiteral("Third."), QStringLiteral("第一句话在这里说得很长很长，第三句"), {});
        QVERIFY(!model.captionFlow().lines().at(2).revised);
        // Under six characters a head proves nothing.
        h.rechecked(2, QStringLiteral("Third."), QStringLiteral("短句第三句"), {});
        QVERIFY(model.captionFlow().lines().at(2).revised);
        // Only the two lines before count.
        h.rechecked(3, QStringLiteral("Fourth."), QStringLiteral("第一句话在这里说得很长很长"), {});
        QVERIFY(model.captionFlow().lines().at(3).revised);
        h.merged({1, 2}, QStringLiteral("Short. Third."), QStringLiteral("Short. Third."),
                 QStringLiteral("第一句话在这里说得很长很长"), {});
        QVERIFY(!model.captionFlow().lines().at(1).revised);
    }

    void mergedAlternates()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        // Each answer carries the line's English rendering on its second line.
        QVERIFY(rig.speak({{QStringLiteral("uno."), QStringLiteral("一"), ModelRig::Heard::Answer::translated, QStringLiteral("one")},
                           {QStringLiteral("dos."), QStringLiteral("二"), ModelRig::Heard::Answer::translated, QStringLiteral("two")},
                           {QStringLiteral("tres."), QStringLiteral("三"), ModelRig::Heard::Answer::translated, QStringLiteral("“three”")}}));
        Translator::Handlers &h = rig.translatorHandlers();
        h.merged({0, 1, 2}, QStringLiteral("uno. dos. tres."), QStringLiteral("uno. dos. tres."),
                 QStringLiteral("一二三"), {});
        QVERIFY(model.captionFlow().lines().at(0).revised);
        QCOMPARE(model.captionFlow().lines().at(0).revised->alt, QStringLiteral("one two“three”"));
        QVERIFY(model.captionFlow().lines().at(1).merged && model.captionFlow().lines().at(2).merged);
        // A merge answer naming a line merged meanwhile changes nothing.
        const QList<CaptionLine> after = model.captionFlow().lines();
        h.merged({1, 2}, QStringLiteral("dos. tres."), QStringLiteral("dos. tres."), QStringLiteral("二三"), {});
        QCOMPARE(model.captionFlow().lines(), after);
    }

    void turns_data()
    {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<bool>("accepted");
        // Only a filler before the second speaker: nothing was submitted yet.
        QTest::newRow("start of meeting") << QStringLiteral("Um.") << true;
        QTest::newRow("after a full stop") << QStringLiteral("That is the plan.") << true;
        QTest::newRow("after and") << QStringLiteral("We went there and") << false;
    }

    void turns()
    {
        QFETCH(QString, previous);
        QFETCH(bool, accepted);
        ModelRig rig;
        AppModel &model = rig.make();
        QVERIFY(listening(rig));
        // One speaker says `previous`, another the next sentence: recognition labels each word,
        // and a second partial with the same labels confirms the new speaker.
        const QString next = QStringLiteral("Next we look at the budget.");
        QJsonArray words;
        const auto say = [&words](const QString &text, const QString &speaker) {
            for (const QString &word : text.split(u' ')) {
                if (!words.isEmpty())
                    words.append(FakeScribeServer::spacing());
                words.append(FakeScribeServer::word(word, speaker));
            }
        };
        say(previous, QStringLiteral("speaker_0"));
        say(next, QStringLiteral("speaker_1"));
        const QString text = previous + u' ' + next;
        rig.scribe.send(FakeScribeServer::partial(text, words));
        rig.scribe.send(FakeScribeServer::partial(text, words));
        rig.scribe.send(FakeScribeServer::committed(text));
        // (After an ignored turn the next unit goes on the open line before it.)
        QTRY_VERIFY2_WITH_TIMEOUT(!model.captionFlow().lines().isEmpty() && model.captionFlow().lines().constLast().english.endsWith(next)
                                      && model.captionFlow().lines().constLast().finished, qPrintable(linesText(model)), 10000);
        QCOMPARE(model.captionFlow().turnCount(), accepted ? 1 : 0);
        const QList<QJsonObject> events = rig.endedEvents();
        if (!accepted) {
            const std::optional<QJsonObject> ignored = ModelRig::lastEvent(events, QStringLiteral("turn_ignored"));
            QVERIFY(ignored);
            QCOMPARE(ignored->value(QStringLiteral("text")).toString(), QStringLiteral("上一段没说完：") + previous);
        }
        // The next unit opens the turn only when it was accepted.
        const std::optional<QJsonObject> unit = ModelRig::lastEvent(events, QStringLiteral("unit"));
        QVERIFY(unit);
        QCOMPARE(unit->value(QStringLiteral("text")).toString(), next);
        QCOMPARE(unit->value(QStringLiteral("turn")).toString(), accepted ? QStringLiteral("1") : QStringLiteral("0"));
    }

    void unitLanguage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("sinceOther");
        QTest::addColumn<int>("expected");
        const QString twelve = QStringLiteral("東京大学研究所長会議資料確認");
        QTest::newRow("12 CJK soon after other") << twelve.left(12) << 10.0 << int(SpeechLanguage::other);
        QTest::newRow("with a function character") << twelve.left(11) + QStringLiteral("的") << 10.0
                                                    << int(SpeechLanguage::chinese);
        QTest::newRow("13 CJK soon after other") << twelve.left(13) << 10.0 << int(SpeechLanguage::chinese);
        QTest::newRow("12 CJK after 30 s") << twelve.left(12) << 30.0 << int(SpeechLanguage::chinese);
        QTest::newRow("English") << QStringLiteral("hello there") << 1.0 << int(SpeechLanguage::english);
    }

    void unitLanguage()
    {
        QFETCH(QString, text);
        QFETCH(double, sinceOther);
        QFETCH(int, expected);
        ModelRig rig;
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-test-key-0001"));
        AppModel &model = rig.make();
        // A unit's language is the language of the line the translator makes of it.
        const auto lineLanguage = [&model](const QString &unit) {
            const auto line = std::find_if(model.captionFlow().lines().cbegin(), model.captionFlow().lines().cend(),
                                           [&unit](const CaptionLine &l) { return l.english == unit; });
            return line == model.captionFlow().lines().cend() || !line->language ? -1 : int(*line->language);
        };
        const QString japanese = QStringLiteral("これは日本語のテストです。");
        QVERIFY(!rig.captionPrompt(japanese).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(lineLanguage(japanese), int(SpeechLanguage::other), 10000);
        rig.now += sinceOther;
        QVERIFY(!rig.captionPrompt(text).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(lineLanguage(text), expected, 10000);
    }

    // Without a translation key every unit still becomes a source line: in the rows, the
    // history and the saved record, whatever the fatal report does afterwards.
    void unitsWithoutKeyBecomeSourceLines()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        QVERIFY(listening(rig));
        // Listening needed the key; the units come after it is gone, one commit each, sent
        // together (the first one's failure stops listening).
        ModelRig::storeKey(Keychain::deepSeekAccount, QString());
        const QStringList units {QStringLiteral("The first point on the agenda today is the budget for the coming year."),
                                 QStringLiteral("The second point on the agenda today is the schedule for the new office."),
                                 QStringLiteral("我们下周再讨论人员的问题。")};
        for (const QString &unit : units)
            rig.scribe.send(FakeScribeServer::committed(unit));
        QTRY_VERIFY2_WITH_TIMEOUT(model.captionFlow().lines().size() == units.size(), qPrintable(linesText(model)), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(model.notice(), 10000);
        const QList<HistoryText::Paragraph> history =
            HistoryText::allParagraphs(model.captionFlow().lines(), model.preferences().mode(), model.captionFlow().backfillPending(), {}, false);
        for (int i = 0; i < units.size(); ++i) {
            const CaptionLine &line = model.captionFlow().lines().at(i);
            QCOMPARE(line.english, units.at(i));
            QVERIFY(line.finished && line.failed && line.chinese.isEmpty());
            QVERIFY(rowsText(model).remove(u'|').contains(units.at(i).left(8)));
            QCOMPARE(history.at(i).primary, units.at(i));
        }
        // The stop saved the record.
        QTRY_VERIFY_WITH_TIMEOUT(!model.running(), 15000);
        const QString path = rig.recordFile(rig.wallNow);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (const QString &unit : units)
            QVERIFY2(text.contains(unit), qPrintable(text));
    }

    void echoes()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        QVERIFY(listening(rig));
        // A commit has been handled once the partial of the next speech, sent after it, shows.
        int next = 0;
        const auto commit = [&](const QString &text) {
            rig.scribe.send(FakeScribeServer::committed(text));
            const QString partial = QStringLiteral("next%1").arg(++next);
            rig.scribe.send(FakeScribeServer::partial(partial));
            return QTest::qWaitFor([&] { return model.captionFlow().partial() == partial; }, 10000);
        };
        // Each line's translation is done before the next unit: a unit sent for translation
        // becomes a line at once.
        const auto translated = [&model](qsizetype count) {
            return QTest::qWaitFor([&] { return model.captionFlow().lines().size() == count && model.captionFlow().lines().constLast().finished; },
                                   10000);
        };
        const QString unit = QStringLiteral("We are going to the market today.");
        QVERIFY(commit(unit));
        QVERIFY(translated(1));
        QVERIFY(commit(unit));
        QCOMPARE(model.captionFlow().lines().size(), 1);
        rig.now += 8.5;
        QVERIFY(commit(unit));
        QVERIFY(translated(2));
        // Only fillers: dropped, and the last unit stays.
        QVERIFY(commit(QStringLiteral("Um, uh.")));
        QCOMPARE(model.captionFlow().lines().size(), 2);
        // The unit before the fillers is still the one an echo is compared with.
        QVERIFY(commit(unit));
        QCOMPARE(model.captionFlow().lines().size(), 2);
    }

    // When speech last changed: a new partial text, or a commit that no partial announced. A
    // unit's latency is measured from it; the rig's clock stands still while the answer comes,
    // so the latency is the time since that change.
    void recognitionEvents()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        QVERIFY(listening(rig));
        const double start = rig.now;
        const auto latencyOf = [&model](qsizetype sample) {
            const SessionStats::Sample &s = model.stats().samples.at(sample);
            return s.segmentation + s.translate;
        };
        // A sentence settles once three partials agree on it; the speech goes on after it.
        const QString sentence = QStringLiteral("We are going to review the whole budget for next year today.");
        const QString heard = sentence + QStringLiteral(" And then we");
        rig.scribe.send(FakeScribeServer::partial(heard));
        QTRY_COMPARE_WITH_TIMEOUT(model.captionFlow().partial(), heard, 10000);
        rig.now += 1;
        // The same text again is no change.
        rig.scribe.send(FakeScribeServer::partial(heard));
        rig.scribe.send(FakeScribeServer::partial(heard));
        QTRY_VERIFY2_WITH_TIMEOUT(model.stats().samples.size() == 1, qPrintable(linesText(model)), 10000);
        QCOMPARE(model.captionFlow().lines().at(0).english, sentence);
        QCOMPARE(latencyOf(0), rig.now - start);
        rig.now += 1;
        // A commit is new speech.
        rig.scribe.send(FakeScribeServer::committed(heard + QStringLiteral(" meet again.")));
        QTRY_COMPARE_WITH_TIMEOUT(model.stats().samples.size(), 2, 10000);
        QCOMPARE(latencyOf(1), 0.0);
        rig.scribe.send(FakeScribeServer::partial(QStringLiteral("hey")));
        QTRY_COMPARE_WITH_TIMEOUT(model.captionFlow().partial(), QStringLiteral("hey"), 10000);

        // The user pauses: no notice, and the reason logged says so.
        model.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!model.running(), 15000);
        QVERIFY(!model.notice());
        QTRY_VERIFY2_WITH_TIMEOUT(std::all_of(model.captionFlow().lines().cbegin(), model.captionFlow().lines().cend(),
                                              [](const CaptionLine &line) { return line.finished; }),
                                  qPrintable(linesText(model)), 10000);
        const std::optional<QJsonObject> stopped = ModelRig::lastEvent(rig.endedEvents(), QStringLiteral("stopped"));
        QVERIFY(stopped);
        QCOMPARE(stopped->value(QStringLiteral("reason")).toString(), QStringLiteral("暂停"));
    }

    // The engine reports on its own queue; the model acts on the main thread.
    void callbacksFromAnotherThread()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        // Listening, and a voice has the engine open its connection to the service.
        QVERIFY(rig.startEngine());
        rig.connectEngineNow();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.scribe.connections().isEmpty() && rig.scribe.last().socket, 10000);
        QThread *main = QThread::currentThread();
        QThread *seen = nullptr;
        QObject::connect(&model.captionFlow(), &CaptionFlow::partialChanged, &model, [&] { seen = QThread::currentThread(); },
                         Qt::DirectConnection);
        rig.scribe.send(FakeScribeServer::partial(QStringLiteral("hello there")));
        QTRY_COMPARE_WITH_TIMEOUT(model.captionFlow().partial(), QStringLiteral("hello there"), 10000);
        rig.scribe.send(FakeScribeServer::committed(QStringLiteral("hello there.")));
        QTRY_COMPARE_WITH_TIMEOUT(model.captionFlow().lines().size(), 1, 10000);
        QCOMPARE(model.captionFlow().lines().at(0).english, QStringLiteral("hello there."));
        // Ten minutes without a voice: the engine's housekeeping stops listening, with its reason.
        rig.now += 11 * 60;
        QVERIFY(rig.engineInput.tick());
        QTRY_COMPARE_WITH_TIMEOUT(model.notice(), AppModel::OptionalText(QStringLiteral("10 分钟没有人声，已自动暂停。")), 10000);
        QVERIFY(!model.running());
        QCOMPARE(seen, main);
        QVERIFY(model.captionFlow().partial().isEmpty());
        const std::optional<QJsonObject> heard = ModelRig::lastEvent(rig.endedEvents(), QStringLiteral("txt"));
        QVERIFY(heard);
        QCOMPARE(heard->value(QStringLiteral("text")).toString(), QStringLiteral("hello there."));
    }

    // The service says the key's quota is used up just as the user ends the meeting: the end
    // owns the engine's stop, so no other key is taken and listening does not start again.
    void endingTheMeetingSwitchesNoKey()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::elevenLabsListAccount, QStringLiteral("[\"key-one-aaaaaaa\",\"key-two-bbbbbbb\"]"));
        ModelRig::storeKey(Keychain::elevenLabsAccount, QStringLiteral("key-one-aaaaaaa"));
        rig.scribe.expectedKey = "key-one-aaaaaaa";
        AppModel &model = rig.make();
        QVERIFY(listening(rig));
        const qsizetype connections = rig.scribe.connections().size();
        rig.scribe.send(QJsonObject {{QStringLiteral("message_type"), QStringLiteral("quota_exceeded")}});
        rig.scribe.flush();
        // The main thread holds still: the engine stops on its own queue, and its report
        // reaches the model only after the user's end.
        QDeadlineTimer deadline(10000);
        while (rig.engineInput.capturing() && !deadline.hasExpired())
            QThread::msleep(1);
        QVERIFY(!rig.engineInput.capturing());
        QVERIFY(model.running());
        model.endMeeting();
        QTRY_VERIFY_WITH_TIMEOUT(!model.meetingActive(), 10000);
        QCOMPARE(model.keys().elevenLabsKeys().active, 0);
        QVERIFY(!model.running());
        QVERIFY(!model.recognitionTrouble());
        QVERIFY(!model.notice());
        QCOMPARE(rig.engineInput.captureStarts(), 1);
        QCOMPARE(rig.scribe.connections().size(), connections);
    }

    void newerTroubleOutlivesTheKeySwitchNotice()
    {
        ModelRig rig;
        ModelRig::storeKey(Keychain::elevenLabsListAccount, QStringLiteral("[\"key-one-aaaaaaa\",\"key-two-bbbbbbb\"]"));
        ModelRig::storeKey(Keychain::elevenLabsAccount, QStringLiteral("key-one-aaaaaaa"));
        // With a translation key the switch listens again at once, on the next key.
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-rig"));
        // Long enough for the engine's message to come while the notice still shows.
        rig.platform.timings.keySwitchNoticeDelay = 1.0;
        rig.scribe.expectedKey = "key-one-aaaaaaa";
        AppModel &model = rig.make();
        // The service says the first key's quota is used up.
        QVERIFY(listening(rig));
        rig.scribe.send(QJsonObject {{QStringLiteral("message_type"), QStringLiteral("quota_exceeded")}});
        QTRY_COMPARE_WITH_TIMEOUT(model.keys().elevenLabsKeys().active, 1, 10000);
        QCOMPARE(model.recognitionTrouble(),
                 AppModel::OptionalText(QStringLiteral("上一个 ElevenLabs 密钥额度用完了，已换用第 2 个")));

        // A newer message replaces the notice before its time is up; the notice's end leaves it.
        // The service drops the connection a voice opens before its session starts: the
        // engine says it tries again.
        rig.scribe.closeAtOnce = true;
        QVERIFY(rig.startEngine());
        rig.connectEngineNow();
        const QString newer = QStringLiteral("连不上 ElevenLabs，正在重试（1/5）");
        QTRY_COMPARE_WITH_TIMEOUT(model.recognitionTrouble(), AppModel::OptionalText(newer), 10000);
        QTimer pastTheNotice;
        pastTheNotice.setSingleShot(true);
        QSignalSpy past(&pastTheNotice, &QTimer::timeout);
        pastTheNotice.start(int(rig.platform.timings.keySwitchNoticeDelay * 1000) * 2);
        QVERIFY(past.wait(10000));
        QCOMPARE(model.recognitionTrouble(), AppModel::OptionalText(newer));
    }

    void recordEntries_data()
    {
        QTest::addColumn<CaptionLine>("line");
        QTest::addColumn<bool>("traditional");
        QTest::addColumn<AppModel::OptionalText>("chinese");
        QTest::addColumn<QString>("english");
        QTest::addColumn<AppModel::OptionalText>("original");
        using T = AppModel::OptionalText;
        CaptionLine chinese = makeLine(0, QStringLiteral("我们开会"), QStringLiteral("We meet"));
        chinese.language = SpeechLanguage::chinese;
        QTest::newRow("Chinese speech") << chinese << false << T(QStringLiteral("我们开会")) << QStringLiteral("We meet") << T();
        QTest::newRow("Chinese speech, traditional") << chinese << true << T(QStringLiteral("[繁]我们开会"))
                                                     << QStringLiteral("We meet") << T();
        CaptionLine english = makeLine(0, QStringLiteral("We meet"), QStringLiteral("我们开会"));
        english.language = SpeechLanguage::english;
        QTest::newRow("English speech") << english << true << T(QStringLiteral("我们开会")) << QStringLiteral("We meet") << T();
        CaptionLine spanish = makeLine(0, QStringLiteral("Hola a todos"), QStringLiteral("大家好"));
        spanish.language = SpeechLanguage::other;
        spanish.alt = QStringLiteral("Hello everyone");
        QTest::newRow("third language") << spanish << false << T(QStringLiteral("大家好"))
                                        << QStringLiteral("Hello everyone") << T(QStringLiteral("Hola a todos"));
        CaptionLine revised = english;
        revised.revised = CaptionLine::Revision {QStringLiteral("We meet at 9."), QStringLiteral("我们9点开会。"), QString()};
        QTest::newRow("revision") << revised << false << T(QStringLiteral("我们9点开会。")) << QStringLiteral("We meet at 9.") << T();
        CaptionLine untranslated = makeLine(0, QStringLiteral("我们开会"));
        QTest::newRow("Chinese without translation, language detected")
            << untranslated << false << T() << QStringLiteral("我们开会") << T();
    }

    void recordEntries()
    {
        QFETCH(CaptionLine, line);
        QFETCH(bool, traditional);
        QFETCH(AppModel::OptionalText, chinese);
        QFETCH(QString, english);
        QFETCH(AppModel::OptionalText, original);
        ModelRig rig;
        rig.platform.timings.saveDelay = 0.05;
        AppModel &model = rig.make();
        rig.beginMeeting();
        // Without a translation key nothing asks about the line again in the background.
        ModelRig::storeKey(Keychain::deepSeekAccount, QString());
        const auto saved = ChineseScript::toTraditional;
        ChineseScript::toTraditional = [](const QString &text) { return QStringLiteral("[繁]") + text; };
        const auto restore = qScopeGuard([saved] { ChineseScript::toTraditional = saved; });
        CaptionParts parts = model.preferences().captionParts();
        parts.traditional = traditional;
        model.preferences().setCaptionParts(parts);
        // The line as the translator makes it.
        Translator::Handlers &h = rig.translatorHandlers();
        h.begin(line.english, false);
        if (line.language)
            h.language(0, *line.language);
        h.append(0, line.chinese);
        if (!line.alt.isEmpty())
            h.alternate(0, line.alt);
        h.finish(0, true);
        if (line.revised)
            h.merged({0}, line.english, line.revised->source, line.revised->translation, line.revised->alt);
        QCOMPARE(model.captionFlow().lines().size(), 1);
        QCOMPARE(model.captionFlow().lines().at(0).revised, line.revised);
        // The line's entry in the meeting's record, with the next timed save.
        TranscriptWriter::Entry entry;
        entry.time = rig.wallNow;
        entry.chinese = chinese;
        entry.english = english;
        entry.original = original;
        const QString expected = TranscriptWriter::body({entry});
        const auto recorded = [&rig] {
            QFile record(rig.recordFile(rig.wallNow));
            return record.open(QIODevice::ReadOnly) ? QString::fromUtf8(record.readAll()) : QString();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(recorded().contains(expected), qPrintable(recorded() + u'\n' + expected), 10000);
    }

    void saveAfterAnEarlierLineChanged_data()
    {
        QTest::addColumn<int>("changed");
        QTest::newRow("first line") << 0;
        QTest::newRow("early line") << 3;
        QTest::newRow("line in the middle") << 300;
        QTest::newRow("last line") << 599;
    }

    void saveAfterAnEarlierLineChanged()
    {
        // A save shares the lines that did not change with the save before it; a line that
        // changed since, wherever it stands in the meeting, goes into the record as it is now.
        QFETCH(int, changed);
        ModelRig rig;
        rig.platform.timings.saveDelay = 0.05;
        AppModel &model = rig.make();
        rig.beginMeeting();
        // Without a translation key nothing asks about the lines again in the background.
        ModelRig::storeKey(Keychain::deepSeekAccount, QString());
        Translator::Handlers &h = rig.translatorHandlers();
        const auto english = [](int i) { return QStringLiteral("Sentence %1 of the meeting.").arg(i); };
        const auto chinese = [](int i) { return QStringLiteral("会议的第%1句。").arg(i); };
        constexpr int count = 600;
        for (int i = 0; i < count; ++i) {
            const int id = h.begin(english(i), false);
            h.language(id, SpeechLanguage::english);
            h.append(id, chinese(i));
            h.finish(id, true);
        }
        QCOMPARE(model.captionFlow().lines().size(), count);
        QVERIFY(rig.recordBodyWith(chinese(count - 1)).contains(chinese(count - 1)));

        const QString revised = QStringLiteral("修订：") + chinese(changed);
        h.rechecked(changed, english(changed), revised, {});
        const QString record = rig.recordBodyWith(revised);
        QVERIFY2(record.contains(revised), qPrintable(record.left(300) + QStringLiteral("…") + record.right(300)));
        // Every other line once, as it was.
        QCOMPARE(record.count(QStringLiteral("会议的第")), count);
        for (int i = 0; i < count; ++i)
            QVERIFY2(i == changed || record.contains(QStringLiteral("  ") + chinese(i) + u'\n'), qPrintable(chinese(i)));
    }

    void savesAreCoalesced()
    {
        ModelRig rig;
        rig.platform.timings.saveDelay = 0.2;
        AppModel &model = rig.make();
        QVERIFY(rig.speak({{QStringLiteral("Hello."), QStringLiteral("你好。")}}));
        Translator::Handlers &h = rig.translatorHandlers();
        // A change to the line, the service's correction of its words: each asks for a save.
        const auto change = [&h] { h.corrected(0, QStringLiteral("Hello.")); };

        // A folder that cannot be written: the problem shows until the next good save. (The
        // saves of the meeting before have all reported after that save's report.)
        QVERIFY(blockRecords(rig, true));
        change();
        QTRY_COMPARE_WITH_TIMEOUT(model.transcriptProblem(), AppModel::OptionalText(AppModel::saveFailedText), 10000);
        QVERIFY(blockRecords(rig, false));
        change();
        QTRY_VERIFY_WITH_TIMEOUT(!model.transcriptProblem(), 10000);

        QSignalSpy saves(&model, &AppModel::transcriptProblemChanged);
        for (int i = 0; i < 10; ++i)
            change();
        // The save waits for its delay, then comes once.
        QCOMPARE(saves.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(saves.count(), 1, 10000);
        QTest::qWait(400); // no second save follows
        QCOMPARE(saves.count(), 1);
        QVERIFY(!model.transcriptProblem());

        // A direct save cancels the pending one: the wait below would see it come. The meeting's
        // end saves at once (with nothing written after it here).
        model.preferences().setProofreadAfterMeeting(false);
        model.preferences().setDiagnosticsEnabled(false);
        QSignalSpy last(&model, &AppModel::transcriptProblemChanged);
        change();
        model.endMeeting();
        QTRY_COMPARE_WITH_TIMEOUT(last.count(), 1, 10000);
        QTest::qWait(400);
        QCOMPARE(last.count(), 1);
        QVERIFY(!model.transcriptProblem());
    }

    void saveWaitStartsAtTheFirstChange()
    {
        // Changes that keep coming, each sooner than the wait, must not hold the save back:
        // everything changed within the wait goes into the save that the first change armed.
        ModelRig rig;
        rig.platform.timings.saveDelay = 0.3;
        AppModel &model = rig.make();
        QVERIFY(rig.speak({{QStringLiteral("Hello."), QStringLiteral("你好。")}}));
        Translator::Handlers &h = rig.translatorHandlers();
        // A change to the line, the service's correction of its words: each asks for a save.
        const auto change = [&h] { h.corrected(0, QStringLiteral("Hello.")); };
        QVERIFY(savesSettled(rig, change));
        QSignalSpy saves(&model, &AppModel::transcriptProblemChanged);
        int changes = 0;
        while (saves.isEmpty() && changes < 300) {
            change();
            ++changes;
            QTest::qWait(30); // one change every 30 ms, ten within each wait
        }
        QVERIFY2(!saves.isEmpty(), "no save while changes kept coming");
        QCOMPARE(saves.count(), 1);
    }

    void nothingKeptNothingWritten()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        // A line still translating is all the meeting has. (A merged line always follows the
        // kept line it was merged into, and speech never makes a line without words.)
        QVERIFY(rig.speak({{QStringLiteral("open"), QString(), ModelRig::Heard::Answer::held}}));
        // The meeting's end saves at once; it writes nothing (and nothing after it here).
        model.preferences().setProofreadAfterMeeting(false);
        model.preferences().setDiagnosticsEnabled(false);
        QSignalSpy saves(&model, &AppModel::transcriptProblemChanged);
        model.endMeeting();
        QVERIFY(!model.meetingActive());
        QTest::qWait(100);
        QCOMPARE(saves.count(), 0);
        QVERIFY(QDir(rig.recordsFolder()).entryList(QDir::Files).isEmpty());
    }

    void rowsKeepTheLastThree()
    {
        ModelRig rig;
        rig.platform.measurer = [](double) { return [](QStringView text) { return 10.0 * text.size(); }; };
        AppModel &model = rig.make();
        QVERIFY(model.captionFlow().rows().size() <= 1);
        Translator::Handlers &h = rig.translatorHandlers();
        for (int i = 0; i < 5; ++i) {
            h.begin(QStringLiteral("line"), true);
            h.append(i, QStringLiteral("第%1行").arg(i));
            h.finish(i, true);
        }
        QCOMPARE(model.captionFlow().rows().size(), 3);
        const qint64 first = model.captionFlow().layout().firstRowIndex;
        const qsizetype count = model.captionFlow().layout().rows.size();
        QCOMPARE(model.captionFlow().rows().last().id, int(first + count - 1));
        QCOMPARE(model.captionFlow().rows().first().id, int(first + count - 3));
        QCOMPARE(model.captionFlow().rows().last().text, model.captionFlow().layout().rows.last());
        for (const CaptionRow &row : model.captionFlow().rows())
            QVERIFY(row.live.isEmpty());
        // The last line reported finished again changes no row: nothing is published.
        QSignalSpy rows(&model.captionFlow(), &CaptionFlow::rowsChanged);
        h.finish(4, true);
        QCOMPARE(rows.count(), 0);
    }
};

DODEDAROV_TEST(AppModelCaptionTest)
#include "AppModelCaptionTest.moc"

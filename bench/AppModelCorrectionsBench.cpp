// The corrections of heard names on the main thread. The correction of the shown lines runs
// when the model takes in a research or quick-check reply and must not cost a frame: goal under
// 16 ms over 150 shown lines with a full meeting background (30 names, 40 terms) and the
// corrections a research reply brings, with the real spell checker. It is timed from the
// research state's change to the research status that follows it, both emitted within the
// taking-in of the reply. The correction of a caption unit runs on every unit: goal under 1 ms
// at the 99th percentile. The keyring is replaced in memory; the service is the loopback fake,
// whose answers to the re-translations asked for come after the timed span.

#include "fakes/ModelRig.h"
#include "intelligence/BackgroundLogic.h"
#include "intelligence/NameFix.h"
#include "intelligence/Research.h"
#include "platform/Keychain.h"
#include "platform/SpellChecker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>

namespace {

using Request = FakeDeepSeekServer::Request;
using Script = FakeDeepSeekServer::Script;

QHash<QString, QByteArray> &keyring()
{
    static QHash<QString, QByteArray> items;
    return items;
}

SpellChecker &spelling()
{
    static SpellChecker *checker = [] {
        auto *c = new SpellChecker;
        QEventLoop loop;
        QObject::connect(c, &SpellChecker::loaded, &loop, &QEventLoop::quit);
        c->load();
        if (!c->isLoaded())
            loop.exec();
        return c;
    }();
    return *checker;
}

const QStringList kStems{QStringLiteral("Tarvick"), QStringLiteral("Brenholm"), QStringLiteral("Quellana"),
                         QStringLiteral("Doravian"), QStringLiteral("Maskelyne"), QStringLiteral("Oberwald"),
                         QStringLiteral("Pellatier"), QStringLiteral("Zandvoort"), QStringLiteral("Hollinger"),
                         QStringLiteral("Castellane")};

ResearchResult fullResult()
{
    ResearchResult result;
    result.domain = QStringLiteral("心脏外科");
    for (int i = 0; i < 30; ++i)
        result.names.append(kStems.at(i % kStems.size()) + QStringLiteral(" ") + QString(QChar(u'A' + i)) + QStringLiteral("ston"));
    for (int i = 0; i < 40; ++i)
        result.terms.append(GlossaryEntry(QStringLiteral("Procedure %1 (PR%1)").arg(i), QStringLiteral("手术 %1").arg(i)));
    for (int i = 0; i < 20; ++i) {
        QString heard = kStems.at(i % kStems.size());
        heard[2] = heard[2] == u'a' ? u'e' : u'a';
        result.fixes.append({heard + (i >= 10 ? QStringLiteral("s") : QString()), kStems.at(i % kStems.size()) + (i >= 10 ? QStringLiteral("s") : QString())});
    }
    return result;
}

QList<ModelRig::Heard> shownLines()
{
    QList<ModelRig::Heard> lines;
    const ResearchResult result = fullResult();
    for (int i = 0; i < 150; ++i) {
        const QString heard = result.fixes.at(i % result.fixes.size()).heard;
        ModelRig::Heard &line = lines.emplace_back();
        line.english = QStringLiteral("And then %1 said that the valve procedure went well for the patients we treated last year.")
                           .arg(i % 3 == 0 ? heard : QStringLiteral("the surgeon"));
        line.chinese = QStringLiteral("然后外科医生说，去年我们治疗的病人的瓣膜手术很顺利。");
    }
    return lines;
}

QJsonArray termsJson(const QList<GlossaryEntry> &terms)
{
    QJsonArray array;
    for (const GlossaryEntry &term : terms)
        array.append(QJsonObject{{QStringLiteral("en"), term.english}, {QStringLiteral("zh"), term.chinese}});
    return array;
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// What the meeting comes to know, as the service answers: the user's note names every name
// and 30 of the terms (as many as one extraction carries); a research pass brings the other
// 10 terms and 10 corrections (as many as one reply carries), whose misheard forms the shown
// lines hold. Every other question (the recap, quick checks, re-translations) gets a short
// answer.
void answerAsKnown(FakeDeepSeekServer &service)
{
    const ResearchResult result = fullResult();
    QJsonArray names;
    for (const QString &name : result.names)
        names.append(name);
    const QString note = compact({{QStringLiteral("title"), result.domain},
                                  {QStringLiteral("names"), names},
                                  {QStringLiteral("terms"), termsJson(result.terms.mid(0, 30))}});
    QJsonArray fixes;
    for (const ResearchResult::Fix &fix : result.fixes.mid(0, 10))
        fixes.append(QJsonObject{{QStringLiteral("heard"), fix.heard}, {QStringLiteral("correct"), fix.correct}});
    const QString research = compact({{QStringLiteral("domain"), result.domain},
                                      {QStringLiteral("terms"), termsJson(result.terms.mid(30))},
                                      {QStringLiteral("fixes"), fixes}});
    const QString extraction = BackgroundLogic::extractionPrompt();
    const QString researching = Research::prompt(QString(), QString(), ResearchResult(), QString(), false).system;
    service.keepRequests = false;
    service.answerFor = [=](const Request &request) -> std::optional<Script> {
        const QString system = request.contents().value(0);
        if (system == extraction)
            return FakeDeepSeekServer::stream({note});
        if (system == researching)
            return FakeDeepSeekServer::stream({research});
        return std::nullopt;
    };
}

bool waitFor(const std::function<bool()> &done, int ms = 30000)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void prepare(ModelRig &rig)
{
    answerAsKnown(rig.deepSeek);
    rig.platform.isDictionaryWord = [](const QString &word) { return spelling().isWord(word); };
    AppModel &model = rig.make();
    // A meeting's end proofreads nothing and writes no diagnostics here; research asks without
    // the search tool.
    model.preferences().setProofreadAfterMeeting(false);
    model.preferences().setDiagnosticsEnabled(false);
    model.preferences().setResearchWebSearch(false);
}

// A meeting of its own hears the shown lines before anything is known of its names; the user's
// note then names them, and at the next beat of the model's tick, listening again, a research
// pass starts whose answer corrects the lines. Answers how long the correction took, in
// seconds, from the research state's change to the status after it; none when the meeting did
// not come that far.
std::optional<double> correctShownLines(ModelRig &rig, const QList<ModelRig::Heard> &lines)
{
    AppModel &model = rig.model();
    model.endMeeting();
    if (!waitFor([&] { return !model.meetingActive() && !model.running(); }) || !rig.speak(lines))
        return std::nullopt;
    model.submitNote(QStringLiteral("本场的讲者和术语"), false);
    if (!waitFor([&] { return !model.notes().isEmpty() && !model.notes().constLast().busy; })
        || model.background().names.size() != 30 || !rig.startEngine())
        return std::nullopt;

    QElapsedTimer timer;
    std::optional<double> took;
    const QMetaObject::Connection started = QObject::connect(&model, &AppModel::researchChanged, &model, [&] {
        if (!model.research().fixes.isEmpty())
            timer.start();
    }, Qt::DirectConnection);
    const QMetaObject::Connection ended = QObject::connect(&model, &AppModel::researchStatusChanged, &model, [&] {
        if (timer.isValid() && !took)
            took = double(timer.nsecsElapsed()) / 1e9;
    }, Qt::DirectConnection);
    rig.now += 150;
    rig.tick();
    waitFor([&] { return took.has_value(); });
    QObject::disconnect(started);
    QObject::disconnect(ended);
    return took;
}

void BM_FixShownLines(benchmark::State &state)
{
    ModelRig rig;
    ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-bench"));
    prepare(rig);
    const QList<ModelRig::Heard> lines = shownLines();
    if (!correctShownLines(rig, lines)) {
        state.SkipWithError("the meeting did not come to correct its lines");
        return;
    }
    // The correction is noted in the meeting's record, written on the model's timed save.
    if (!rig.recordBodyWith(QStringLiteral("〔研究纠正〕")).contains(QStringLiteral("〔研究纠正〕"))) {
        state.SkipWithError("the research result corrects no shown line");
        return;
    }
    for (auto _ : state) {
        const std::optional<double> took = correctShownLines(rig, lines);
        if (!took) {
            state.SkipWithError("the meeting did not come to correct its lines");
            return;
        }
        state.SetIterationTime(*took);
    }
    state.counters["goal_ms"] = 16;
}
BENCHMARK(BM_FixShownLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The correction of one unit as the model makes it: the sound-alike targets from what the
// meeting knows (its background's names and terms' aliases, the corrections' right forms),
// then the chain of corrections, the meeting's state being that of the shown lines above once
// corrected.
void BM_FixSoundAlikes(benchmark::State &state)
{
    ModelRig rig;
    ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-bench"));
    prepare(rig);
    const QList<ModelRig::Heard> lines = shownLines();
    if (!correctShownLines(rig, lines)) {
        state.SkipWithError("the meeting did not come to know the names");
        return;
    }
    const AppModel &model = rig.model();
    const NameFix::WordTest isWord = [](const QString &word) { return spelling().isWord(word); };
    const auto correct = [&](const QString &text) {
        const SessionBackground known = model.background();
        QStringList words = known.names;
        for (const GlossaryEntry &term : known.terms)
            words += term.aliases();
        for (const ResearchResult::Fix &fix : model.research().fixes)
            words.append(fix.correct);
        return NameFix::correctionChain(text, known.names, model.research().fixes, NameFix::targets(words), isWord);
    };
    if (correct(lines.first().english).text == lines.first().english) {
        state.SkipWithError("the meeting's knowledge corrects no unit");
        return;
    }
    QList<double> times;
    qsizetype i = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const NameFix::Result fixed = correct(lines.at(i++ % lines.size()).english);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        benchmark::DoNotOptimize(fixed);
        state.SetIterationTime(seconds);
        times.append(seconds);
    }
    std::sort(times.begin(), times.end());
    state.counters["p99_ms"] = times.isEmpty() ? 0 : times.at(qsizetype(double(times.size() - 1) * 0.99)) * 1000;
    state.counters["goal_p99_ms"] = 1;
}
BENCHMARK(BM_FixSoundAlikes)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The keyring in memory: the rig's key writes land here and reads answer from here.
    Keychain::readItem = [](const QString &, const QString &account) {
        const auto found = keyring().constFind(account);
        return found == keyring().cend() || found->isEmpty()
                   ? SecretStore::Reading{SecretStore::Reading::Status::notFound, {}}
                   : SecretStore::Reading{SecretStore::Reading::Status::found, *found};
    };
    Keychain::writeItem = [](const QString &, const QString &account, const QByteArray &data) {
        keyring().insert(account, data);
        return true;
    };
    Keychain::removeItem = [](const QString &, const QString &account) {
        keyring().remove(account);
        return true;
    };
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

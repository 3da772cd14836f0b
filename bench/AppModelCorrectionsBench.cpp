// The corrections of heard names on the main thread. `fixShownLines` runs inside
// `absorbResearch` after every research or quick-check reply and must not cost a frame: goal
// under 16 ms over 150 shown lines with a full research result (30 names, 40 terms, 20 fixes)
// and the real spell checker. `fixSoundAlikes` runs on every caption unit: goal under 1 ms at
// the 99th percentile. The keyring is replaced in memory and the transport is addressed to a
// closed loopback port, so the re-translations asked for cost only their queuing.

#include "fakes/ModelRig.h"
#include "platform/Keychain.h"
#include "platform/SpellChecker.h"
#include "translation/DeepSeekTransport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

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

void prepare(ModelRig &rig)
{
    DeepSeekTransport::baseAddress = QUrl(QStringLiteral("http://127.0.0.1:9"));
    rig.platform.isDictionaryWord = [](const QString &word) { return spelling().isWord(word); };
    AppModel &model = rig.make();
    // A meeting's end proofreads nothing here.
    model.setProofreadAfterMeeting(false);
    model.setResearch(fullResult());
}

// The shown lines as a meeting of their own heard them, before research learnt how the names
// are written: the research result comes once they are shown (a meeting begins without one).
bool hearShownLines(ModelRig &rig, const QList<ModelRig::Heard> &lines)
{
    rig.model().endMeeting();
    if (!rig.speak(lines))
        return false;
    rig.model().setResearch(fullResult());
    return true;
}

void BM_FixShownLines(benchmark::State &state)
{
    ModelRig rig;
    ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-bench"));
    prepare(rig);
    const QList<ModelRig::Heard> lines = shownLines();
    if (!hearShownLines(rig, lines)) {
        state.SkipWithError("the meeting did not hear its lines");
        return;
    }
    rig.model().fixShownLines();
    if (rig.model().diag().count(QStringLiteral("shown_fix")) != 1) {
        state.SkipWithError("the research result corrects no shown line");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const bool heard = hearShownLines(rig, lines);
        state.ResumeTiming();
        if (!heard) {
            state.SkipWithError("the meeting did not hear its lines");
            return;
        }
        rig.model().fixShownLines();
    }
    state.counters["goal_ms"] = 16;
}
BENCHMARK(BM_FixShownLines)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_FixSoundAlikes(benchmark::State &state)
{
    ModelRig rig;
    prepare(rig);
    const QList<ModelRig::Heard> lines = shownLines();
    if (rig.model().fixSoundAlikes(lines.first().english) == lines.first().english) {
        state.SkipWithError("the research result corrects no unit");
        return;
    }
    QList<double> times;
    qsizetype i = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QString fixed = rig.model().fixSoundAlikes(lines.at(i++ % lines.size()).english);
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

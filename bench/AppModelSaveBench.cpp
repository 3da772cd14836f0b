// Saving the record of a three-hour meeting from the meeting model: 5,000 caption lines and
// 200 background blocks. The debounced save runs on the main thread up to once a second while
// captions stream, so its main-thread part (choosing the lines, mapping them to record entries,
// merging the blocks in) must stay under 10 ms; the write itself runs on the writer's queue.
// The quit path writes synchronously and must finish well inside a logout's grace time
// (goal: under 200 ms).

#include "MemoryKeyring.h"

#include "fakes/ModelRig.h"
#include "platform/Keychain.h"
#include "speech/Segmenter.h"

#include <QCoreApplication>

#include <optional>

#include <benchmark/benchmark.h>

namespace {

// Three hours of caption lines as the translator reports them: a speaker turn every seventh
// line, every thirtieth line revised by a re-check, every fortieth merged into the one before.
void hearThreeHours(ModelRig &rig)
{
    Translator::Handlers &translator = rig.translatorHandlers();
    const QDateTime start(QDate(2026, 1, 5), QTime(9, 0, 0));
    for (int i = 0; i < 5000; ++i) {
        rig.wallNow = start.addMSecs(qint64(i) * 2160);
        const QString english =
            QStringLiteral("This is sentence %1, about model latency and throughput, and our plans.").arg(i);
        const QString chinese = QStringLiteral("这是第%1句，讲到了模型的延迟和吞吐量，以及我们的计划。").arg(i);
        const int id = translator.begin(english, i % 7 == 0);
        translator.language(id, SpeechLanguage::english);
        translator.append(id, chinese);
        translator.finish(id, true);
        if (i % 30 == 0)
            translator.rechecked(id, english, chinese + QStringLiteral("（修订）"), {});
        if (i % 40 == 39 && i % 7 != 0) {
            const QString joined = Segmenter::join({rig.model().captionFlow().lines().at(id - 1).english, english});
            translator.merged({id - 1, id}, joined, joined,
                              rig.model().captionFlow().lines().at(id - 1).chinese + chinese, {});
        }
    }
}

QList<TranscriptWriter::Entry> blocks()
{
    QList<TranscriptWriter::Entry> out;
    const QDateTime start(QDate(2026, 1, 5), QTime(9, 0, 0));
    for (int i = 0; i < 200; ++i) {
        TranscriptWriter::Entry b;
        b.time = start.addSecs(qint64(i) * 54);
        b.block = QStringLiteral("〔研究〕领域：机器学习系统\n人名：Tarvick、Oberth\n术语：throughput → 吞吐量");
        out.append(b);
    }
    return out;
}

struct Meeting {
    ModelRig rig;
    AppModel *model = nullptr;
    CaptionFlow *flow = nullptr;

    Meeting()
    {
        model = &rig.make();
        flow = &rig.captionFlow();
        model->preferences().setDiagnosticsEnabled(false);
        rig.beginMeeting();
        hearThreeHours(rig);
        // The blocks research and notes log as the meeting runs, each at its own time.
        for (const TranscriptWriter::Entry &block : blocks()) {
            rig.wallNow = block.time;
            flow->logBackground(*block.block);
        }
    }
};

void BM_DebouncedSaveMainThread(benchmark::State &state)
{
    Meeting m;
    for (auto _ : state) {
        m.flow->saveTranscript(false);
        state.PauseTiming();
        // Lets the queued write finish before the next round, as a second between saves does.
        m.flow->saveTranscript(true);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DebouncedSaveMainThread)->Unit(benchmark::kMillisecond);

// The model's share of it: choosing the lines, mapping them and merging the blocks in (the rest
// is the writer laying the text out).
void BM_RecordEntries(benchmark::State &state)
{
    Meeting m;
    const QList<TranscriptWriter::Entry> background = blocks();
    for (auto _ : state) {
        QList<TranscriptWriter::Entry> entries;
        entries.reserve(m.model->captionFlow().lines().size());
        for (const CaptionLine &line : m.model->captionFlow().lines())
            if (line.finished && !line.merged && !line.english.isEmpty())
                entries.append(m.flow->recordEntry(line));
        benchmark::DoNotOptimize(TranscriptWriter::interleave(entries, background));
    }
}
BENCHMARK(BM_RecordEntries)->Unit(benchmark::kMillisecond);

void BM_PrepareForQuit(benchmark::State &state)
{
    // A quit is final: each round quits a meeting of its own.
    std::optional<Meeting> m;
    for (auto _ : state) {
        state.PauseTiming();
        m.reset();
        m.emplace();
        m->rig.setLastPartial(QStringLiteral("and the last words before the session ends"));
        state.ResumeTiming();
        m->model->quitOnce();
    }
}
BENCHMARK(BM_PrepareForQuit)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    useMemoryKeyring();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

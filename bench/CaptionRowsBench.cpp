// The live rows and the history of a long meeting. publishRows runs after every flush of
// streamed text and every live-text change, relayout on every resize, and the history's
// paragraphs on every redraw: none of them may grow with the length of the meeting.
// Goals: publishRows with a 200-character live preview under 50 µs, relayout under 100 µs, both
// within 20 % of each other at 50 and at 5,000 lines; allParagraphs over 5,000 lines under 5 ms.

#include "MemoryKeyring.h"

#include "common/Clock.h"
#include "intelligence/SessionStats.h"
#include "model/AppModel.h"
#include "model/CaptionFlow.h"
#include "model/HistoryText.h"
#include "model/MeetingState.h"
#include "records/TranscriptWriter.h"
#include "speech/Engine.h"
#include "translation/Translator.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

#include <benchmark/benchmark.h>

namespace {

QString liveText()
{
    QString text;
    while (text.size() < 200)
        text += QStringLiteral("and then we looked at the numbers again ");
    return text.left(200);
}

// A meeting's caption flow under English captions, made as the meeting model makes it, so
// that English speech passes through and its unsettled words are previewed live. Nothing is
// sent anywhere: the lines are handed in as the translator hands them over.
struct Meeting {
    static constexpr double chineseSize = 26;

    QTemporaryDir records;
    MeetingState meeting;
    Translator translator {[](const QByteArray &, const QString &, DeepSeekTransport::DeltaHandler,
                              DeepSeekTransport::FinishHandler) { return DeepSeekTransport::Call(); }};
    Engine engine;
    TranscriptWriter transcript {records.path()};
    std::unique_ptr<CaptionFlow> flow;
    AppModel::Measure measure = AppModel::estimatedMeasure(chineseSize);

    explicit Meeting(int lines)
    {
        translator.clock = [] { return Clock::uptime(); };
        CaptionFlow::Hooks hooks;
        hooks.mode = [] { return DisplayMode::english; };
        flow = std::make_unique<CaptionFlow>(meeting.captions, meeting.stats, translator, engine, transcript,
                                             std::move(hooks), CaptionFlow::Delays {});
        flow->startCaptions(SpeechLanguage::english);
        relayout(618);
        Translator::Handlers &handlers = translator.handlers;
        for (int i = 0; i < lines; ++i) {
            const int id = handlers.begin(QStringLiteral("This is sentence %1 about the quarterly plan.").arg(i), i % 7 == 0);
            handlers.language(id, SpeechLanguage::english);
            handlers.append(id, QStringLiteral("这是关于季度计划的第%1句话。").arg(i));
            handlers.finish(id, true);
        }
        // The first partial of a segment: all its words are live.
        flow->handlePartial(liveText(), std::nullopt);
    }

    // The rows of a panel at the default caption size, 680 points wide (618 of them for the
    // rows) or 900 (838 for the rows).
    void relayout(double rowWidth) { flow->relayout(rowWidth, measure); }
};

void BM_PublishRows(benchmark::State &state)
{
    Meeting meeting(int(state.range(0)));
    for (auto _ : state) {
        meeting.flow->publishRows();
        benchmark::DoNotOptimize(meeting.flow->rows().size());
    }
}
BENCHMARK(BM_PublishRows)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_Relayout(benchmark::State &state)
{
    Meeting meeting(int(state.range(0)));
    bool wide = false;
    for (auto _ : state) {
        meeting.relayout(wide ? 838 : 618);
        wide = !wide;
    }
}
BENCHMARK(BM_Relayout)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_AllParagraphs(benchmark::State &state)
{
    Meeting meeting(int(state.range(0)));
    for (auto _ : state) {
        const QList<HistoryText::Paragraph> paragraphs = HistoryText::markLatest(HistoryText::chineseOnlyWhenOlder(
            HistoryText::allParagraphs(meeting.flow->lines(), DisplayMode::both, {}, liveText(), false)));
        benchmark::DoNotOptimize(paragraphs.size());
    }
}
BENCHMARK(BM_AllParagraphs)->Arg(5000)->Unit(benchmark::kMillisecond);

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

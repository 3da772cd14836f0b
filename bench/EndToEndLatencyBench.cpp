// End-to-end latency of the caption flow and the longest block of the main event loop.
//
// A meeting on loopback fakes: espeak-ng speech is played into the test environment's null
// sink, the real engine captures it and streams it to the realtime fake, which sends partials
// while a sentence is spoken and commits it as soon as it has heard the quiet after it. The
// chat fake answers each translation at once with a first piece, then the rest 200 ms later.
// Both fakes run on a thread of their own, as the real services run elsewhere, so the main
// loop carries only the application. Timestamps, per sentence: the fake's commit, the chat
// fake's request and writes, the first translated text in the model's published rows, the
// finished line. Our overhead is the measured time minus the chat fake's own delays and minus
// the 0.1 s delta flush where the first text waited on it; the sentences are complete, so no
// unit waits on the segmenter's time-outs or the 0.25 s tick (a unit that did would show up
// as a commit-to-request time near those waits). Goal: overhead p50 < 10 ms, p99 < 30 ms.
// The flush is the caption flow's own rule, not overhead, but the user waits on it: the first
// text's figures are also given with it included ("first_text_with_flush_*").
//
// With the default 60 sentences a p99 is the single worst sentence; --sentences=300 (about
// 25 minutes of speech) leaves the three worst above it.
//
// A 5 ms timer on the main thread notes how late it fires: the worst lateness is the longest
// block of the event loop, while captions stream and through the end of the meeting (record,
// proofread copy, diagnostics). Goal: never over 50 ms. A watchdog thread samples the main
// thread's stack every 20 ms of a block; every block past 20 ms is printed with its stacks.
//
// Beside the figures, the machine's own wake-up lateness over the same time: how late a thread
// that sleeps a millisecond at a time wakes (p50, p99, worst), and whether such a stall fell in a
// block's window. A commit-to-request time is a chain of wake-ups across threads; where its p99
// is near the machine's, the time is the machine's, not the application's.
//
// Needs the test environment (sound server, keyring):
//   scripts/with-test-env build/rel/bench/bench_EndToEndLatencyBench [--sentences=N]

#include "BenchTools.h"
#include "BlockStacks.h"
#include "EventLoopWait.h"
#include "LoopbackServices.h"
#include "MachineStalls.h"
#include "Percentiles.h"
#include "common/Clock.h"
#include "fakes/FakeDeepSeekServer.h"
#include "fakes/FakeScribeServer.h"
#include "fakes/ModelRig.h"
#include "platform/Keychain.h"
#include "speech/ScribeClient.h"
#include "translation/DeepSeekTransport.h"
#include "translation/Proofread.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

int sentenceCount = 60;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- The main loop's blocks. ----

// A precise 5 ms timer on the main thread; how late each timeout comes is how long the loop
// was blocked. Every block past 20 ms is kept with the main thread's processor time over it,
// whether the machine stalled in its window and the stacks taken in it.
class StallMeter final {
public:
    static constexpr double period = 0.005;
    static constexpr double keptMs = 20;

    struct Block {
        double at = 0; // seconds since the meter started, when the loop came back
        double ms = 0;
        double cpuMs = 0; // the main thread's own CPU time over the same stretch
        bool machineStalled = false;
        std::vector<BlockStacks::Stack> stacks;
    };
    // What the meter saw over a stretch of the meeting.
    struct Stretch {
        Block worst;
        Block worstOwn; // of the blocks with no stall of the machine in their window
        std::vector<Block> kept;
    };

    explicit StallMeter(const MachineStalls &machine)
        : m_machine(machine)
        , m_stacks(keptMs, keptMs)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(int(period * 1000));
        QObject::connect(&m_timer, &QTimer::timeout, [this] { beat(); });
    }
    ~StallMeter() { stop(); }

    void start()
    {
        m_lastCpu = threadCpu();
        m_started = now();
        m_last = m_started;
        m_lastFiring = MachineStalls::Clock::now();
        m_stacks.start();
        m_timer.start();
    }
    void stop()
    {
        m_timer.stop();
        m_stacks.stop();
    }
    // What was seen since the last call.
    Stretch takeStretch() { return std::exchange(m_stretch, Stretch{}); }

private:
    void beat()
    {
        m_stacks.beat();
        const double t = now();
        const double cpu = threadCpu();
        const MachineStalls::Clock::time_point firing = MachineStalls::Clock::now();
        const double late = (t - m_last - period) * 1000;
        if (late > std::min(keptMs, m_stretch.worstOwn.ms)) {
            Block block{t - m_started, late, (cpu - m_lastCpu) * 1000,
                        m_machine.stalledDuring(m_lastFiring, firing), m_stacks.stacksOfLastBlock()};
            if (late > m_stretch.worstOwn.ms && !block.machineStalled)
                m_stretch.worstOwn = block;
            if (late > m_stretch.worst.ms)
                m_stretch.worst = block;
            if (late > keptMs)
                m_stretch.kept.push_back(std::move(block));
        }
        m_last = t;
        m_lastCpu = cpu;
        m_lastFiring = firing;
    }

    static double threadCpu()
    {
        timespec ts {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }

    const MachineStalls &m_machine;
    BlockStacks m_stacks;
    QTimer m_timer;
    double m_started = 0;
    double m_last = 0;
    double m_lastCpu = 0;
    MachineStalls::Clock::time_point m_lastFiring;
    Stretch m_stretch;
};

void printBlock(const char *label, const StallMeter::Block &block)
{
    // Little CPU time over a long block means the thread waited (for the machine, or in a
    // blocking call), not that it computed.
    std::printf("%s: %.1f ms late, %.1f ms of main-thread CPU, at %.1f s%s\n", label, block.ms, block.cpuMs, block.at,
                block.machineStalled ? ", the machine stalled in its window" : "");
    if (block.ms > StallMeter::keptMs)
        BlockStacks::print(stdout, block.stacks);
}

void printStretch(const char *label, const StallMeter::Stretch &stretch)
{
    printBlock(qPrintable(QStringLiteral("worst main-loop block %1").arg(QLatin1String(label))), stretch.worst);
    if (stretch.worstOwn.ms != stretch.worst.ms)
        printBlock(qPrintable(QStringLiteral("worst with no stall of the machine in its window")), stretch.worstOwn);
    const auto stalled = std::count_if(stretch.kept.cbegin(), stretch.kept.cend(),
                                       [](const StallMeter::Block &block) { return block.machineStalled; });
    std::printf("%zu blocks over %.0f ms %s, %lld of them with a stall of the machine in their window:\n",
                stretch.kept.size(), StallMeter::keptMs, label, static_cast<long long>(stalled));
    for (const StallMeter::Block &block : stretch.kept)
        printBlock("  block", block);
}

// ---- The meeting. ----

struct Sentence {
    QString english;
    QString first; // the translation's first piece
    QString rest;
    double commit = -1;
    double request = -1;
    double firstWrite = -1;
    double lastWrite = -1;
    int writes = 0;
    bool overlapped = false; // another request came while this answer was being written
    double firstText = -1;
    bool firstViaFlush = false;
    double finished = -1;
};

QList<Sentence> makeSentences(int count)
{
    static const QStringList subjects = {
        QStringLiteral("The design team"), QStringLiteral("Our sales group"), QStringLiteral("The support desk"),
        QStringLiteral("The finance office"), QStringLiteral("The hiring panel"), QStringLiteral("Our legal advisers"),
        QStringLiteral("The research lab"), QStringLiteral("The marketing crew"), QStringLiteral("The board members"),
        QStringLiteral("The product owners")};
    static const QStringList subjectsZh = {
        QStringLiteral("设计团队"), QStringLiteral("我们的销售组"), QStringLiteral("支持服务台"), QStringLiteral("财务办公室"),
        QStringLiteral("招聘小组"), QStringLiteral("我们的法律顾问"), QStringLiteral("研究实验室"), QStringLiteral("市场团队"),
        QStringLiteral("董事会成员"), QStringLiteral("产品负责人")};
    static const QStringList predicates = {
        QStringLiteral("finished the review of the new plan last week."),
        QStringLiteral("wants more time to look at the budget before we decide."),
        QStringLiteral("will present the results to the whole company next month."),
        QStringLiteral("asked us to move the launch until after the holidays."),
        QStringLiteral("found a few problems in the contract with the supplier."),
        QStringLiteral("thinks the current schedule is too tight for everyone.")};
    static const QStringList predicatesZh = {
        QStringLiteral("上周完成了新计划的审查。"), QStringLiteral("希望在我们决定之前有更多时间研究预算。"),
        QStringLiteral("下个月会向全公司展示结果。"), QStringLiteral("请我们把发布推迟到假期之后。"),
        QStringLiteral("在和供应商的合同里发现了几个问题。"), QStringLiteral("认为现在的日程对大家来说太紧了。")};
    QList<Sentence> sentences;
    for (int i = 0; i < count; ++i) {
        const int s = i % subjects.size();
        const int p = (i / subjects.size() + i) % predicates.size();
        Sentence sentence;
        sentence.english = subjects.at(s) + u' ' + predicates.at(p);
        sentence.first = subjectsZh.at(s) + QStringLiteral("，");
        sentence.rest = predicatesZh.at(p);
        sentences.append(sentence);
    }
    return sentences;
}

// One WAV of every sentence, each followed by 1.2 s of quiet.
QString speechFile(const QTemporaryDir &dir, const QList<Sentence> &sentences)
{
    const QString gap = dir.filePath(QStringLiteral("gap.wav"));
    if (!runTool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                                     QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                     QStringLiteral("16"), gap, QStringLiteral("trim"), QStringLiteral("0"),
                                     QStringLiteral("1.2")}))
        return {};
    QStringList parts{gap};
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        const QString file = dir.filePath(QStringLiteral("s%1.wav").arg(i));
        if (!runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), file, sentences.at(i).english}))
            return {};
        parts << file << gap;
    }
    const QString all = dir.filePath(QStringLiteral("meeting.wav"));
    parts << all;
    return runTool(QStringLiteral("sox"), parts) ? all : QString();
}

// The two services, on their own thread. Every member is touched only on that thread, except
// the sentences, which are shared under the lock.
class Services final : public QObject {
public:
    explicit Services(QList<Sentence> *sentences, QMutex *lock) : m_sentences(sentences), m_lock(lock) {}

    void setUp()
    {
        m_scribe = std::make_unique<FakeScribeServer>();
        m_chat = std::make_unique<FakeDeepSeekServer>();
        m_scribe->expectedKey = "xk-latency-bench";
        if (!m_scribe->listen() || !m_chat->listen())
            qFatal("cannot listen on loopback");
        m_quiet = std::make_unique<QTimer>();
        m_quiet->setSingleShot(true);
        m_quiet->setInterval(300);
        connect(m_quiet.get(), &QTimer::timeout, this, [this] { commit(); });
        connect(m_scribe.get(), &FakeScribeServer::audioReceived, this, [this] { heard(); });
        connect(m_chat.get(), &FakeDeepSeekServer::requestReceived, this, [this] { answer(); },
                Qt::DirectConnection);
        m_chat->onWrite = [this] { written(); };
    }
    void tearDown()
    {
        m_quiet.reset();
        m_scribe.reset();
        m_chat.reset();
    }

    QUrl scribeAddress() const { return m_scribe->address(); }
    QUrl chatAddress() const { return m_chat->baseUrl(); }
    QByteArray scribeKey() const { return m_scribe->expectedKey; }

private:
    void heard()
    {
        FakeScribeServer::Connection &connection = m_scribe->last();
        if (connection.chunks.isEmpty())
            return;
        const QByteArray chunk = connection.chunks.takeLast(); // only the newest is looked at
        connection.chunks.clear();
        if (loudChunk(chunk)) {
            ++m_loudChunks;
            m_quietChunks = 0;
            m_quiet->start();
            // The recogniser's running guess, about three words a second.
            if (m_loudChunks % 5 == 0 && m_next < m_sentences->size()) {
                QString english;
                {
                    QMutexLocker locker(m_lock);
                    english = m_sentences->at(m_next).english;
                }
                const QStringList words = english.split(u' ');
                const qsizetype shown = std::min<qsizetype>(words.size() - 1, m_loudChunks / 3);
                if (shown > 0)
                    m_scribe->send(FakeScribeServer::partial(words.mid(0, shown).join(u' ')));
            }
        } else if (m_loudChunks > 0 && ++m_quietChunks >= 3) {
            commit();
        }
    }

    void commit()
    {
        m_quiet->stop();
        if (m_loudChunks == 0 || m_next >= m_sentences->size())
            return;
        m_loudChunks = 0;
        m_quietChunks = 0;
        QString english;
        {
            QMutexLocker locker(m_lock);
            Sentence &sentence = (*m_sentences)[m_next];
            sentence.commit = now();
            english = sentence.english;
        }
        ++m_next;
        m_scribe->send(FakeScribeServer::committed(english));
        if (QWebSocket *socket = m_scribe->last().socket)
            socket->flush();
    }

    void answer()
    {
        const FakeDeepSeekServer::Request &request = m_chat->requests().constLast();
        if (!request.isChatCall())
            return;
        const QStringList contents = request.contents();
        const QString system = contents.value(0);
        const QString user = contents.isEmpty() ? QString() : contents.constLast();
        QMutexLocker locker(m_lock);
        if (m_writing >= 0)
            (*m_sentences)[m_writing].overlapped = true;
        m_writing = -1;
        if (system.startsWith(Proofread::systemPrompt().left(40))) {
            m_chat->enqueue(FakeDeepSeekServer::stream({QStringLiteral("{\"fixes\":[]}")}));
            return;
        }
        for (qsizetype i = m_sentences->size() - 1; i >= 0; --i) {
            Sentence &sentence = (*m_sentences)[i];
            if (sentence.request < 0 && sentence.commit >= 0 && user.contains(sentence.english)) {
                sentence.request = now();
                m_writing = int(i);
                FakeDeepSeekServer::Script script;
                script.delta(sentence.first).pause(200).delta(sentence.rest).done();
                m_chat->enqueue(script);
                return;
            }
        }
        m_chat->enqueue(FakeDeepSeekServer::stream({QStringLiteral("没有发现明显问题。")}));
    }

    void written()
    {
        const double t = now();
        QMutexLocker locker(m_lock);
        if (m_writing < 0)
            return;
        Sentence &sentence = (*m_sentences)[m_writing];
        if (sentence.writes++ == 0)
            sentence.firstWrite = t;
        sentence.lastWrite = t;
        if (sentence.writes == 3)
            m_writing = -1;
    }

    QList<Sentence> *m_sentences;
    QMutex *m_lock;
    std::unique_ptr<FakeScribeServer> m_scribe;
    std::unique_ptr<FakeDeepSeekServer> m_chat;
    std::unique_ptr<QTimer> m_quiet; // made on the services' thread
    int m_loudChunks = 0;
    int m_quietChunks = 0;
    qsizetype m_next = 0;
    int m_writing = -1;
};

void BM_EndToEnd(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("DODEDAROV_TEST_SINK")) {
        state.SkipWithError("needs the test environment (scripts/with-test-env)");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir dir;
        QMutex lock;
        QList<Sentence> sentences = makeSentences(sentenceCount);
        const QString wav = speechFile(dir, sentences);
        if (wav.isEmpty()) {
            state.SkipWithError("espeak-ng or sox failed");
            return;
        }

        QThread serviceThread;
        serviceThread.start();
        auto services = std::make_unique<Services>(&sentences, &lock);
        services->moveToThread(&serviceThread);
        QMetaObject::invokeMethod(services.get(), [&] { services->setUp(); }, Qt::BlockingQueuedConnection);

        ModelRig rig;
        // The engine captures what the sink plays, on real time.
        rig.platform.engineInputs = Engine::Inputs();
        Clock::source = &Clock::systemUptime;
        useLoopbackServices(rig, services->chatAddress(), services->scribeAddress(), services->scribeKey(),
                            QStringLiteral("sk-latency-bench"));
        AppModel &model = rig.make();
        model.preferences().setProofreadAfterMeeting(true);
        model.preferences().setDiagnosticsEnabled(true);

        // Lines in order of their translation; the k-th translated line is the k-th commit.
        int seenFirst = 0;
        int seenFinished = 0;
        int mismatched = 0;
        auto lineOf = [&](int k) -> const CaptionLine * {
            int n = 0;
            for (const CaptionLine &line : model.captionFlow().lines())
                if (!line.english.isEmpty() && n++ == k)
                    return &line;
            return nullptr;
        };
        QObject::connect(&model.captionFlow(), &CaptionFlow::rowsChanged, &model, [&] {
            const double t = now();
            while (seenFirst < sentences.size()) {
                const CaptionLine *line = lineOf(seenFirst);
                if (!line || line->chinese.isEmpty())
                    break;
                QMutexLocker locker(&lock);
                sentences[seenFirst].firstText = t;
                sentences[seenFirst].firstViaFlush = !line->finished;
                ++seenFirst;
            }
        });
        QObject::connect(&model.captionFlow(), &CaptionFlow::linesChanged, &model, [&] {
            const double t = now();
            while (seenFinished < sentences.size()) {
                const CaptionLine *line = lineOf(seenFinished);
                if (!line || !line->finished)
                    break;
                QMutexLocker locker(&lock);
                if (line->english != sentences.at(seenFinished).english)
                    ++mismatched;
                sentences[seenFinished].finished = t;
                ++seenFinished;
            }
        });

        MachineStalls machine(MachineStalls::Processor::any);
        StallMeter meter(machine);
        model.startOrResume();
        if (!model.running()) {
            state.SkipWithError("the engine did not start");
            break;
        }
        QProcess player;
        player.start(QStringLiteral("paplay"),
                     {QStringLiteral("--device=") + qEnvironmentVariable("DODEDAROV_TEST_SINK"), wav});
        player.waitForStarted();
        meter.start();
        const double started = now();
        // A sentence and its pause take about 5 s to play; twice that leaves room for a loaded machine.
        const int playLimitMs = std::max(600000, int(sentences.size()) * 10000);
        const bool played = runEventLoopUntil([&] { return player.state() == QProcess::NotRunning; }, playLimitMs);
        // The last sentence's translation.
        const bool translated = runEventLoopUntil([&] {
            QMutexLocker locker(&lock);
            for (const Sentence &s : sentences)
                if (s.commit >= 0 && s.finished < 0)
                    return false;
            return true;
        }, 10000);
        const StallMeter::Stretch streaming = meter.takeStretch();
        const double streamed = now() - started;

        model.endMeeting();
        const bool ended = runEventLoopUntil([&] {
            return !model.meetingActive() && model.proofreadStatus()
                && model.diagnosticsStatus() && model.diagnosticsStatus()->contains(QStringLiteral("分析）"));
        }, 60000);
        const StallMeter::Stretch ending = meter.takeStretch();
        meter.stop();

        std::vector<double> toRequest, first, firstWithFlush, finished;
        int committed = 0, overlapped = 0, viaFlush = 0;
        {
            QMutexLocker locker(&lock);
            for (const Sentence &s : std::as_const(sentences)) {
                if (s.commit < 0)
                    continue;
                ++committed;
                if (s.request < 0 || s.firstText < 0 || s.finished < 0 || s.writes < 3)
                    continue;
                if (s.overlapped) {
                    ++overlapped;
                    continue;
                }
                toRequest.push_back((s.request - s.commit) * 1000);
                const double flushWait = s.firstViaFlush ? rig.platform.timings.deltaFlushDelay : 0.0;
                viaFlush += s.firstViaFlush ? 1 : 0;
                const double firstWait = (s.firstText - s.commit) - (s.firstWrite - s.request);
                first.push_back((firstWait - flushWait) * 1000);
                firstWithFlush.push_back(firstWait * 1000);
                finished.push_back(((s.finished - s.commit) - (s.lastWrite - s.request)) * 1000);
            }
        }
        if (!played || !translated || !ended)
            std::printf("did not finish in time: played %d, translated %d, meeting ended %d\n", played, translated, ended);
        state.counters["sentences_committed"] = committed;
        state.counters["sentences_measured"] = double(first.size());
        state.counters["overlapped_answers"] = overlapped;
        state.counters["first_via_flush"] = viaFlush;
        state.counters["lines_out_of_order"] = mismatched;
        state.counters["commit_to_request_p50_ms"] = percentile(toRequest, 0.5);
        state.counters["commit_to_request_p99_ms"] = percentile(toRequest, 0.99);
        state.counters["first_text_overhead_p50_ms"] = percentile(first, 0.5);
        state.counters["first_text_overhead_p99_ms"] = percentile(first, 0.99);
        state.counters["first_text_with_flush_p50_ms"] = percentile(firstWithFlush, 0.5);
        state.counters["first_text_with_flush_p99_ms"] = percentile(firstWithFlush, 0.99);
        state.counters["finished_overhead_p50_ms"] = percentile(finished, 0.5);
        state.counters["finished_overhead_p99_ms"] = percentile(finished, 0.99);
        state.counters["worst_block_streaming_ms"] = streaming.worst.ms;
        state.counters["worst_block_meeting_end_ms"] = ending.worst.ms;
        state.counters["worst_block_streaming_cpu_ms"] = streaming.worst.cpuMs;
        state.counters["worst_block_meeting_end_cpu_ms"] = ending.worst.cpuMs;
        state.counters["worst_own_block_streaming_ms"] = streaming.worstOwn.ms;
        state.counters["worst_own_block_meeting_end_ms"] = ending.worstOwn.ms;
        state.counters["machine_wake_late_p50_ms"] = machine.latenessMs(0.5);
        state.counters["machine_wake_late_p99_ms"] = machine.latenessMs(0.99);
        state.counters["machine_wake_late_max_ms"] = machine.worstMs();
        state.counters["machine_stalls"] = double(machine.count());
        state.counters["streamed_s"] = streamed;
        std::printf("commit to request p50 %.1f / p99 %.1f ms, first text overhead p50 %.1f / p99 %.1f ms, finished "
                    "overhead p50 %.1f / p99 %.1f ms\n",
                    percentile(toRequest, 0.5), percentile(toRequest, 0.99), percentile(first, 0.5),
                    percentile(first, 0.99), percentile(finished, 0.5), percentile(finished, 0.99));
        std::printf("the machine meanwhile: a thread sleeping 1 ms at a time woke late p50 %.1f / p99 %.1f / worst "
                    "%.1f ms, %lld times over %.0f ms\n",
                    machine.latenessMs(0.5), machine.latenessMs(0.99), machine.worstMs(),
                    static_cast<long long>(machine.count()), MachineStalls::thresholdMs);
        printStretch("while captions streamed", streaming);
        printStretch("at the end of the meeting", ending);

        rig.destroyModel();
        QMetaObject::invokeMethod(services.get(), [&] { services->tearDown(); }, Qt::BlockingQueuedConnection);
        serviceThread.quit();
        serviceThread.wait();
    }
}
BENCHMARK(BM_EndToEnd)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, "--sentences=", [](const QByteArray &value) {
        sentenceCount = std::max(1, value.toInt());
    });
}

// The media import's heavy parts. Goals: sound extraction at least 200x realtime on one core
// (a one-hour 44.1 kHz stereo speech MP3, and the same sound as WAV); peak memory growth while
// assembling and uploading a 500 MB file under 32 MB and within 8 MB of a 50 MB file's; cue
// building with both documents for 10,000 mixed words under 30 ms, and 100,000 words in at most
// 11 times that.
#include "fakes/FakeSpeechToTextServer.h"
#include "fakes/MediaFixtures.h"
#include "platform/AudioExtractor.h"
#include "records/MediaImporter.h"
#include "records/Subtitles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <sched.h>

namespace {

// The one-hour inputs, made once with espeak-ng and libmp3lame and kept in the cache folder.
QString cachedInput(const QString &name)
{
    // Inputs are kept under the generic cache location rather than a temporary folder, so later
    // runs reuse them instead of encoding an hour of sound again.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/dodedarov-bench");
    const QString path = folder + u'/' + name;
    // Only a complete file can exist under the final name, because it appears there solely through
    // the rename below; an interrupted write leaves just the ".part" file and the next run
    // rebuilds it.
    if (QFile::exists(path))
        return path;
    QDir().mkpath(folder);
    // The short spoken sample is the seed that is looped out to the full hour below.
    const QString wav = MediaFixtures::speechWav(folder + QStringLiteral("/speech.wav"), QStringLiteral(
        "Good morning everyone. Today we review the quarterly results, the product roadmap and the "
        "hiring plan for the next two quarters. Please hold your questions until the end."));
    const auto speech = MediaFixtures::readWav(wav);
    // An empty path tells extraction to skip with an error instead of measuring.
    if (!speech)
        return {};
    const bool mp3 = name.endsWith(QStringLiteral(".mp3"));
    // Both inputs are 44.1 kHz stereo; the MP3 is encoded at 128000 bit/s, the WAV as 16-bit PCM
    // with no bitrate.
    const MediaFixtures::Encoding encoding = mp3
        ? MediaFixtures::Encoding{"mp3", "libmp3lame", 44100, 2, 128000, false, 0}
        : MediaFixtures::Encoding{"wav", "pcm_s16le", 44100, 2, 0, false, 0};
    // The hour is written under a ".part" name first so the existence check above never accepts a
    // half-written file.
    const QString partial = path + QStringLiteral(".part");
    if (!MediaFixtures::write(partial, 44100, 2, MediaFixtures::loop(*speech, 3600, 44100, 2), encoding))
        return {};
    QFile::rename(partial, path);
    return path;
}

void pinToOneCore()
{
    // A pid of 0 means the calling thread, which is bound to the core it is on now, so the
    // realtime figure reflects one core.
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof(set), &set);
}

void extraction(benchmark::State &state, const QString &name)
{
    const QString input = cachedInput(name);
    if (input.isEmpty()) {
        state.SkipWithError("could not make the input");
        return;
    }
    // Pinning comes after the input is made, so only the timed extraction is confined to one core.
    pinToOneCore();
    QTemporaryDir work;
    // Never set, so every extraction runs to the end.
    const std::atomic_bool cancelled{false};
    double media = 0;
    double wall = 0;
    // Registration fixes one iteration, so the counter is one run's ratio: 3600 s of sound
    // extracted in 12 s of wall time gives realtime_x 300, above the 200 goal.
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const auto result = AudioExtractor::extract(input, work.path(), cancelled);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!result) {
            state.SkipWithError("extraction failed");
            return;
        }
        media += result->duration;
        // Each extracted file is removed so the work folder does not grow across iterations.
        QFile::remove(result->path);
    }
    state.counters["realtime_x"] = media / wall;
}

void BM_ExtractHourMp3(benchmark::State &state)
{
    extraction(state, QStringLiteral("speech-1h-44k-stereo.mp3"));
}
BENCHMARK(BM_ExtractHourMp3)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ExtractHourWav(benchmark::State &state)
{
    extraction(state, QStringLiteral("speech-1h-44k-stereo.wav"));
}
BENCHMARK(BM_ExtractHourWav)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Returns the number after "field:" in kB, e.g. "VmHWM:   123456 kB" gives 123456, or -1 when the
// file cannot be read or the field is absent.
qint64 statusKilobytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

// Peak resident memory growth over one upload of a file of the given size to the loopback fake
// (body assembly, the post streamed from disk, and the fake's streaming parse included).
void BM_UploadMemory(benchmark::State &state)
{
    // The argument is in MB, so 500 gives 524,288,000 bytes.
    const qint64 size = state.range(0) * 1024 * 1024;
    QTemporaryDir folder;
    const QString audio = folder.filePath(QStringLiteral("big.m4a"));
    {
        QFile file(audio);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the input");
            return;
        }
        // The size is a whole number of 1 MB blocks, so the file ends up exactly that long.
        const QByteArray block(1024 * 1024, '\x42');
        for (qint64 written = 0; written < size; written += block.size())
            file.write(block);
    }
    FakeSpeechToTextServer server;
    server.listen();
    server.expectedKey = "bench-key";
    const Endpoints endpoints{.elevenLabs = server.baseUrl()};
    qint64 growth = 0;
    for (auto _ : state) {
        // Writing "5" to clear_refs resets the process's peak resident size to its current size,
        // so "before" is today's level and the difference is this upload's own peak.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly)) {
            clear.write("5");
            clear.close();
        }
        const qint64 before = statusKilobytes("VmHWM");
        bool done = false;
        QString error;
        MediaImporter::upload(endpoints, audio, QStringLiteral("bench-key"), {}, false, folder.path(),
                              [&](const MediaImporter::UploadResult &result) {
                                  done = true;
                                  if (result.error)
                                      error = result.error->message;
                              });
        // The result only arrives through the callback, so this thread's events are pumped,
        // blocking for more, until it fires.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        growth = statusKilobytes("VmHWM") - before;
        if (!error.isEmpty()) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        // Bodies the upload left as "upload-*" in its working folder are removed before the next
        // run.
        for (const QString &body : QDir(folder.path()).entryList({QStringLiteral("upload-*")}))
            QFile::remove(folder.filePath(body));
    }
    // Growth is in kB, so 20480 becomes 20.0 MB.
    state.counters["peak_growth_MB"] = double(growth) / 1024.0;
}
BENCHMARK(BM_UploadMemory)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Mixed English and Chinese words with pauses, speaker turns and sentence ends.
QList<Subtitles::Word> mixedWords(int count)
{
    static const QStringList english{"we", "review", "the", "quarterly", "results,", "and", "roadmap."};
    static const QStringList chinese{"我们", "今天", "讨论", "预算，", "还有", "招聘", "计划。"};
    QList<Subtitles::Word> words;
    words.reserve(count);
    double at = 0;
    for (int i = 0; i < count; ++i) {
        // Words come in blocks of 50: indices 0 to 49 English, 50 to 99 Chinese, and so on.
        const bool han = (i / 50) % 2 == 1;
        const QString &text = han ? chinese.at(i % chinese.size()) : english.at(i % english.size());
        // The speaker changes every 120 words, cycling through three.
        const QString speaker = QStringLiteral("speaker_%1").arg((i / 120) % 3);
        words.append({text, at, at + 0.3, speaker});
        // Words last 0.3 s and normally start 0.35 s apart; after index 0, 97, 194 and so on the
        // step is 1.2 s, leaving a pause.
        at += (i % 97 == 0) ? 1.2 : 0.35;
    }
    return words;
}

void BM_CuesAndDocuments(benchmark::State &state)
{
    const QList<Subtitles::Word> words = mixedWords(int(state.range(0)));
    for (auto _ : state) {
        // Cue building and both documents are all inside the timed loop, matching the goal that
        // covers all three.
        QList<Subtitles::Cue> cues = Subtitles::cues(words, 6.0, 84, 32);
        benchmark::DoNotOptimize(Subtitles::srt(cues, true));
        benchmark::DoNotOptimize(Subtitles::transcript(cues, QStringLiteral("talk.mp4")));
    }
    // Reports words per second, so the 10,000 and 100,000 runs compare directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CuesAndDocuments)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The application object must exist before any benchmark, since the upload benchmark pumps its
    // event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // An unknown argument ends the run with status 1 instead of running anything.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

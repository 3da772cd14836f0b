#pragma once

#include "common/Clock.h"
#include "fakes/FakeEngineInputs.h"
#include "platform/PcmBuffer.h"
#include "speech/Engine.h"
#include "speech/ScribeClient.h"

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <utility>

// An engine with every callback written down as a short line, on a clock the test moves. It
// listens to the test's inputs (`input`): only the batches and ticks the test hands in reach
// it; or, for the paths that need them, to the sound server's capture and its own timer.
class EngineHarness final {
public:
    enum class Devices {
        fed,               // the test's capture and tick; the gate goes on level alone
        fedWithClassifier, // the same, with the platform's speech classifier
        real,              // the sound server's capture and the engine's own timer
    };

    // The engine connects to the test's service at `service`.
    explicit EngineHarness(const QUrl &service, Devices devices = Devices::fed, bool movedClock = true)
        : EngineHarness(Endpoints{.scribe = service}, devices, movedClock)
    {
    }
    // With `movedClock` false the engine runs on the real clock (real capture end to end).
    explicit EngineHarness(const Endpoints &endpoints, Devices devices = Devices::fed, bool movedClock = true)
        : m_clock(now, movedClock)
        , engine(inputsFor(devices, endpoints))
    {
        engine.callbacks.phase = [this](Engine::Phase p) {
            static const char *names[] = {"stopped", "standby", "recognizing"};
            record(QStringLiteral("phase:") + QLatin1String(names[int(p)]));
        };
        engine.callbacks.partial = [this](const QString &text, const std::optional<SpeakerList> &labels) {
            QString line = QStringLiteral("partial:") + text;
            if (labels) {
                QStringList all;
                for (const auto &l : *labels)
                    all.append(l.value_or(QStringLiteral("-")));
                line += u'|' + all.join(u',');
            }
            record(line);
        };
        engine.callbacks.committed = [this](const QString &text) { record(QStringLiteral("committed:") + text); };
        engine.callbacks.billedSeconds = [this](double s) { record(QStringLiteral("billed:") + QString::number(s)); };
        engine.callbacks.stopped = [this](const std::optional<StopReason> &reason) {
            record(reason ? QStringLiteral("stopped:") + reason->text : QStringLiteral("stopped"));
        };
        engine.callbacks.connection = [this](const std::optional<QString> &notice) {
            record(notice ? QStringLiteral("connection:") + *notice : QStringLiteral("connection"));
        };
    }

    // Starts and waits until the engine is in standby (or gave up).
    bool start(const QString &key = QStringLiteral("test-key"))
    {
        engine.start(key);
        return QTest::qWaitFor([this] { return has(QStringLiteral("phase:standby")) || hasPrefix(QStringLiteral("stopped")); }, 10000)
            && has(QStringLiteral("phase:standby"));
    }

    // A batch handed over as capture hands it over, arriving at the clock's present time, from
    // the given input (the system's unless the source is "both").
    void captured(const QList<float> &samples, AudioMixer::Input from = AudioMixer::Input::system)
    {
        if (!input.deliver(samples, from))
            qWarning("EngineHarness: the engine is not capturing that input");
    }

    // Batches of 0.125 s (2,000 samples, an exact binary step of the clock), each at the
    // clock's next step unless `advance` is false.
    void feed(double seconds, float value, bool advance = true)
    {
        const int buffers = int(seconds / bufferSeconds + 0.5);
        for (int i = 0; i < buffers; ++i) {
            if (advance)
                now = now + bufferSeconds;
            captured(QList<float>(bufferSamples, value));
        }
    }
    void voice(double seconds, bool advance = true) { feed(seconds, 0.3f, advance); }
    // Recorded sound in batches of the same size, each at the clock's next step.
    void play(const QList<float> &audio)
    {
        for (qsizetype i = 0; i + bufferSamples <= audio.size(); i += bufferSamples) {
            now = now + bufferSeconds;
            captured(audio.mid(i, bufferSamples));
        }
    }
    void silence(double seconds) { feed(seconds, 0.0f); }
    // The housekeeping tick, as the engine's timer gives it.
    void tick()
    {
        if (!input.tick())
            qWarning("EngineHarness: the engine is not listening");
    }
    // Capture runs started so far: a restart of capture starts another.
    int captureStarts() const { return m_realCaptureStarts + input.captureStarts(); }
    // The phase last reported ("phase:standby" ...), empty when none was.
    QString lastPhase()
    {
        const QStringList phases = events().filter(QRegularExpression(QStringLiteral("^phase:")));
        return phases.isEmpty() ? QString() : phases.last();
    }

    QStringList events()
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }
    QStringList take()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_events, {});
    }
    bool has(const QString &line) { return events().contains(line); }
    bool hasPrefix(const QString &prefix)
    {
        const QStringList all = events();
        return std::any_of(all.begin(), all.end(), [&](const QString &l) { return l.startsWith(prefix); });
    }

    // For checks that something did not happen: long enough for a connection the engine opened
    // to reach the loopback service, or to fail and be announced.
    static void settle() { QTest::qWait(250); }

    static constexpr double bufferSeconds = 0.125;
    static constexpr qsizetype bufferSamples = 2000;

private:
    // Replaces the clock for as long as the engine lives (it is destroyed after the engine,
    // whose queue reads the clock until then).
    struct ClockOverride {
        ClockOverride(std::atomic<double> &now, bool active)
        {
            if (active)
                Clock::source = [&now] { return now.load(); };
        }
        ~ClockOverride() { Clock::source = &Clock::systemUptime; }
    };
    Engine::Inputs inputsFor(Devices devices, const Endpoints &endpoints)
    {
        if (devices != Devices::real) {
            input.classifier = devices == Devices::fedWithClassifier;
            Engine::Inputs fed = input.inputs();
            fed.endpoints = endpoints;
            return fed;
        }
        // The machine's own, counting the capture runs they start.
        Engine::Inputs real;
        real.endpoints = endpoints;
        real.capture = [this, capture = real.capture](AudioMixer::Input from, SerialQueue &queue,
                                                      std::function<void(const PcmBuffer &)> onBuffer,
                                                      std::function<void()> onDeviceChanged) {
            ++m_realCaptureStarts;
            return capture(from, queue, std::move(onBuffer), std::move(onDeviceChanged));
        };
        return real;
    }
    void record(const QString &line)
    {
        QMutexLocker lock(&m_mutex);
        m_events.append(line);
    }
    QMutex m_mutex;
    QStringList m_events;
    std::atomic<int> m_realCaptureStarts = 0;

public:
    std::atomic<double> now{1024.0};
    // What the engine listens to unless it listens to the machine's own devices.
    FakeEngineInputs input;

private:
    ClockOverride m_clock;

public:
    // Last, so it is destroyed first: its callbacks and inputs reach into the members above.
    Engine engine;
};

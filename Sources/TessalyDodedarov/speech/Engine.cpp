/*
 * Runs speech capture and recognition on one SerialQueue: each public method only posts a task,
 * and all fields are read and written inside those tasks. Every task holds a weak reference to
 * m_alive and returns at once once it has expired, which the destructor brings about on the queue.
 * startOnQueue moves from stopped to standby and builds the classifier, the capture runs and the
 * housekeeping timer; stopOnQueue takes these down and reports the billed time and the stop
 * reason. Every start, restart and stop bumps the session number, so buffers from an ended capture
 * run are dropped.
 */
#include "speech/Engine.h"

#include "common/Clock.h"
#include "common/SerialQueue.h"
#include "common/UserDefaults.h"
#include "speech/MicrophoneCapture.h"
#include "speech/ScribeClient.h"
#include "speech/SpeechClassifier.h"
#include "speech/SystemAudioTap.h"

#include <QPointer>
#include <QTimer>

#include <cmath>
#include <utility>

Engine::Engine() : Engine(Inputs()) {}

Engine::Engine(Inputs inputs)
    : m_work(std::make_unique<SerialQueue>(QStringLiteral("com.tessalab.dodedarov.engine")))
    , m_inputs(std::move(inputs))
{
}

Engine::~Engine()
{
    // Tear down on the queue, where every field lives; work still queued behind this finds
    // the engine gone and does nothing.
    m_work->sync([this] {
        if (m_stopHousekeeping)
            std::exchange(m_stopHousekeeping, nullptr)();
        stopCapture();
        m_classifier.reset();
        if (m_scribe) {
            m_scribe->close();
            m_scribe.reset();
        }
        m_alive.reset();
    });
    // The queue is destroyed only after the teardown task on it has returned.
    m_work.reset();
}

void Engine::start(const QString &apiKey)
{
    // The key is copied into the task; if the engine is destroyed before the task runs, the task
    // does nothing.
    m_work->async([this, alive = std::weak_ptr<char>(m_alive), apiKey] {
        if (!alive.expired())
            startOnQueue(apiKey);
    });
}

void Engine::stop()
{
    m_work->async([this, alive = std::weak_ptr<char>(m_alive)] {
        if (!alive.expired())
            stopOnQueue(std::nullopt);
    });
}

void Engine::stop(const QString &reason)
{
    m_work->async([this, alive = std::weak_ptr<char>(m_alive), reason] {
        if (!alive.expired())
            stopOnQueue(StopReason {reason});
    });
}

void Engine::setAPIKey(const QString &key)
{
    m_work->async([this, alive = std::weak_ptr<char>(m_alive), key] {
        // A new key clears the failure count and, if a connection is open, only marks it for
        // reconnecting.
        if (alive.expired() || key == m_apiKey)
            return;
        m_apiKey = key;
        m_failedConnects = 0;
        m_needsReconnect = m_scribe != nullptr;
    });
}

void Engine::setKeyterms(const QStringList &keyterms)
{
    m_work->async([this, alive = std::weak_ptr<char>(m_alive), keyterms] {
        if (alive.expired() || keyterms == m_keyterms)
            return;
        // Only the first terms go out: a longer list that begins the same is the same request.
        if (m_rejectedKeyterms && keyterms.mid(0, ScribeClient::maxKeyterms) == *m_rejectedKeyterms)
            return;
        m_keyterms = keyterms;
        // Without an open connection, the terms are only stored.
        m_needsReconnect = m_scribe != nullptr;
    });
}

void Engine::reconnectSoon()
{
    m_work->async([this, alive = std::weak_ptr<char>(m_alive)] {
        if (!alive.expired())
            m_needsReconnect = m_scribe != nullptr;
    });
}

void Engine::restartCapture()
{
    m_work->async([this, alive = std::weak_ptr<char>(m_alive)] {
        // While stopped, there is no capture to restart.
        if (alive.expired() || m_phase == Phase::stopped)
            return;
        stopCapture();
        // The new session number makes buffers still queued from the old runs drop out.
        ++m_sessionID;
        if (const std::optional<QString> error = startCapture())
            stopOnQueue(StopReason {*error});
    });
}

void Engine::startOnQueue(const QString &apiKey)
{
    // A start while already running is ignored, and so is the key passed with it.
    if (m_phase != Phase::stopped)
        return;
    m_apiKey = apiKey;

    m_gate = VoiceGate();
    m_pending.clear();
    m_lastPartial.clear();
    m_billedSamples = 0;
    m_reportedSeconds = 0;
    m_nextConnectAllowed = 0;
    m_failedConnects = 0;
    m_failuresBeforeSession = 0;
    m_lastVoice = Clock::uptime();

    m_classifier = m_inputs.classifier();
    // The platform may give no classifier; the gate is told whether one exists.
    m_gate.classifierAvailable = m_classifier != nullptr;
    if (m_classifier) {
        // The callback only posts to the queue, where the gate records the time of speech; both
        // steps check that the engine is still alive.
        m_classifier->onSpeech = [this, alive = std::weak_ptr<char>(m_alive)] {
            if (alive.expired())
                return;
            m_work->async([this, alive] {
                if (!alive.expired())
                    m_gate.noteSpeech(Clock::uptime());
            });
        };
    }

    ++m_sessionID;
    // On failure, the runs already started are stopped, and stopped() is reported while the phase
    // is still stopped, so a failed start never shows standby.
    if (const std::optional<QString> error = startCapture()) {
        stopCapture();
        m_classifier.reset();
        callbacks.stopped(StopReason {*error});
        return;
    }

    // Housekeeping begins only after capture has succeeded; the closure it returns stops it.
    m_stopHousekeeping = m_inputs.housekeeping(*m_work, [this, alive = std::weak_ptr<char>(m_alive)] {
        if (!alive.expired())
            tick();
    });

    setPhase(Phase::standby);
    callbacks.billedSeconds(0);
}

void Engine::stopOnQueue(const std::optional<StopReason> &reason)
{
    // Stopping twice reports only once.
    if (m_phase == Phase::stopped)
        return;
    if (m_stopHousekeeping)
        std::exchange(m_stopHousekeeping, nullptr)();
    stopCapture();
    m_classifier.reset();
    closeConnection();
    salvagePartial();
    m_pending.clear();
    // Bumped so buffers queued before the stop are dropped.
    ++m_sessionID;
    // Example: 480 000 samples at 16 kHz report 30 s.
    callbacks.billedSeconds(double(m_billedSamples) / 16000.0);
    setPhase(Phase::stopped);
    callbacks.stopped(reason);
}

std::optional<QString> Engine::startCapture()
{
    // An unset or unrecognised "audioSource" setting falls back to system audio.
    const AudioSource source =
        audioSourceFromString(UserDefaults::text(QStringLiteral("audioSource")).value_or(QString()))
            .value_or(AudioSource::system);
    m_mixer.system.clear();
    m_mixer.microphone.clear();
    // Copied into every buffer task, so each buffer carries the session it was captured for.
    const int session = m_sessionID;

    // Buffers arrive on capture threads; they only hop onto the queue, where a buffer of an
    // earlier capture run is recognised by its session number and dropped.
    const auto onBuffer = [this, alive = std::weak_ptr<char>(m_alive), session,
                           source](AudioMixer::Input input) {
        return [this, alive, session, source, input](const PcmBuffer &buffer) {
            m_work->async([this, alive, session, source, input, buffer] {
                if (alive.expired() || session != m_sessionID)
                    return;
                if (source == AudioSource::both)
                    mix(buffer, input);
                else
                    handleBatch(buffer);
            });
        };
    };
    const auto onDeviceChanged = [this, alive = std::weak_ptr<char>(m_alive)] {
        if (!alive.expired())
            restartCapture();
    };

    // System gives one input and microphone one; both gives system, then microphone, whose buffers
    // go through the mixer.
    QList<AudioMixer::Input> inputs;
    if (source != AudioSource::microphone)
        inputs.append(AudioMixer::Input::system);
    if (source != AudioSource::system)
        inputs.append(AudioMixer::Input::microphone);
    for (const AudioMixer::Input input : inputs) {
        CaptureRun run = m_inputs.capture(input, *m_work, onBuffer(input), onDeviceChanged);
        if (run.error)
            return run.error; // the runs already started end with the stop that follows
        m_captures.append(std::move(run));
    }
    return std::nullopt;
}

void Engine::stopCapture()
{
    // The list is emptied before the stops run, so a second stopCapture finds nothing.
    for (const CaptureRun &run : std::exchange(m_captures, {}))
        run.stop();
    m_mixer.system.clear();
    m_mixer.microphone.clear();
}

Engine::CaptureRun Engine::soundServerCapture(AudioMixer::Input input, SerialQueue &queue,
                                              std::function<void(const PcmBuffer &)> onBuffer,
                                              std::function<void()> onDeviceChanged)
{
    // Each run has capture objects of its own, held by its stop: when the engine has ended the
    // run and lets go of it, they go, and with them the closures that reach the engine.
    if (input == AudioMixer::Input::system) {
        auto tap = std::make_shared<SystemAudioTap>(&queue);
        tap->onBuffer = std::move(onBuffer);
        tap->onOutputDeviceChanged = std::move(onDeviceChanged);
        // A run that fails to start gets a stop that does nothing and holds no capture object.
        if (const auto error = tap->start())
            return {error->localizedDescription(), [] {}};
        return {std::nullopt, [tap] { tap->stop(); }};
    }
    auto mic = std::make_shared<MicrophoneCapture>();
    mic->onBuffer = std::move(onBuffer);
    mic->onDeviceChanged = std::move(onDeviceChanged);
    if (const auto error = mic->start())
        return {error->localizedDescription(), [] {}};
    return {std::nullopt, [mic] { mic->stop(); }};
}

std::unique_ptr<SpeechClassifier> Engine::platformClassifier()
{
    return SpeechClassifier::create(SystemAudioTap::outputFormat());
}

std::function<void()> Engine::housekeepingTimer(SerialQueue &queue, std::function<void()> tick)
{
    // Parented to the queue's context, so its ticks run on that context's thread.
    auto *timer = new QTimer(queue.context());
    // Every 2 s on the dot: a coarse timer may drift by a tenth of a second each time.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(2000);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(tick));
    timer->start();
    // The QPointer lets the stopper run after the timer is gone; deleteLater removes it from its
    // own event loop.
    return [timer = QPointer<QTimer>(timer)] {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    };
}

void Engine::setPhase(Phase phase)
{
    // Setting the same phase again is not reported.
    if (phase == m_phase)
        return;
    m_phase = phase;
    callbacks.phase(phase);
}

std::optional<double> Engine::autoStopAfter() const
{
    // Any value that is not a whole number counts as the default of ten minutes.
    const qint64 minutes = UserDefaults::integer(QStringLiteral("autoPauseMinutes")).value_or(10);
    // Zero or a negative count turns auto-stop off; 10 minutes gives 600 s.
    if (minutes <= 0)
        return std::nullopt;
    return double(minutes) * 60.0;
}

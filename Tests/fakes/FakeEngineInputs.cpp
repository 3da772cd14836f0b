/*
 * Builds the engine's input hooks so that each hook records what the engine hands it (the serial
 * queue, the per-input buffer callback, the housekeeping tick) under one mutex, for the test's
 * methods to replay later. deliver, tick and onQueue copy the stored callback and queue out under
 * the lock, call them after releasing it, then block on the queue's sync, so the test goes on only
 * once the engine's queue has run the work. Capture runs are numbered per input, so a late stop
 * from an older run cannot clear a newer one.
 */
#include "fakes/FakeEngineInputs.h"

#include "common/SerialQueue.h"
#include "platform/PcmBuffer.h"
#include "speech/SystemAudioTap.h"

#include <QMutexLocker>

Engine::Inputs FakeEngineInputs::inputs()
{
    Engine::Inputs hooks;
    hooks.capture = [this](AudioMixer::Input input, SerialQueue &queue,
                           std::function<void(const PcmBuffer &)> onBuffer, std::function<void()>) {
        QMutexLocker lock(&m_mutex);
        m_queue = &queue;
        // The serial counts starts per input: the first system capture gets 1 and the next gets 2.
        // The same counter backs captureStarts().
        const int serial = ++m_starts[index(input)];
        m_runs[index(input)] = Run{serial, std::move(onBuffer)};
        // A stop ends only its own run: the engine stops one run before it starts the next.
        return Engine::CaptureRun{std::nullopt, [this, input, serial] {
            QMutexLocker lock(&m_mutex);
            std::optional<Run> &run = m_runs[index(input)];
            // If run 1's stop arrives after run 2 has started, it finds serial 2 here and leaves
            // that run in place.
            if (run && run->serial == serial)
                run.reset();
        }};
    };
    hooks.classifier = [this]() -> std::unique_ptr<SpeechClassifier> {
        if (!classifier)
            return nullptr;
        // The default classifier is made outside the lock. A null result, when the platform cannot
        // classify, is returned as it is and not counted.
        std::unique_ptr<SpeechClassifier> made = Engine::Inputs().classifier();
        QMutexLocker lock(&m_mutex);
        m_classifiers += made ? 1 : 0;
        return made;
    };
    // The queue recorded here is the one deliver, tick and onQueue post to. The returned function
    // is the engine's stop: it clears the tick, so tick() then returns false.
    hooks.housekeeping = [this](SerialQueue &queue, std::function<void()> tick) {
        QMutexLocker lock(&m_mutex);
        m_queue = &queue;
        m_tick = std::move(tick);
        return std::function<void()>([this] {
            QMutexLocker lock(&m_mutex);
            m_tick = nullptr;
        });
    };
    return hooks;
}

int FakeEngineInputs::classifiersMade() const
{
    QMutexLocker lock(&m_mutex);
    return m_classifiers;
}

int FakeEngineInputs::captureStarts(AudioMixer::Input input) const
{
    QMutexLocker lock(&m_mutex);
    return m_starts[index(input)];
}

bool FakeEngineInputs::capturing(AudioMixer::Input input) const
{
    QMutexLocker lock(&m_mutex);
    return m_runs[index(input)].has_value();
}

bool FakeEngineInputs::deliver(const QList<float> &samples, AudioMixer::Input input)
{
    std::function<void(const PcmBuffer &)> onBuffer;
    SerialQueue *queue = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_runs[index(input)])
            return false;
        onBuffer = m_runs[index(input)]->onBuffer;
        queue = m_queue;
    }
    // The callback runs outside the mutex: if it reached back into this object while the lock was
    // held, it would block on it.
    onBuffer(PcmBuffer(SystemAudioTap::outputFormat(), samples));
    // Work on the queue runs in the order it was posted: this follows the batch.
    queue->sync([] {});
    return true;
}

bool FakeEngineInputs::tick()
{
    std::function<void()> tick;
    SerialQueue *queue = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_tick)
            return false;
        tick = m_tick;
        queue = m_queue;
    }
    // The copied tick runs on the engine's own queue and this call waits for it. Clearing m_tick
    // meanwhile does not affect this call.
    queue->sync(tick);
    return true;
}

bool FakeEngineInputs::onQueue(const std::function<void()> &work)
{
    SerialQueue *queue = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        queue = m_queue;
    }
    // The queue stays null until a capture or housekeeping hook has been called.
    if (!queue)
        return false;
    queue->sync(work);
    return true;
}

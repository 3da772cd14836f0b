#pragma once

#include "speech/Engine.h"

#include <QList>
#include <QMutex>

#include <array>
#include <functional>
#include <optional>

// The engine's inputs as a test holds them: a capture that hands on the batches the test gives
// it, from the test's thread onto the engine's queue as the sound server's capture does from its
// own, and the housekeeping tick when the test says so. The gate goes on level alone unless the
// test asks for the platform's speech classifier.
// Hand `inputs()` to one engine, which reaches back into this object: it must outlive the engine.
class FakeEngineInputs final {
public:
    FakeEngineInputs() = default;
    FakeEngineInputs(const FakeEngineInputs &) = delete;
    FakeEngineInputs &operator=(const FakeEngineInputs &) = delete;

    Engine::Inputs inputs();

    // The platform's speech classifier for each listening run, as the engine makes it by
    // default; none when false. Read when the engine starts listening.
    bool classifier = false;
    // The classifiers the platform made for the engine (none when it cannot classify).
    int classifiersMade() const;

    // Capture runs the engine started for an input, and whether one runs now.
    int captureStarts(AudioMixer::Input input = AudioMixer::Input::system) const;
    bool capturing(AudioMixer::Input input = AudioMixer::Input::system) const;

    // Hands 16 kHz mono samples on as the input's capture does, then waits until the engine's
    // queue has taken them in (from the queue itself it cannot wait: they follow the current
    // work). False, with nothing handed on, when the input is not being captured.
    bool deliver(const QList<float> &samples, AudioMixer::Input input = AudioMixer::Input::system);
    // Runs the housekeeping tick on the engine's queue, as its timer does, and waits for it.
    // False when the engine is not listening.
    bool tick();
    // Runs `work` on the engine's queue (the one its hooks were handed) and waits for it. False
    // before the engine first listened. The queue is the engine's: only while the engine lives.
    bool onQueue(const std::function<void()> &work);

private:
    struct Run {
        int serial = 0;
        std::function<void(const PcmBuffer &)> onBuffer;
    };
    static qsizetype index(AudioMixer::Input input) { return input == AudioMixer::Input::system ? 0 : 1; }

    mutable QMutex m_mutex;
    SerialQueue *m_queue = nullptr;
    std::array<std::optional<Run>, 2> m_runs;
    std::array<int, 2> m_starts{};
    int m_classifiers = 0;
    std::function<void()> m_tick;
};

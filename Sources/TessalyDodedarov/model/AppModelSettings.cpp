// The meeting model's settings at start-up with the components made beside them, what a changed
// setting means for the meeting (keep-awake, the engine's connection, the capture), and the
// re-layout of the live rows.
#include "model/AppModel.h"

#include "common/Clock.h"
#include "translation/DeepSeekTransport.h"

#include <QPointer>

#include <algorithm>

void AppModel::loadSettings()
{
    // The stored settings, with the defaults registered that the components read from the file
    // themselves, in place before any of them can run.
    m_preferences.load();

    // The components, made before anything is installed into them. The engine reads its own
    // settings from the file each time it starts.
    Engine::Inputs engineInputs = m_platform.engineInputs;
    engineInputs.endpoints = m_platform.endpoints;
    m_engine = std::make_unique<Engine>(std::move(engineInputs));
    // The translator is the model's child in the object tree, as its one caller: whoever holds
    // the model can reach the handlers it installed there.
    // Each translation counts in the statistics of the meeting it was asked for.
    m_translator = std::make_unique<Translator>(
        [this](const QByteArray &body, const QString &key, DeepSeekTransport::DeltaHandler onDelta,
               DeepSeekTransport::FinishHandler onFinish) {
            return DeepSeekTransport::stream(m_platform.endpoints, body, key, std::move(onDelta),
                                             std::move(onFinish), transportFor(m_meetingSerial));
        },
        this);
    m_translator->clock = [] { return Clock::uptime(); };
    m_transcript = std::make_unique<TranscriptWriter>(m_platform.recordsFolder());
}

void AppModel::followPreferences()
{
    Preferences *preferences = &m_preferences;
    connect(preferences, &Preferences::keepAwakeChanged, this,
            [this] { m_platform.setKeepAwake(m_running && m_preferences.keepAwake()); });
    // The engine reads the key itself when it reconnects: Preferences writes it before it
    // notifies.
    connect(preferences, &Preferences::diarizeChanged, this, [this] {
        if (m_running)
            m_engine->reconnectSoon();
    });
    connect(preferences, &Preferences::audioSourceSwitched, this, [this] {
        if (!m_running)
            return;
        if (m_preferences.audioSource() == AudioSource::system) {
            m_engine->restartCapture();
            return;
        }
        QPointer<AppModel> self(this);
        m_platform.requestMicrophone([self](bool granted) {
            if (!self)
                return;
            if (granted)
                self->m_engine->restartCapture();
            else
                self->microphoneDenied();
        });
    });
    connect(preferences, &Preferences::chineseSizeChanged, this, &AppModel::relayout);
}

void AppModel::relayout()
{
    const double chineseSize = m_preferences.appearance().chineseSize;
    const double rowWidth = std::max(panelWidth - 36.0 - chineseSize, 120.0);
    m_rowMeasure = m_platform.measurer(chineseSize);
    m_flow->relayout(rowWidth, m_rowMeasure);
}

void AppModel::microphoneDenied()
{
    setNotice(microphoneDeniedText);
    if (m_running) {
        m_resumeOnRestore = false;
        m_engine->stop(m_notice.value_or(QString()));
    }
}

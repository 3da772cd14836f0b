// Recognition events: partial and committed transcripts into the caption pipeline, the live
// source text under the captions, the pipeline's timed cuts, and what a stop or a quit leaves
// in the pipeline.
#include "model/CaptionFlow.h"

#include "common/Clock.h"
#include "translation/Translator.h"

void CaptionFlow::handlePartial(const QString &text,
                                const std::optional<CaptionPipeline::SpeakerLabels> &speakers)
{
    const double now = Clock::uptime();
    if (!text.isEmpty() && text != m_meeting.lastPartialText)
        m_meeting.lastSpeechChange = now;
    m_meeting.lastPartialText = text;
    setPartialText(m_hooks.mode() == DisplayMode::english ? QString() : text);
    apply(m_pipeline->partial(text, speakers, now));
    refreshLiveEnglish();
}

void CaptionFlow::handleCommitted(const QString &text)
{
    const double now = Clock::uptime();
    // A segment committed without a partial before it is still new speech.
    if (m_meeting.lastPartialText.isEmpty() && !text.isEmpty())
        m_meeting.lastSpeechChange = now;
    if (!text.isEmpty())
        log(QStringLiteral("txt"), {{QStringLiteral("text"), text}});
    m_meeting.lastPartialText.clear();
    apply(m_pipeline->committed(text, now));
    refreshLiveEnglish();
}

void CaptionFlow::tick(double now)
{
    const QList<CaptionPipeline::Output> outputs = m_pipeline->tick(now);
    if (outputs.isEmpty())
        return;
    apply(outputs);
    refreshLiveEnglish();
}

void CaptionFlow::recognitionStopped()
{
    setPartialText(QString());
    m_meeting.lastPartialText.clear();
    setLiveEnglish(QString());
    apply(m_pipeline->flush());
    saveTranscript(false);
}

void CaptionFlow::flushForQuit()
{
    const double now = Clock::uptime();
    QList<CaptionPipeline::Output> outputs = m_pipeline->committed(m_meeting.lastPartialText, now);
    outputs += m_pipeline->flush();
    // No translation is asked for at quit: units become finished source lines.
    bool added = false;
    for (const CaptionPipeline::Output &output : outputs) {
        switch (output.kind) {
        case CaptionPipeline::Output::Kind::english:
            appendEnglishPiece(output.text);
            break;
        case CaptionPipeline::Output::Kind::closeEnglish:
            closeEnglishLine();
            break;
        case CaptionPipeline::Output::Kind::translate:
            if (output.text.isEmpty())
                break;
            m_lines.append(untranslatedLine(output.text));
            added = true;
            break;
        case CaptionPipeline::Output::Kind::turn:
            break;
        }
    }
    if (added)
        emit linesChanged();
    m_meeting.lastPartialText.clear();
}

void CaptionFlow::clear()
{
    setBackfillPending({});
    m_lines.clear();
    emit linesChanged();
    setPartialText(QString());
    setLiveEnglish(QString());
    setTurnCount(0);
}

void CaptionFlow::startCaptions(std::optional<SpeechLanguage> raw)
{
    m_pipeline = std::make_unique<CaptionPipeline>(raw, interpreterMode);
    // The caption rows start empty; the width they break at is the panel's and stays.
    m_layout.startOver();
}

void CaptionFlow::setPartialText(const QString &text)
{
    m_partial = text;
    emit partialChanged();
}

#include "display/HistoryView.h"

#include "common/ListRoom.h"
#include "display/Colors.h"
#include "display/HistoryTextView.h"
#include "captions/ChineseScript.h"
#include "speech/SpeechLanguage.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace {

} // namespace

// The gradient over the top edge; clicks and scrolling pass through to the text.
class HistoryView::Fade final : public QWidget {
public:
    explicit Fade(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QColor color;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        QColor clear = color;
        clear.setAlphaF(0);
        gradient.setColorAt(0, color);
        gradient.setColorAt(1, clear);
        painter.fillRect(rect(), gradient);
    }
};

HistoryView::HistoryView(HistoryScrollState *scroll, QWidget *parent)
    : QWidget(parent)
    , m_text(new HistoryTextView(scroll, this))
    , m_fade(new Fade(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
    m_fade->hide();
}

std::optional<HistoryText::Paragraph> HistoryView::shown(HistoryText::Paragraph p, const Inputs &in)
{
    if (in.parts.traditional) {
        if (SpeechLanguage(p.primary) == SpeechLanguage::chinese)
            p.primary = ChineseScript::toTraditional(p.primary);
        if (SpeechLanguage(p.live) == SpeechLanguage::chinese)
            p.live = ChineseScript::toTraditional(p.live);
    }
    if (in.mode == DisplayMode::both && !(in.parts.chinese && in.parts.english && in.parts.original))
        return HistoryText::filter(p, in.parts);
    return p;
}

bool HistoryView::dropsOlderEnglish(const Inputs &in)
{
    // While recognition runs older paragraphs keep their English.
    return in.mode == DisplayMode::both && in.parts.chinese && !in.live && !in.parts.olderEnglish;
}

QList<HistoryText::Paragraph> HistoryView::finish(QList<HistoryText::Paragraph> result, const Inputs &in)
{
    if (dropsOlderEnglish(in))
        result = HistoryText::chineseOnlyWhenOlder(std::move(result));
    return HistoryText::markLatest(std::move(result));
}

QList<HistoryText::Paragraph> HistoryView::paragraphs(const Inputs &in)
{
    QList<HistoryText::Paragraph> all =
        HistoryText::allParagraphs(in.lines, in.mode, in.pending, in.liveEnglish, in.liveInline);
    QList<HistoryText::Paragraph> result;
    result.reserve(all.size());
    for (HistoryText::Paragraph &p : all) {
        if (std::optional<HistoryText::Paragraph> kept = shown(std::move(p), in))
            result.append(std::move(*kept));
    }
    return finish(std::move(result), in);
}

HistoryView::LineCache::Line::Line(const CaptionLine &line, bool shows)
    : english(line.english)
    , chinese(line.chinese)
    , alt(line.alt)
    , fixed(line.fixed)
    , language(line.language)
    , id(line.id)
    , finished(line.finished)
    , newTurn(line.newTurn)
    , shows(shows)
{
}

bool HistoryView::LineCache::Line::makes(const CaptionLine &line) const
{
    // What HistoryText::lineParagraph reads of a line.
    return id == line.id && finished == line.finished && newTurn == line.newTurn && language == line.language
        && english == line.english && chinese == line.chinese && alt == line.alt && fixed == line.fixed;
}

qsizetype HistoryView::unchangedLines(const Inputs &in) const
{
    const LineCache &cache = m_cache;
    if (!cache.valid || cache.mode != in.mode || cache.pending != in.pending || cache.parts != in.parts)
        return -1;
    const qsizetype common = std::min(cache.lines.size(), in.lines.size());
    qsizetype keep = 0;
    while (keep < common && cache.lines.at(keep).makes(in.lines.at(keep)))
        ++keep;
    return keep;
}

QList<HistoryText::Paragraph> HistoryView::cachedParagraphs(const Inputs &in)
{
    return cachedParagraphs(in, unchangedLines(in));
}

QList<HistoryText::Paragraph> HistoryView::cachedParagraphs(const Inputs &in, qsizetype keep)
{
    LineCache &cache = m_cache;
    if (keep < 0) {
        cache = LineCache();
        cache.valid = true;
        cache.mode = in.mode;
        cache.pending = in.pending;
        cache.parts = in.parts;
        keep = 0;
    }
    const qsizetype count = in.lines.size();
    // The paragraphs of the last call that stay: those of unchanged lines before the last line
    // of the last call (the live text changes the last line's paragraph). At most one unchanged
    // line follows them, that last line, whose paragraph is kept apart.
    const qsizetype stableLines = std::min({keep, std::max<qsizetype>(count - 1, 0), cache.resultLines});
    qsizetype stableParagraphs = 0;
    for (qsizetype i = 0; i < stableLines; ++i)
        stableParagraphs += cache.lines.at(i).shows ? 1 : 0;
    std::optional<HistoryText::Paragraph> lastLine;
    if (stableLines < keep)
        lastLine = cache.lastShown;

    if (keep < cache.lines.size() || keep < count) {
        cache.lastRaw.reset();
        cache.lastShown.reset();
    }
    // The lists change in place, and grow with room made ahead: a new list a call, or room for
    // exactly one more line, would copy the whole meeting several times a second.
    QList<HistoryText::Paragraph> &result = cache.result;
    result.resize(stableParagraphs);
    for (qsizetype i = std::max<qsizetype>(stableParagraphs - 2, 0); i < stableParagraphs; ++i)
        result[i].latest = false;
    makeRoom(result, stableParagraphs + (count - stableLines) + 1);
    if (lastLine && stableLines + 1 < count)
        result.append(*lastLine);
    cache.lines.resize(keep);
    makeRoom(cache.lines, count);
    for (qsizetype i = keep; i < count; ++i) {
        HistoryText::Paragraph raw = HistoryText::lineParagraph(in.lines.at(i), in.mode, in.pending);
        std::optional<HistoryText::Paragraph> paragraph = shown(raw, in);
        cache.lines.append(LineCache::Line(in.lines.at(i), paragraph.has_value()));
        if (i + 1 == count) {
            cache.lastRaw = std::move(raw);
            cache.lastShown = std::move(paragraph);
        } else if (paragraph) {
            result.append(std::move(*paragraph));
        }
    }
    // Lines taken away from the end: the new last line's paragraph is made again.
    if (count > 0 && !cache.lastRaw) {
        cache.lastRaw = HistoryText::lineParagraph(in.lines.last(), in.mode, in.pending);
        cache.lastShown = shown(*cache.lastRaw, in);
    }

    // The live text changes at most the last line's paragraph, or adds one after it.
    QList<HistoryText::Paragraph> tail;
    if (count > 0)
        tail.append(*cache.lastRaw);
    HistoryText::addLive(tail, in.lines, in.mode, in.liveEnglish, in.liveInline);
    for (qsizetype i = 0; i < tail.size(); ++i) {
        if (i == 0 && count > 0 && tail.at(0) == *cache.lastRaw) {
            if (cache.lastShown)
                result.append(*cache.lastShown);
        } else if (std::optional<HistoryText::Paragraph> p = shown(tail.at(i), in)) {
            result.append(std::move(*p));
        }
    }
    cache.resultLines = std::max<qsizetype>(count - 1, 0);
    result = HistoryText::markLatest(std::move(result));
    // Older paragraphs lose their English in a copy, as that depends on the paragraphs after
    // them: the kept list stays as it was made.
    if (dropsOlderEnglish(in))
        return HistoryText::chineseOnlyWhenOlder(result);
    return result;
}

bool HistoryView::setInputs(const Inputs &inputs)
{
    // Kept without the lines: the cache holds them (see cachedParagraphs).
    Inputs kept = inputs;
    kept.lines = {};
    const qsizetype keep = unchangedLines(inputs);
    if (m_inputs && *m_inputs == kept && keep == inputs.lines.size() && keep == m_cache.lines.size())
        return false;
    m_inputs = std::move(kept);
    m_text->setPaused(inputs.paused);
    m_text->setParagraphs(cachedParagraphs(inputs, keep), inputs.appearance);
    static_cast<Fade *>(m_fade)->color = Colors::toQColor(inputs.appearance.background);
    m_fade->setVisible(fades());
    m_fade->update();
    return true;
}

bool HistoryView::fades() const
{
    return m_inputs && m_inputs->browsing && m_inputs->appearance.background.a >= 0.5;
}

void HistoryView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_fade->setGeometry(0, 0, width(), 28);
    m_fade->raise();
}

// Caption units from the pipeline: each unit is cleaned, checked for an echo, given its language
// and queued for translation; text shown as heard goes into English-only lines, broken into
// paragraphs.
#include "model/CaptionFlow.h"

#include "common/Clock.h"
#include "intelligence/Overlap.h"
#include "intelligence/RawParagraphs.h"
#include "speech/Fillers.h"
#include "speech/Graphemes.h"
#include "speech/Segmenter.h"
#include "translation/Translator.h"

#include <algorithm>
#include <span>

namespace {

// Joins tokens in the half-open range [from, to); callers keep 0 <= from <= to <= tokens.size(),
// as the span is built from a raw pointer without a bounds check.
QString joinedTokens(const QStringList &tokens, qsizetype from, qsizetype to)
{
    return Segmenter::join(std::span(tokens.constData() + from, size_t(to - from)));
}

} // namespace

// Handles the pipeline's outputs in the order given, so a closeEnglish or turn falls between the
// pieces around it. A turn only arms pendingTurn; the next English piece or queued unit consumes
// it.
void CaptionFlow::apply(const QList<CaptionPipeline::Output> &outputs)
{
    using Kind = CaptionPipeline::Output::Kind;
    for (const CaptionPipeline::Output &output : outputs) {
        switch (output.kind) {
        case Kind::english:
            appendEnglish(output.text);
            break;
        case Kind::closeEnglish:
            closeEnglishLine();
            break;
        case Kind::turn: {
            const QStringList words = Segmenter::words(m_meeting.lastSubmitted);
            // An empty lastSubmitted, as at a meeting's start, has no words, so the turn is taken.
            if (!words.isEmpty() && !Segmenter::endsSentence(words.last())) {
                // The last unit did not end a sentence: the same speaker is still talking.
                log(QStringLiteral("turn_ignored"),
                    {{QStringLiteral("text"), QStringLiteral("上一段没说完：") + Graphemes::lastCharacters(m_meeting.lastSubmitted, 80)}});
                break;
            }
            log(QStringLiteral("turn"));
            m_meeting.pendingTurn = true;
            setTurnCount(m_turnCount + 1);
            break;
        }
        case Kind::translate: {
            const QString &raw = output.text;
            // Outside both mode, a unit in the mode's own language is shown as heard, not
            // translated: in chinese mode a unit detected as Chinese goes into English-only lines
            // and the line is closed.
            if (m_hooks.mode() != DisplayMode::both) {
                const SpeechLanguage detected(raw);
                const bool ownLanguage = m_hooks.mode() == DisplayMode::chinese ? detected == SpeechLanguage::chinese
                                                                        : detected == SpeechLanguage::english;
                if (ownLanguage) {
                    appendEnglish(raw);
                    closeEnglishLine();
                    break;
                }
            }
            const QString cleaned = Fillers::dropStrayQuotes(Fillers::strip(raw));
            // Units that clean down to whitespace or that Fillers judges noise are dropped before
            // any state changes, so they neither consume a pending turn nor become the last
            // submission.
            if (cleaned.trimmed().isEmpty() || Fillers::isNoise(cleaned))
                break;
            const double now = Clock::uptime();
            // An echo is dropped only within 8 seconds of the last submission; a dropped echo
            // leaves lastSubmitted as it was, so repeats are all measured against that one unit.
            if (Overlap::isEcho(cleaned, m_meeting.lastSubmitted) && now - m_meeting.lastSubmittedAt < 8.0) {
                log(QStringLiteral("echo_dropped"),
                    {{QStringLiteral("text"), cleaned}, {QStringLiteral("previous"), m_meeting.lastSubmitted}});
                break;
            }
            const QString text = m_hooks.fixSoundAlikes(cleaned);
            const SpeechLanguage language = unitLanguage(text);
            const QString languageName = language == SpeechLanguage::english ? QStringLiteral("english")
                : language == SpeechLanguage::chinese                         ? QStringLiteral("chinese")
                                                                              : QStringLiteral("other");
            log(QStringLiteral("unit"), {{QStringLiteral("raw"), raw},
                                         {QStringLiteral("text"), text},
                                         {QStringLiteral("language"), languageName},
                                         {QStringLiteral("turn"), m_meeting.pendingTurn ? QStringLiteral("1") : QStringLiteral("0")}});
            m_hooks.noteSuspects(text, language);
            const bool newTurn = m_meeting.pendingTurn;
            const double spokenAt = std::min(m_meeting.lastSpeechChange, now);
            const QString trimmed = text.trimmed();
            m_meeting.pendingTurn = false;
            m_meeting.lastSubmitted = text;
            m_meeting.lastSubmittedAt = now;
            // Pumping may call back into the model at once; the state above is already set.
            if (!trimmed.isEmpty()) {
                m_translator.queue.append({trimmed, newTurn, spokenAt, language});
                m_translator.pump();
            }
            break;
        }
        }
    }
}

// Picks the language a unit is queued with and stamps lastOtherLanguageAt when the detector says
// other. Any remaining detection counts as Chinese if no other language was heard for 30 seconds;
// inside that window it needs 13 or more CJK graphemes or one character from the list below.
// Example: 5 CJK graphemes 10 seconds after other speech, none listed, returns other.
SpeechLanguage CaptionFlow::unitLanguage(const QString &text)
{
    const SpeechLanguage detected(text);
    const double now = Clock::uptime();
    if (detected == SpeechLanguage::english)
        return SpeechLanguage::english;
    if (detected == SpeechLanguage::other) {
        m_meeting.lastOtherLanguageAt = now;
        return SpeechLanguage::other;
    }
    if (now - m_meeting.lastOtherLanguageAt >= 30.0)
        return SpeechLanguage::chinese;
    // Soon after other speech, a few Chinese-looking characters may be Japanese kanji.
    int cjk = 0;
    for (QStringView character : Graphemes::split(text))
        if (Segmenter::isCJK(character))
            ++cjk;
    if (cjk >= 13)
        return SpeechLanguage::chinese;
    static const QString function = QStringLiteral("的了是在们这那吗呢吧么个说和就也都");
    for (QChar c : function)
        if (text.contains(c))
            return SpeechLanguage::chinese;
    return SpeechLanguage::other;
}

void CaptionFlow::appendEnglish(const QString &text)
{
    // A loop rather than recursion: each round closes a paragraph and goes on with the rest.
    QString rest = text;
    while (!rest.isEmpty()) {
        const QStringList tokens = Segmenter::words(rest);
        // Weight already in the open line, so the break point counts it; once a round closes the
        // line, the next round starts from zero.
        double existing = 0;
        if (m_meeting.openEnglishLine && *m_meeting.openEnglishLine >= 0 && *m_meeting.openEnglishLine < m_lines.size())
            for (const QString &word : Segmenter::words(m_lines.at(*m_meeting.openEnglishLine).english))
                existing += RawParagraphs::weight(word);
        // No cut, or a negative one, keeps the whole rest in the open line. Otherwise tokens 0
        // through cut stay: with 10 tokens and cut 3, four close the line and six go round again;
        // each round takes at least one token, so the loop ends.
        const std::optional<qsizetype> cut = RawParagraphs::breakIndex(existing, tokens);
        if (!cut || *cut < 0) {
            appendEnglishPiece(rest);
            return;
        }
        const qsizetype end = std::min(*cut + 1, tokens.size());
        appendEnglishPiece(joinedTokens(tokens, 0, end));
        closeEnglishLine();
        rest = end < tokens.size() ? joinedTokens(tokens, end, tokens.size()) : QString();
    }
}

// Opens a new line when none is open or the open id no longer fits m_lines, then appends the text
// to the line and sends it, with its own separator, toward the caption rows.
void CaptionFlow::appendEnglishPiece(const QString &text)
{
    if (text.isEmpty())
        return;
    if (!m_meeting.openEnglishLine || *m_meeting.openEnglishLine < 0 || *m_meeting.openEnglishLine >= m_lines.size()) {
        CaptionLine line;
        line.id = int(m_lines.size());
        // The first line of a meeting is never marked as a new turn.
        line.newTurn = m_meeting.pendingTurn && !m_lines.isEmpty();
        line.time = m_hooks.wallClock();
        m_lines.append(line);
        m_meeting.openEnglishLine = line.id;
    }
    CaptionLine &line = m_lines[*m_meeting.openEnglishLine];
    if (!line.english.isEmpty() && Segmenter::needsSpace(Graphemes::last(line.english), Graphemes::first(text)))
        line.english += u' ';
    line.english += text;

    // The row separator looks at what the rows will show just before this piece: the backlog's end
    // if text waits there, else the layout's last character; a pending turn puts a newline in its
    // place.
    QStringView left;
    if (!m_meeting.englishBacklog.isEmpty())
        left = Graphemes::last(m_meeting.englishBacklog);
    else if (m_layout.lastCharacter)
        left = *m_layout.lastCharacter;
    const QString separator = !left.isEmpty() && Segmenter::needsSpace(left, Graphemes::first(text))
        ? QStringLiteral(" ")
        : QString();
    const QString piece = (m_meeting.pendingTurn ? QStringLiteral("\n") : separator) + text;
    m_meeting.pendingTurn = false;
    linesEdited();

    // While a translation streams, its pieces go first; this text waits its turn.
    if (m_translator.running()) {
        // Only the rows wait; the line's text was already updated above.
        m_meeting.englishBacklog += piece;
        return;
    }
    feedLayout(piece);
    m_layout.placePendingWord();
    publishRows();
}

// Finishes the open line once: a finished or out-of-range line is left as is, but the open line is
// always cleared and a sentence merge always tried.
void CaptionFlow::closeEnglishLine()
{
    if (m_meeting.openEnglishLine && *m_meeting.openEnglishLine >= 0 && *m_meeting.openEnglishLine < m_lines.size()
        && !m_lines.at(*m_meeting.openEnglishLine).finished) {
        const int id = *m_meeting.openEnglishLine;
        m_lines[id].finished = true;
        linesEdited();
        scheduleSave();
        const CaptionLine &line = m_lines.at(id);
        // A finished line that reads as Chinese with no Chinese text yet is sent for a backfill
        // correction, only when a translation key exists.
        if (SpeechLanguage(line.english) == SpeechLanguage::chinese && line.chinese.isEmpty()
            && m_hooks.hasTranslationKey())
            m_translator.correct(Translator::BackfillItem(id, line.english, contextBefore(id, false)));
    }
    m_meeting.openEnglishLine.reset();
    maybeMergeSentences(false);
}

// Out-of-range ids and words already listed are skipped; linesChanged fires only when a word was
// added.
void CaptionFlow::markFixed(int id)
{
    if (id < 0 || id >= m_lines.size())
        return;
    const QStringList words = m_hooks.takeFixedWords(m_lines.at(id).english);
    if (words.isEmpty())
        return;
    CaptionLine &line = m_lines[id];
    bool changed = false;
    for (const QString &word : words) {
        if (!line.fixed.contains(word)) {
            line.fixed.append(word);
            changed = true;
        }
    }
    if (changed)
        emit linesChanged();
}

// The id is the current line count, so the line must be appended at once, as flushForQuit does; it
// is finished and has no Chinese text.
CaptionLine CaptionFlow::untranslatedLine(const QString &source) const
{
    CaptionLine line;
    line.id = int(m_lines.size());
    line.english = source;
    line.finished = true;
    line.time = m_hooks.wallClock();
    return line;
}

void CaptionFlow::setTurnCount(int count)
{
    m_turnCount = count;
    emit turnCountChanged();
}

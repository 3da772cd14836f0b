// The caption flow's making and its streamed translations into caption lines: the
// translator's handlers that begin, fill, finish, continue and annotate lines, the batched
// flush of streamed pieces, and the live source text that has no line yet.
#include "model/CaptionFlow.h"

#include "common/Clock.h"
#include "common/ListRoom.h"
#include "intelligence/SessionStats.h"
#include "speech/Engine.h"
#include "speech/Graphemes.h"
#include "speech/Segmenter.h"
#include "translation/Translator.h"

#include <QMutexLocker>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

// Empty on either side never needs a space; otherwise the decision comes from the two characters
// that would meet.
bool needsSpaceBetween(QStringView left, QStringView right)
{
    if (left.isEmpty() || right.isEmpty())
        return false;
    return Segmenter::needsSpace(Graphemes::last(left), Graphemes::first(right));
}

// A handler that calls `method` on the flow while the flow lives, and does nothing after.
template <typename... Args>
std::function<void(Args...)> whileAlive(const QPointer<CaptionFlow> &self, void (CaptionFlow::*method)(Args...))
{
    // The arguments are taken by value and passed on; once the flow is destroyed the call does
    // nothing.
    return [self, method](Args... args) {
        if (self)
            (self.data()->*method)(args...);
    };
}

} // namespace

// The flow keeps references to the meeting, statistics, translator, engine and transcript, so each
// must outlive it. Installing the handlers in the constructor routes the translator's callbacks to
// this flow from the start, replacing any handlers set before.
CaptionFlow::CaptionFlow(MeetingCaptions &meeting, SessionStats &stats, Translator &translator, Engine &engine,
                         TranscriptWriter &transcript, Hooks hooks, Delays delays, QObject *parent)
    : QObject(parent), m_meeting(meeting), m_stats(stats), m_translator(translator), m_engine(engine),
      m_transcript(transcript), m_hooks(std::move(hooks)), m_delays(delays),
      m_pipeline(std::make_unique<CaptionPipeline>(std::nullopt, interpreterMode))
{
    installTranslatorHandlers();
}

CaptionFlow::~CaptionFlow() = default;

// Every log entry goes through the hooks the owner supplied.
void CaptionFlow::log(const QString &kind, const QMap<QString, QString> &fields)
{
    m_hooks.log(kind, fields);
}

void CaptionFlow::installTranslatorHandlers()
{
    // Each handler holds the flow weakly: the translator may outlive a call into a flow that
    // is being torn down.
    QPointer<CaptionFlow> self(this);
    Translator::Handlers &h = m_translator.handlers;
    // begin returns an id, so it cannot use whileAlive, which only builds void handlers; a dead
    // flow answers 0.
    h.begin = [self](const QString &text, bool newTurn) { return self ? self->begin(text, newTurn) : 0; };
    h.append = whileAlive(self, &CaptionFlow::append);
    h.finish = whileAlive(self, &CaptionFlow::finish);
    h.corrected = whileAlive(self, &CaptionFlow::corrected);
    h.backfillDone = whileAlive(self, &CaptionFlow::backfillDone);
    h.fatal = whileAlive(self, &CaptionFlow::fatal);
    h.latency = whileAlive(self, &CaptionFlow::latency);
    h.rechecked = whileAlive(self, &CaptionFlow::rechecked);
    h.merged = whileAlive(self, &CaptionFlow::merged);
    h.continueLine = whileAlive(self, &CaptionFlow::continueLine);
    h.language = whileAlive(self, &CaptionFlow::language);
    h.alternate = whileAlive(self, &CaptionFlow::alternate);
    h.refixed = whileAlive(self, &CaptionFlow::refixed);
}

// Empty text is skipped so lastCharacter always holds the last character actually fed.
void CaptionFlow::feedLayout(const QString &text)
{
    if (text.isEmpty())
        return;
    m_layout.lastCharacter = Graphemes::last(text).toString();
    m_layout.feed(text);
}

void CaptionFlow::linesEdited()
{
    emit linesChanged();
}

// Prefers the language the translator reported and otherwise falls back to one derived from the
// source text.
SpeechLanguage CaptionFlow::lineLanguage(const CaptionLine &line) const
{
    return line.language ? *line.language : SpeechLanguage(line.english);
}

// Appends a line whose id is its position in the list and returns that id to the translator, which
// uses it in every later handler. Because lines are only appended, ids stay valid list positions.
int CaptionFlow::begin(const QString &text, bool newTurn)
{
    const int id = int(m_lines.size());
    CaptionLine line;
    line.id = id;
    line.english = text;
    // A turn can never be marked on the very first line.
    line.newTurn = newTurn && id > 0;
    // The time comes from the owner's wall-clock hook.
    line.time = m_hooks.wallClock();
    makeRoom(m_lines, m_lines.size() + 1);
    m_lines.append(line);
    markFixed(id);
    linesEdited();
    // A new speaker starts a new row even at the first line; the flag itself never marks it.
    if (newTurn)
        feedLayout(QStringLiteral("\n"));
    else
        m_layout.separateUnits();
    publishRows();
    refreshLiveEnglish();
    return id;
}

// Pieces are held back per line until the next flush; ignored for an unknown id or an empty piece.
void CaptionFlow::append(int id, const QString &piece)
{
    if (id < 0 || id >= m_lines.size() || piece.isEmpty())
        return;
    QString text = piece;
    // The first piece after a continuation removes the join flag, so only that piece can get a
    // leading space.
    if (m_meeting.joinPending.remove(id)) {
        // The first piece of a continuation: it joins text already shown.
        const QString before = m_lines.at(id).chinese + m_meeting.pendingDeltas.value(id);
        if (needsSpaceBetween(before, text))
            text.prepend(u' ');
    }
    m_meeting.pendingDeltas[id] += text;
    scheduleDeltaFlush();
}

// A second call while a flush is pending does nothing, so a burst of pieces shares one flush. The
// timer is made once, as a child of the flow, and takes the delay in milliseconds.
void CaptionFlow::scheduleDeltaFlush()
{
    if (m_deltaFlushScheduled)
        return;
    m_deltaFlushScheduled = true;
    if (!m_deltaTimer) {
        m_deltaTimer = new QTimer(this);
        m_deltaTimer->setSingleShot(true);
        connect(m_deltaTimer, &QTimer::timeout, this, &CaptionFlow::flushDeltas);
    }
    m_deltaTimer->start(int(m_delays.deltaFlush * 1000));
}

// Clears the flag and stops the timer first, so a direct call cancels the scheduled one.
void CaptionFlow::flushDeltas()
{
    m_deltaFlushScheduled = false;
    if (m_deltaTimer)
        m_deltaTimer->stop();
    if (m_meeting.pendingDeltas.isEmpty())
        return;
    // QMap iterates in ascending id order.
    const QMap<int, QString> pending = std::exchange(m_meeting.pendingDeltas, {});
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        // Ids outside the list are skipped and their pieces discarded.
        if (it.key() < 0 || it.key() >= m_lines.size())
            continue;
        m_lines[it.key()].chinese += it.value();
        feedLayout(it.value());
    }
    linesEdited();
    publishRows();
}

// Ends a line's translation. Pending pieces are flushed first so the line's text is complete
// before it is marked finished, squeezed and trimmed.
void CaptionFlow::finish(int id, bool success)
{
    if (id < 0 || id >= m_lines.size())
        return;
    flushDeltas();
    {
        CaptionLine &line = m_lines[id];
        line.finished = true;
        line.failed = !success;
        // The streamed pieces grew the text with room to spare; it grows no more.
        line.chinese.squeeze();
    }
    // For successful English lines the translation is replaced with what withoutRepeatedLead
    // returns.
    if (success && lineLanguage(m_lines.at(id)) == SpeechLanguage::english) {
        const QString kept = withoutRepeatedLead(m_lines.at(id).chinese, id, m_lines.at(id).english);
        m_lines[id].chinese = kept;
    }
    const CaptionLine &line = m_lines.at(id);
    // Both sides are cut to their last 300 characters for the log.
    log(QStringLiteral("translated"), {{QStringLiteral("id"), QString::number(id)},
                                       {QStringLiteral("pieces"), QString::number(line.pieces)},
                                       {QStringLiteral("success"), success ? QStringLiteral("1") : QStringLiteral("0")},
                                       {QStringLiteral("text"), Graphemes::lastCharacters(line.english, 300)},
                                       {QStringLiteral("zh"), Graphemes::lastCharacters(line.chinese, 300)}});
    startReasks(id, success);
    // Without a translation the source itself stands in the live rows.
    if (!success)
        feedLayout(m_lines.at(id).english);
    scheduleSave();
    // The pending word is placed first, then the held-back English source is fed and placed after
    // it.
    m_layout.placePendingWord();
    flushEnglishBacklog();
    linesEdited();
    publishRows();
    if (success) {
        checkNumbers(id);
        const CaptionLine &done = m_lines.at(id);
        const SpeechLanguage language = lineLanguage(done);
        // Lines in another language that still have no English text get an English request with
        // the context before them.
        if (done.alt.isEmpty() && language == SpeechLanguage::other)
            m_translator.requestEnglish(Translator::BackfillItem(id, done.english, contextBefore(id, false)));
    }
    // Sentence merging is tried after every finish, including failed ones.
    maybeMergeSentences(false);
}

// Feeds the held-back English source once and clears it; nothing happens when it is empty.
void CaptionFlow::flushEnglishBacklog()
{
    if (m_meeting.englishBacklog.isEmpty())
        return;
    feedLayout(m_meeting.englishBacklog);
    m_layout.placePendingWord();
    m_meeting.englishBacklog.clear();
}

// Adds source text to an existing line and reopens it. The two join flags make the next
// translation piece and the next alternate attach to what is already there.
void CaptionFlow::continueLine(int id, const QString &text)
{
    if (id < 0 || id >= m_lines.size())
        return;
    CaptionLine &line = m_lines[id];
    if (needsSpaceBetween(line.english, text))
        line.english += u' ';
    line.english += text;
    markFixed(id);
    m_lines[id].finished = false;
    m_lines[id].pieces += 1;
    m_meeting.joinPending.insert(id);
    m_meeting.altJoinPending.insert(id);
    linesEdited();
    refreshLiveEnglish();
}

// Only the source text is replaced; the live rows are not touched.
void CaptionFlow::corrected(int id, const QString &text)
{
    if (id < 0 || id >= m_lines.size())
        return;
    m_lines[id].english = text;
    linesEdited();
    scheduleSave();
}

void CaptionFlow::backfillDone(int id, const std::optional<QString> &translation)
{
    if (id < 0 || id >= m_lines.size())
        return;
    // A copy is changed and set back, so the setter runs and announces the change.
    if (m_backfillPending.contains(id)) {
        QSet<int> pending = m_backfillPending;
        pending.remove(id);
        setBackfillPending(pending);
    }
    // A late translation fills a gap; it never replaces one already shown.
    if (translation && !translation->isEmpty() && m_lines.at(id).chinese.isEmpty()) {
        m_lines[id].chinese = *translation;
        m_lines[id].failed = false;
        linesEdited();
        scheduleSave();
    }
}

void CaptionFlow::language(int id, SpeechLanguage language)
{
    if (id < 0 || id >= m_lines.size())
        return;
    // From here on lineLanguage returns this language instead of guessing from the text.
    m_lines[id].language = language;
    linesEdited();
}

void CaptionFlow::alternate(int id, const QString &text)
{
    if (id < 0 || id >= m_lines.size())
        return;
    const bool joining = m_meeting.altJoinPending.remove(id);
    CaptionLine &line = m_lines[id];
    // The alternate is joined only when a continuation is pending and text already exists;
    // otherwise it is replaced.
    line.alt = joining && !line.alt.isEmpty() ? joinEnglish(line.alt, text) : text;
    linesEdited();
    scheduleSave();
}

// Joins two English pieces, lowering a lead word such as "The" or "And" that opens the second when
// the first ends without ".", "?" or "!". "It rained" and "And stopped" become "It rained and
// stopped" when Segmenter asks for a space; an exact, case-sensitive match is needed.
QString CaptionFlow::joinEnglish(const QString &a, const QString &b)
{
    static const QSet<QString> leads {
        QStringLiteral("The"), QStringLiteral("A"), QStringLiteral("An"), QStringLiteral("And"),
        QStringLiteral("But"), QStringLiteral("Or"), QStringLiteral("So"), QStringLiteral("On"),
        QStringLiteral("In"), QStringLiteral("At"), QStringLiteral("Of"), QStringLiteral("To"),
        QStringLiteral("For"), QStringLiteral("With"), QStringLiteral("From"), QStringLiteral("By"),
        QStringLiteral("As"), QStringLiteral("That"), QStringLiteral("Which"), QStringLiteral("Who"),
        QStringLiteral("Then"), QStringLiteral("While"), QStringLiteral("When"), QStringLiteral("After"),
        QStringLiteral("Before")};
    auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };

    QString tail = b;
    qsizetype end = a.size();
    // Trailing and leading spaces and tabs are skipped, so a first piece made only of blanks
    // lowers nothing.
    while (end > 0 && isBlank(a.at(end - 1)))
        --end;
    qsizetype start = 0;
    while (start < end && isBlank(a.at(start)))
        ++start;
    if (end > start) {
        const QChar last = a.at(end - 1);
        if (last != u'.' && last != u'?' && last != u'!') {
            // The continuation's capital opened a sentence of its own; mid-sentence it is lower.
            qsizetype from = 0;
            // Finds the second piece's first word between its leading blanks and the next blank.
            while (from < tail.size() && isBlank(tail.at(from)))
                ++from;
            qsizetype to = from;
            while (to < tail.size() && !isBlank(tail.at(to)))
                ++to;
            if (to > from && leads.contains(tail.mid(from, to - from)))
                tail[from] = tail.at(from).toLower();
        }
    }
    if (needsSpaceBetween(a, tail))
        return a + u' ' + tail;
    return a + tail;
}

// English-only pipelines show their pending source; the both mode shows the translator's queued
// text followed by the pending source; other modes show nothing.
void CaptionFlow::refreshLiveEnglish()
{
    QString live;
    if (m_pipeline->englishOnly()) {
        live = m_pipeline->pendingEnglish(m_meeting.lastPartialText);
    } else if (m_hooks.mode() == DisplayMode::both) {
        const QString queued = m_translator.queuedText();
        const QString pending = m_pipeline->pendingEnglish(m_meeting.lastPartialText);
        live = needsSpaceBetween(queued, pending) ? queued + u' ' + pending : queued + pending;
    }
    // The inline flag is set on every call, but rows are republished only when the live text
    // changed.
    setLiveInline(m_pipeline->englishOnly());
    if (live != m_liveEnglish) {
        setLiveEnglish(live);
        publishRows();
    }
}

// Emits only when the text actually changes.
void CaptionFlow::setLiveEnglish(const QString &text)
{
    if (m_liveEnglish == text)
        return;
    m_liveEnglish = text;
    emit liveEnglishChanged();
}

void CaptionFlow::setLiveInline(bool on)
{
    if (m_liveInline == on)
        return;
    m_liveInline = on;
    emit liveInlineChanged();
}

// Emits on every call, even when the set is unchanged.
void CaptionFlow::setBackfillPending(const QSet<int> &pending)
{
    m_backfillPending = pending;
    emit backfillPendingChanged();
}

// A failure clears the pending backfills and is passed to the owner's fatal hook, except in
// English mode, where no translation is needed.
void CaptionFlow::fatal(const QString &message)
{
    setBackfillPending({});
    // English captions need no translation: nothing to report or stop.
    if (m_hooks.mode() == DisplayMode::english)
        return;
    m_hooks.fatal(message);
}

// now - total marks when the line's request began, and recognition is the time from the end of the
// speech to that point. With now 50, total 1.5 and a speech end at 48, recognition is 0.5 and the
// line keeps 2.0.
void CaptionFlow::latency(int id, double total, double translate)
{
    const double now = Clock::uptime();
    std::optional<double> speechEnd;
    {
        // The engine's timeline is read only under its lock, which is released before the
        // statistics are updated.
        QMutexLocker lock(&m_engine.timelineLock());
        speechEnd = m_engine.timeline().stopped(now - total);
    }
    std::optional<double> recognition;
    if (speechEnd)
        recognition = (now - total) - *speechEnd;
    m_stats.addLatency(total, translate, recognition);
    // A line's own figure runs from the end of the speech to its first shown text, the same
    // span as the statistics' end-to-end figure; without a measured stop there is none. The
    // first answer of a line sets it; a continued line keeps it.
    if (recognition && id >= 0 && id < m_lines.size() && !m_meeting.lineLatency.contains(id))
        m_meeting.lineLatency.insert(id, total + *recognition);
}

#pragma once

#include "captions/CaptionLayout.h"
#include "model/CaptionLine.h"
#include "model/DisplayMode.h"
#include "model/MeetingState.h"
#include "records/TranscriptWriter.h"
#include "speech/CaptionPipeline.h"
#include "speech/SpeechLanguage.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class Engine;
class QTimer;
class Translator;
struct SessionStats;

// The caption flow of a meeting: what recognition hears becomes units in the caption pipeline,
// units go to the translator, and the translator's streamed answers, re-asks, merges and
// revisions become the caption lines, the live rows and the live English the windows show.
// It also saves the lines as the meeting's record, since every edit of a line is what asks for
// the next save.
//
// The meeting model owns one and hands it what it needs of the rest: the translator, the
// engine (for the speech timeline), the record writer, this meeting's part of `MeetingState`
// and statistics, and a few hooks. Main thread only.
class CaptionFlow final : public QObject {
    Q_OBJECT

    Q_PROPERTY(QString partial READ partial NOTIFY partialChanged)
    Q_PROPERTY(QList<CaptionLine> lines READ lines NOTIFY linesChanged)
    Q_PROPERTY(QList<CaptionRow> rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString liveEnglish READ liveEnglish NOTIFY liveEnglishChanged)
    Q_PROPERTY(bool liveInline READ liveInline NOTIFY liveInlineChanged)
    Q_PROPERTY(QSet<int> backfillPending READ backfillPending NOTIFY backfillPendingChanged)
    Q_PROPERTY(int turnCount READ turnCount NOTIFY turnCountChanged)

public:
    using Measure = std::function<double(QStringView)>;

    // What the flow asks of the model around it. Each is called on the main thread.
    struct Hooks {
        // An event of the meeting's diagnostics log.
        std::function<void(const QString &kind, const QMap<QString, QString> &fields)> log =
            [](const QString &, const QMap<QString, QString> &) {};
        // The caption mode and the caption parts' script, read when they matter.
        std::function<DisplayMode()> mode = [] { return DisplayMode::both; };
        std::function<bool()> traditional = [] { return false; };
        // Whether a translation key is stored: without one, no line is sent back to the
        // translator to be corrected or merged.
        std::function<bool()> hasTranslationKey = [] { return false; };
        // Line times.
        std::function<QDateTime()> wallClock = [] { return QDateTime::currentDateTime(); };
        // A unit's text with heard names corrected, and its suspect words noted for a check.
        std::function<QString(const QString &text)> fixSoundAlikes = [](const QString &text) { return text; };
        std::function<void(const QString &text, SpeechLanguage language)> noteSuspects =
            [](const QString &, SpeechLanguage) {};
        // The corrected words of the unit texts a line's source now holds; each is handed out once.
        std::function<QStringList(const QString &source)> takeFixedWords = [](const QString &) {
            return QStringList();
        };
        // The translation cannot go on (outside English captions): a notice, or a stop.
        std::function<void(const QString &message)> fatal = [](const QString &) {};
        // A record save finished, or failed.
        std::function<void(bool ok)> saved = [](bool) {};
    };

    // The flow's own delays, in seconds.
    struct Delays {
        double deltaFlush = 0.1; // streamed translation pieces gathered before a redraw
        double save = 1.0;       // changes gathered into one record save
    };

    CaptionFlow(MeetingCaptions &meeting, SessionStats &stats, Translator &translator, Engine &engine,
                TranscriptWriter &transcript, Hooks hooks, Delays delays, QObject *parent = nullptr);
    ~CaptionFlow() override;

    // ---- Published state. ----
    const QString &partial() const { return m_partial; }
    const QList<CaptionLine> &lines() const { return m_lines; }
    const QList<CaptionRow> &rows() const { return m_rows; }
    const QString &liveEnglish() const { return m_liveEnglish; }
    bool liveInline() const { return m_liveInline; }
    const QSet<int> &backfillPending() const { return m_backfillPending; }
    int turnCount() const { return m_turnCount; }
    const CaptionLayout &layout() const { return m_layout; }

    // ---- Recognition and the tick. ----
    void handlePartial(const QString &text, const std::optional<CaptionPipeline::SpeakerLabels> &speakers);
    void handleCommitted(const QString &text);
    // The pipeline's timed cuts, at `now` (uptime seconds).
    void tick(double now);
    // Recognition stopped: the live text goes, what the pipeline held becomes units, and the
    // lines are saved.
    void recognitionStopped();
    // At quit, without asking for translations: what the pipeline holds becomes finished
    // source lines.
    void flushForQuit();
    // Streamed pieces gathered so far go into their lines now.
    void flushDeltas();
    // Rebuilds `rows` from the live layout, previewing live English on a copy.
    void publishRows();
    // Asks for merges of the unsettled lines that read as one sentence; `final` when no more
    // text follows.
    void maybeMergeSentences(bool final);

    // ---- Meetings and the panel. ----
    // The published state starts empty; the meeting's part was started over by its owner.
    void clear();
    // A new pipeline, `raw` text shown as heard, and the live rows start over at their width.
    void startCaptions(std::optional<SpeechLanguage> raw);
    // Re-breaks the live rows at `rowWidth` with `measure`.
    void relayout(double rowWidth, const Measure &measure);
    // Lines already shown, corrected: each replaces the line of its id.
    void reviseLines(const QHash<int, CaptionLine> &revised);

    // ---- The record. ----
    // Writes the finished lines (and the background log) through the writer; cancels a
    // pending timed save.
    void saveTranscript(bool synchronously);
    // Completes the record at the end of a meeting or of the application: streamed text is
    // flushed, open lines finished, queued units written as heard.
    void finalizeRecord();
    // A block of research or notes in the record, at the wall clock's time.
    void logBackground(const QString &text);
    // Whether a line goes into the record.
    static bool inRecord(const CaptionLine &line) { return line.finished && !line.merged && !line.english.isEmpty(); }
    // The one form of a caption line in the record, the chat's and the diagnostics' text.
    TranscriptWriter::Entry recordEntry(const CaptionLine &line) const;
    // The same with the traditional-script conversion given (none: the script stays), for
    // entries made off the main thread.
    static TranscriptWriter::Entry recordEntry(const CaptionLine &line,
                                               const std::function<QString(const QString &)> &traditional);
    // The record's entries of `lines` (blocks of the lines, in order) and the background log as
    // it is now, made when called, on any thread from the copies it holds. The lines are handed
    // in as copies: a maker that shared the flow's own list would make the next edit of a line
    // copy every line of the meeting, on the main thread.
    TranscriptWriter::EntryMaker recordMaker(const QList<std::shared_ptr<const QList<CaptionLine>>> &lines) const;

signals:
    void partialChanged();
    void linesChanged();
    void rowsChanged();
    void liveEnglishChanged();
    void liveInlineChanged();
    void backfillPendingChanged();
    void turnCountChanged();

private:
    // Translator handlers: streamed translations into caption lines, installed in the
    // translator as it reports them.
    void installTranslatorHandlers();
    int begin(const QString &text, bool newTurn);
    void append(int id, const QString &piece);
    void finish(int id, bool success);
    void continueLine(int id, const QString &text);
    void corrected(int id, const QString &text);
    void backfillDone(int id, const std::optional<QString> &translation);
    void language(int id, SpeechLanguage language);
    void alternate(int id, const QString &text);
    void fatal(const QString &message);
    void latency(int id, double total, double translate);
    static QString joinEnglish(const QString &a, const QString &b);

    // Re-asks, merges and revisions.
    void rechecked(int id, const QString &sent, const std::optional<QString> &translation,
                   const QString &alt);
    void refixed(int id, const QString &sent, const std::optional<QString> &translation,
                 const QString &alt);
    void merged(const QList<int> &ids, const QString &sent, const QString &source,
                const std::optional<QString> &translation,
                const QString &alt);
    bool swallowsContext(const QString &text, int before) const;
    void startReasks(int id, bool success);
    void checkNumbers(int id);
    // The sources of the up to two lines before a line, merged ones left out unless asked.
    QStringList contextBefore(int id, bool withoutMerged = true) const;
    QString withoutRepeatedLead(const QString &text, int id, const QString &source);

    // Caption units from the pipeline.
    void apply(const QList<CaptionPipeline::Output> &outputs);
    void refreshLiveEnglish();
    SpeechLanguage unitLanguage(const QString &text);
    void appendEnglish(const QString &text);
    void appendEnglishPiece(const QString &text);
    void closeEnglishLine();
    void markFixed(int id);
    // A finished line of a unit heard but never translated (queued at the end, or at quit).
    CaptionLine untranslatedLine(const QString &source) const;

    // Caption-flow helpers.
    void log(const QString &kind, const QMap<QString, QString> &fields = {});
    void scheduleDeltaFlush();
    // One save about a second after the first change; later changes ride along.
    void scheduleSave();
    void feedLayout(const QString &text);
    SpeechLanguage lineLanguage(const CaptionLine &line) const;
    // State writers: the partial, the turn count and the pending set notify on every write,
    // the live English and its placement only when they change.
    void setPartialText(const QString &text);
    void setLiveEnglish(const QString &text);
    void setLiveInline(bool on);
    void setTurnCount(int count);
    void setBackfillPending(const QSet<int> &pending);
    void linesEdited();
    void flushEnglishBacklog();

    // Every launch cuts captions at the interpreting pace (the stored "interpreterMode"
    // default says so too); each meeting's pipeline is made with it.
    static constexpr bool interpreterMode = true;

    QString m_partial;
    QList<CaptionLine> m_lines;
    QList<CaptionRow> m_rows;
    QString m_liveEnglish;
    bool m_liveInline = false;
    QSet<int> m_backfillPending;
    int m_turnCount = 0;

    // This meeting's part, held by the model's `MeetingState`.
    MeetingCaptions &m_meeting;
    SessionStats &m_stats;
    Translator &m_translator;
    Engine &m_engine;
    TranscriptWriter &m_transcript;
    Hooks m_hooks;
    Delays m_delays;

    std::unique_ptr<CaptionPipeline> m_pipeline;
    CaptionLayout m_layout;
    QTimer *m_deltaTimer = nullptr;
    bool m_deltaFlushScheduled = false;
    QTimer *m_saveTimer = nullptr;
};

Q_DECLARE_METATYPE(CaptionLine)
Q_DECLARE_METATYPE(CaptionRow)

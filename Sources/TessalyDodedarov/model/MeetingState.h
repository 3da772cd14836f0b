#pragma once

#include "intelligence/QuickResearch.h"
#include "intelligence/SessionStats.h"
#include "model/CaptionLine.h"
#include "records/DiagnosticLog.h"
#include "records/TranscriptWriter.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The caption flow's bookkeeping for one meeting: the text still on its way into lines, what
// the last units and lines were, the re-asks already made, and the record's copies. It lives
// inside `MeetingState`, so the one assignment that starts a meeting starts it over too.
struct MeetingCaptions {
    QMap<int, QString> pendingDeltas;
    QString lastPartialText;
    // When the spoken text last changed; a unit's spoken-at time is never earlier.
    double lastSpeechChange = 0;
    // The last unit sent for translation and when: a speaker turn after an unfinished sentence
    // is ignored, and a repeat within seconds is an echo. A new meeting judges neither by the
    // last meeting's words.
    QString lastSubmitted;
    double lastSubmittedAt = -1000;
    // When a unit in a third language was last heard: Chinese-looking text soon after may be
    // kanji.
    double lastOtherLanguageAt = -1000;
    // Lines whose next streamed piece, or next alternate rendering, continues existing text.
    // Line ids restart at 0 with each meeting, so an id left here would join a new line.
    QSet<int> joinPending;
    QSet<int> altJoinPending;
    std::optional<int> openEnglishLine;
    QString englishBacklog;
    bool pendingTurn = false;
    int mergeCursor = 0;
    QSet<int> shortRetried;
    QMap<int, QString> smoothing;
    QMap<int, double> lineLatency;

    // The lines as the last record save copied them, in blocks in order: the next save shares
    // each block whose lines did not change instead of copying the meeting again.
    QList<std::shared_ptr<const QList<CaptionLine>>> recordLines;
    // What research, notes and corrections wrote into the record, each at its own time.
    QList<TranscriptWriter::Entry> backgroundLog;
};

// The meeting model's bookkeeping for one meeting: the caption flow's pending text, the
// recap, research, quick-check and browser-tab progress, the diagnostics log and the
// statistics. AppModel holds one and starts it afresh by one assignment when a meeting
// begins, so a field added here cannot be forgotten at that reset.
//
// What stays outside on purpose: the published properties (each reset notifies through its
// setter), the meeting serial and the notes (they outlive a meeting by rule), the caption
// pipeline (replaced at the start) and the layout, whose text starts over at the same moment
// while its width and measure stay the panel's, timers and other QObjects, and the requests in
// flight, which the serial disowns instead.
struct MeetingState {
    // A meeting that starts at `startedAt` (uptime seconds): the recap and research intervals
    // count from then. Zero is the state before any meeting.
    explicit MeetingState(double startedAt = 0)
        : lastRecapAt(startedAt), lastResearchAt(startedAt), meetingStartedAt(startedAt)
    {
    }

    // The caption flow's own part, which `CaptionFlow` reaches through a reference.
    MeetingCaptions captions;
    // What the engine had billed before its last stop: its count restarts with each start.
    double billedBase = 0;

    // Recap.
    bool recapBusy = false;
    int recapLine = 0;
    // Lines from `recapLine` on that a recap request already sent.
    QSet<int> recapSent;
    double lastRecapAt = 0;

    // Research.
    bool researchBusy = false;
    int researchLine = 0;
    double lastResearchAt = 0;

    // Quick checks of suspect words; the first may start at once.
    QList<QuickResearch::Suspect> suspects;
    QSet<QString> askedSuspects;
    double firstSuspectAt = 0;
    bool quickBusy = false;
    int quickCount = 0;
    double lastQuickAt = -1000;
    QSet<QString> loggedSoundAlikes;
    // Corrected unit texts waiting for their caption line.
    struct PendingFix {
        QString text;
        QStringList words;
    };
    QList<PendingFix> pendingFixed;

    // Matching a browser tab to the meeting's speech.
    int tabChecks = 0;
    bool tabMatched = false;
    bool tabBusy = false;

    // Diagnostics; the log's times count from `meetingStartedAt`.
    DiagnosticLog diag;
    double meetingStartedAt = 0;
    SessionStats stats;
};

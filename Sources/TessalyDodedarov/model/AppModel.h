#pragma once

#include "captions/CaptionAppearance.h"
#include "intelligence/BrowserTabs.h"
#include "intelligence/ChatMessage.h"
#include "intelligence/QuickResearch.h"
#include "intelligence/ResearchCall.h"
#include "intelligence/ResearchResult.h"
#include "intelligence/SessionBackground.h"
#include "intelligence/SessionNote.h"
#include "intelligence/SessionStats.h"
#include "model/CaptionFlow.h"
#include "model/CaptionLine.h"
#include "model/DisplayMode.h"
#include "model/MeetingState.h"
#include "model/Preferences.h"
#include "model/ServiceKeys.h"
#include "records/DiagnosticLog.h"
#include "records/Diagnostics.h"
#include "records/TranscriptWriter.h"
#include "captions/CaptionParts.h"
#include "speech/AudioSource.h"
#include "speech/Engine.h"
#include "translation/Proofread.h"
#include "translation/TranslationService.h"
#include "translation/Translator.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class ChatSession;
class QTimer;
class SessionEvents;

// The one meeting model of the application: it owns a meeting from start to end, holds the
// caption flow (`captionFlow()`: the engine's recognition events and the translator's results
// become the caption lines the panel shows, and the record), owns the user's settings
// (`preferences()`) and the service keys (`keys()`), and drives the periodic background work.
// Every view observes its properties and those of the units it reads, and every user action
// goes through it.
//
// Main thread only. `shared()` makes the one instance on first use; tests construct their own.
// Engine callbacks arrive on the engine's queue and are posted here with the model as context;
// hooks and task completions hold a QPointer and do nothing once the model is gone. GUI
// services come in as one `Platform` value when it is made, so this class includes no Gui or
// Widgets header.
//
// The implementation is split by concern: AppModel.cpp (state, start-up, status texts, context
// providers and the transport listener), AppModelSettings.cpp, and one file per later concern. The service keys
// and the settings are objects of their own, `ServiceKeys` and `Preferences`; the model acts on
// the meeting when they change. So is the caption flow, `CaptionFlow`, which reaches the rest of
// the model only through the hooks it is made with.
class AppModel final : public QObject {
    Q_OBJECT

public:
    using OptionalText = std::optional<QString>;
    using Measure = std::function<double(QStringView)>;

    // Meeting state.
    Q_PROPERTY(bool meetingActive READ meetingActive NOTIFY meetingActiveChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(Engine::Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(double billedSeconds READ billedSeconds NOTIFY billedSecondsChanged)
    Q_PROPERTY(OptionalText notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(OptionalText lastTranslation READ lastTranslation NOTIFY lastTranslationChanged)
    Q_PROPERTY(OptionalText transcriptProblem READ transcriptProblem NOTIFY transcriptProblemChanged)
    Q_PROPERTY(OptionalText translationRouteNote READ translationRouteNote NOTIFY translationRouteNoteChanged)
    Q_PROPERTY(OptionalText translationTrouble READ translationTrouble NOTIFY translationTroubleChanged)
    Q_PROPERTY(OptionalText recognitionTrouble READ recognitionTrouble NOTIFY recognitionTroubleChanged)
    Q_PROPERTY(QString recap READ recap NOTIFY recapChanged)
    Q_PROPERTY(OptionalText proofreadStatus READ proofreadStatus NOTIFY proofreadStatusChanged)
    Q_PROPERTY(OptionalText researchStatus READ researchStatus NOTIFY researchStatusChanged)
    Q_PROPERTY(OptionalText diagnosticsStatus READ diagnosticsStatus NOTIFY diagnosticsStatusChanged)
    Q_PROPERTY(QList<SessionNote> notes READ notes NOTIFY notesChanged)
    Q_PROPERTY(ResearchResult research READ research NOTIFY researchChanged)
    // Computed for the views; they notify when an input changes.
    Q_PROPERTY(OptionalText statusNote READ statusNote NOTIFY statusNoteChanged)
    Q_PROPERTY(OptionalText backfillNote READ backfillNote NOTIFY backfillNoteChanged)

public:
    // When a new model reads the stored keys: before its constructor returns, or only when
    // keys().readStoredKeys() is called.
    using KeyReading = ServiceKeys::KeyReading;

    // The model's main-thread delays, in seconds: the product's own unless a test hands in
    // shorter ones.
    struct Timings {
        double tickInterval = 0.25;         // the panel's and the pipeline's tick
        double deltaFlushDelay = 0.1;       // streamed translation pieces gathered before a redraw
        double saveDelay = 1.0;             // changes gathered into one record save
        double keySwitchNoticeDelay = 15.0; // how long a key switch's notice stays
        double settlePollInterval = 0.5;    // between checks that the last lines have settled
        int settlePolls = 30;               // checks before the meeting's end goes on without
    };

    // The platform services the model calls, handed in once when it is made: the application's
    // delegate builds the desktop's, a test its fakes, so two models never share them. Each
    // default works without a desktop. An asynchronous hook calls its completion once, on the
    // main thread.
    struct Platform {
        std::function<void(const QUrl &, std::function<void(const OptionalText &)>)> fetchPage =
            [](const QUrl &, std::function<void(const OptionalText &)> done) { done(std::nullopt); };
        std::function<void(std::function<void(bool)>)> requestMicrophone =
            [](std::function<void(bool)> done) { done(true); };
        std::function<void(bool)> setKeepAwake = [](bool) {};
        ServiceKeys::CheckKey checkKey = [](KeyProvider, const QString &,
                                            std::function<void(const KeyStatus &)> done) { done(KeyStatus::ok()); };
        ServiceKeys::FetchBalance fetchBalance = [](KeyProvider, const QString &,
                                                    std::function<void(const std::optional<BalanceInfo> &)> done) {
            done(std::nullopt);
        };
        std::function<void(std::function<void(const std::optional<QUrl> &)>)> currentBrowserPage =
            [](std::function<void(const std::optional<QUrl> &)> done) { done(std::nullopt); };
        // Every open tab of the known browsers.
        std::function<void(std::function<void(const QList<BrowserTabs::Tab> &)>)> browserTabs =
            [](std::function<void(const QList<BrowserTabs::Tab> &)> done) { done({}); };
        std::function<bool(const QString &)> isDictionaryWord = [](const QString &) { return true; };
        std::function<void(const QString &)> revealFile = [](const QString &) {};
        // Font size in, width function out; the application's measures real glyphs.
        std::function<Measure(double fontSize)> measurer = &AppModel::estimatedMeasure;
        std::function<void()> showSettings = [] {};
        std::function<void(const QString &)> openFolder = [](const QString &) {};
        // Where the meeting records go: "泰萨利字幕记录" in the Documents folder; tests use a
        // temporary folder. Read once, when the model is made.
        std::function<QString()> recordsFolder = [] { return TranscriptWriter::defaultDirectory(); };
        // The wall clock, for line times and "HH:mm:ss"; uptime comes from Clock::uptime().
        std::function<QDateTime()> wallClock = [] { return QDateTime::currentDateTime(); };
        Timings timings;
        // The model's tick while it listens: calls `tick` on the main thread every `interval`
        // seconds (the timings' tick interval) until the answer is called. The default is a
        // timer owned by `owner`, the model; a test hands in a beat it gives by hand.
        std::function<std::function<void()>(QObject &owner, double interval, std::function<void()> tick)>
            tickBeat = &AppModel::tickTimer;
        // What the engine listens to: the sound server's capture and the engine's own timer;
        // a test hands in a capture it feeds. Handed to the engine when the model is made.
        Engine::Inputs engineInputs;
        // Where the services are and how long each may take; the model hands them to every
        // client it makes, the engine's included.
        Endpoints endpoints;
    };

    // The services as handed in; the views call the ones a user asks for (the settings).
    const Platform &platform() const { return m_platform; }
    // What the model hears of the service calls made for it: requests and tokens counted into
    // the meeting's statistics, the last outcome shown. The model hands it to every call it
    // makes; the importer's translations, made for the meeting too, carry it as well.
    const DeepSeekTransport::Listener &transportListener() const { return m_transport; }

    explicit AppModel(Platform platform, KeyReading keys = KeyReading::atOnce, QObject *parent = nullptr);
    ~AppModel() override;

    // The application's model. It reads its keys on request: the launch asks once the tray icon
    // is up, as the keyring's first answer is slow and asking it meanwhile slows the launch.
    // The delegate makes it with the desktop's services before anything asks for it; asked for
    // first, it is made with the defaults.
    static AppModel *makeShared(Platform platform);
    static AppModel *shared();

    // A width estimate without fonts: CJK and full-width characters are one em, others 0.55.
    static Measure estimatedMeasure(double fontSize);

    static const QString microphoneDeniedText;

    // ---- Published state. ----
    bool meetingActive() const { return m_meetingActive; }
    bool running() const { return m_running; }
    Engine::Phase phase() const { return m_phase; }
    double billedSeconds() const { return m_billedSeconds; }
    const OptionalText &notice() const { return m_notice; }
    const OptionalText &lastTranslation() const { return m_lastTranslation; }
    const OptionalText &transcriptProblem() const { return m_transcriptProblem; }
    const OptionalText &translationRouteNote() const { return m_translationRouteNote; }
    const OptionalText &translationTrouble() const { return m_translationTrouble; }
    const OptionalText &recognitionTrouble() const { return m_recognitionTrouble; }
    const QString &recap() const { return m_recap; }
    const OptionalText &proofreadStatus() const { return m_proofreadStatus; }
    const OptionalText &researchStatus() const { return m_researchStatus; }
    const OptionalText &diagnosticsStatus() const { return m_diagnosticsStatus; }
    const QList<SessionNote> &notes() const { return m_notes; }
    const ResearchResult &research() const { return m_research; }

    // The status line: while listening the first trouble that is set; otherwise the notice,
    // "已暂停" while a meeting is open, "会议已结束" once there are lines.
    OptionalText statusNote() const;
    OptionalText backfillNote() const;

    // ---- The stored settings and the caption panel's flags; the model acts on the meeting
    // when one changes. ----
    Preferences &preferences() { return m_preferences; }
    const Preferences &preferences() const { return m_preferences; }

    // Written by the caption panel controller, which then calls relayout().
    double panelWidth = 680;

    // Re-breaks the live rows for the panel width and the Chinese size.
    void relayout();

    // ---- Service keys: the list, the flags, checks, quotas and balances. ----
    ServiceKeys &keys() { return m_keys; }
    const ServiceKeys &keys() const { return m_keys; }

    // ---- The caption flow: the lines, the live rows and the live text the panel and the
    // history show, with their change signals. ----
    const CaptionFlow &captionFlow() const { return *m_flow; }

    // ---- Meeting background and diagnostics. ----
    // The notes' background joined with what research found; computed on every read.
    SessionBackground background() const;
    const SessionStats &stats() const { return m_meeting.stats; }

    // ---- The record. ----
    static const QString saveFailedText;

    // Starts listening, beginning a meeting when none is open.
    void startOrResume();

    // Shows the records folder in the file manager.
    void openTranscripts();

    // The meeting's lifecycle (AppModelLifecycle.cpp).
    void toggle();
    void endMeeting();
    void newMeeting();
    void quitOnce();
    // Sleep, screen lock, shutdown and logout over D-Bus; `shared()` starts it for the
    // application, tests on their private bus.
    void watchSession();
    void minimize();

    // Research, notes, the browser page, diagnostics and chat (AppModelResearch.cpp,
    // AppModelNotes.cpp, AppModelBrowser.cpp, AppModelDiagnostics.cpp, AppModelChat.cpp).
    void submitNote(const QString &text, bool automatic);
    void deleteNote(int id);
    void readCurrentPage();
    void revealDiagnostics();

    // Post-meeting proofreading (AppModelProofread.cpp).
    struct EndedMeeting;
    struct ProofreadRun;
    static const QString proofreadLocalReason;

    // ---- Notes, chat, research and browser pages while a meeting runs (AppModelNotes.cpp,
    // AppModelChat.cpp, AppModelResearch.cpp, AppModelCorrections.cpp, AppModelBrowser.cpp). ----
    Q_PROPERTY(QList<ChatMessage> chatMessages READ chatMessages NOTIFY chatChanged)
    Q_PROPERTY(bool chatBusy READ chatBusy NOTIFY chatChanged)
    Q_PROPERTY(bool canChat READ canChat NOTIFY canChatChanged)

    const QList<ChatMessage> &chatMessages() const;
    bool chatBusy() const;
    bool canChat() const;
    void askMeeting(const QString &question);
    // The chat view's clear button; nothing while an answer is outstanding.
    void clearChat();

signals:
    void meetingActiveChanged();
    void runningChanged();
    void phaseChanged();
    void billedSecondsChanged();
    void noticeChanged();
    void lastTranslationChanged();
    void transcriptProblemChanged();
    void translationRouteNoteChanged();
    void translationTroubleChanged();
    void recognitionTroubleChanged();
    void recapChanged();
    void proofreadStatusChanged();
    void researchStatusChanged();
    void diagnosticsStatusChanged();
    void notesChanged();
    void researchChanged();
    void statusNoteChanged();
    void backfillNoteChanged();

    void chatChanged();
    void canChatChanged();

private:
    // Translation status texts.
    void noteTranslationResult(TranslationService service, const OptionalText &failure);
    void log(const QString &kind, const QMap<QString, QString> &fields = {});

    // Name corrections and suspect terms; the research concern fills them in.
    QString fixSoundAlikes(const QString &text);
    void noteSuspects(const QString &text, SpeechLanguage language);
    // The corrected words of the pending unit texts that `source` holds, taken from the pending.
    QStringList takeFixedWords(const QString &source);
    // The caption flow, made once the components it reports through exist.
    void makeCaptionFlow();

    // Research, notes and browser tabs while a meeting runs, started by the tick.
    void maybeResearch();
    void maybeQuickResearch();
    // A research pass's result joins the meeting's background, and corrects the lines shown.
    void absorbResearch(const ResearchResult &result, bool webSearch, const QString &label);
    void maybeMatchBrowserTab();
    void fixShownLines();
    // Completes a note: what its extraction found, or nothing, and its status line.
    void finishNote(int id, const std::optional<SessionBackground> &found, const OptionalText &status);
    int nextChatID() const;

    // What the diagnostics report of an ended meeting reads; taken when the meeting ends.
    struct DiagnosticsSnapshot {
        DiagnosticLog log;                   // unpacked on the writer's queue
        QList<DiagnosticEvent> laterEvents;  // what the work after the meeting adds

        QMap<int, double> latency;
        QStringList researchNames;
        QStringList noteNames;
        QStringList notes;
        Diagnostics::Pairs stats;
        Diagnostics::Pairs settings;
        double minutes = 0;
        // The ended meeting's serial: its review request counts in its own statistics only.
        int serial = 0;
        // Makes the record's entries on the writer's queue, for the excerpt the review reads.
        TranscriptWriter::EntryMaker recordEntries;
    };
    DiagnosticsSnapshot diagnosticsSnapshot() const;
    // The system message of the diagnostics report's analysis request.
    static QString analysisPrompt();
    // The meeting's record as it would be written now, without its header.
    QString meetingRecordText() const;
    // Made and written on the writer's queue from the meeting's lines (those of the record
    // are kept) and, after proofreading, what it changed, indexed by kept line.
    void writeDiagnostics(const QString &file, const DiagnosticsSnapshot &snapshot,
                          const QList<CaptionLine> &lines,
                          const std::optional<QList<Proofread::Line>> &original,
                          const std::optional<QList<Proofread::Line>> &fixed,
                          const QMap<int, QString> &notes);

    // The default of `Platform::tickBeat`.
    static std::function<void()> tickTimer(QObject &owner, double interval, std::function<void()> tick);

    // The lifecycle's steps (AppModelLifecycle.cpp, AppModelRecap.cpp, AppModelProofread.cpp).
    void handleTick();
    void stopTick();
    // The engine's stop report. A lifecycle action waiting for the stop (`m_afterStop`) runs
    // instead of a key switch.
    void handleStopped(const std::optional<StopReason> &reason);
    void beginMeeting();
    void maybeUpdateRecap();
    void proofreadWhenSettled();
    void afterSettled(const std::shared_ptr<EndedMeeting> &meeting);
    void handEndedLines();
    void startProofread(const std::shared_ptr<EndedMeeting> &meeting, const QList<CaptionLine> &lines);
    // The local name corrections of the kept lines, a slice per turn of the event loop, then
    // the chunks for the language model.
    void correctProofreadLines(const std::shared_ptr<ProofreadRun> &run);
    static constexpr qsizetype proofreadSliceLines = 250;
    void proofreadChunk(const std::shared_ptr<ProofreadRun> &run);
    // Makes and writes the proofread copy on the writer's queue; then, back on the main
    // thread, the status and the diagnostics.
    void finishProofread(const std::shared_ptr<ProofreadRun> &run);
    void proofreadCopied(const std::shared_ptr<ProofreadRun> &run, const QString &changed,
                         const std::optional<QString> &copy);
    void setProofreadStatus(const OptionalText &text);
    // Completes the record and stops listening, without asking for more translations.
    void prepareForQuit();

    // Start-up, in order.
    void loadSettings();
    void installEngineCallbacks();
    void installEngineRecognitionCallbacks();
    void installContextProviders();
    void makeTransportListener();

    void setTranscriptProblem(const OptionalText &text);
    void microphoneDenied();

    // Corrections of heard names (AppModelCorrections.cpp).
    QStringList soundAlikeTargets() const;

    // The diagnostics files are written (or not): the status, and the review the service is
    // asked for.
    void diagnosticsWritten(bool written, int serial, const Diagnostics::Context &context,
                            const QList<Diagnostics::Finding> &findings, const std::optional<QString> &key,
                            const QString &user);
    // The transport listener of a call made for the meeting `serial`: its requests, tokens and
    // failovers count in that meeting's statistics while they are still the model's, never in a
    // later meeting's. An answer may arrive after the next meeting began, and an ended
    // meeting's proofreading and review are sent after it.
    DeepSeekTransport::Listener transportFor(int serial) const;

    // What a changed setting means for the meeting.
    void followPreferences();

    // Publishing helpers: every write notifies; `changed` only when the value differs.
    template <typename T>
    void publish(T &field, const T &value, void (AppModel::*signal)())
    {
        field = value;
        emit(this->*signal)();
    }
    template <typename T>
    void publishChanged(T &field, const T &value, void (AppModel::*signal)())
    {
        if (field == value)
            return;
        field = value;
        emit(this->*signal)();
    }

    // State writers for the lifecycle; each notifies, and the computed texts follow.
    void setResearch(const ResearchResult &result);
    void setRunningState(bool on);
    void setMeetingActiveState(bool on);
    void setNotice(const OptionalText &text);
    void setRecognitionTrouble(const OptionalText &text);
    void setTranslationTrouble(const OptionalText &text);
    void setTranslationRouteNote(const OptionalText &text);
    void setRecap(const QString &text);
    void setNotes(const QList<SessionNote> &notes);

    // Meeting state.
    bool m_meetingActive = false;
    bool m_running = false;
    Engine::Phase m_phase = Engine::Phase::stopped;
    double m_billedSeconds = 0;
    OptionalText m_notice;
    OptionalText m_lastTranslation;
    OptionalText m_transcriptProblem;
    OptionalText m_translationRouteNote;
    OptionalText m_translationTrouble;
    OptionalText m_recognitionTrouble;

    // The stored settings and the panel flags, loaded with the components.
    Preferences m_preferences;

    // Components.
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<Translator> m_translator;
    std::unique_ptr<TranscriptWriter> m_transcript;
    Measure m_rowMeasure = [](QStringView) { return 0.0; };
    Platform m_platform;
    DeepSeekTransport::Listener m_transport;
    // Made from the platform's key checks above, so declared after them.
    ServiceKeys m_keys;

    // What lives for one meeting, started afresh by beginMeeting().
    MeetingState m_meeting;

    // The caption flow, the model's child; made after the components it holds references to,
    // so it goes before them.
    std::unique_ptr<CaptionFlow> m_flow;
    // Ends the tick beat; set while listening.
    std::function<void()> m_stopTick;
    bool m_microphoneChecked = false;
    std::function<void()> m_afterStop;
    int m_meetingSerial = 0;
    int m_nextNoteID = 1;
    std::optional<int> m_notesMeeting;
    bool m_resumeOnRestore = false;

    // Notes, recap, research, diagnostics, chat and tabs.
    QString m_recap;
    // Meetings whose post-meeting work waits for their last translations.
    QList<std::shared_ptr<EndedMeeting>> m_endedMeetings;
    bool m_quitHandled = false;
    SessionEvents *m_session = nullptr;
    // The machine is about to sleep or shut down: the stop's record goes to disk before the
    // inhibitor lets it.
    bool m_saveBeforeSleep = false;
    OptionalText m_proofreadStatus;
    OptionalText m_researchStatus;
    OptionalText m_diagnosticsStatus;
    QList<SessionNote> m_notes;
    ResearchResult m_research;
    // Set once the service refused the web-search tool; research, quick checks and the chat then
    // go without it for the rest of the run.
    bool m_webSearchRejected = false;

    // Notes, chat, research calls and the corrections of heard names.
    void installChat();
    void refreshKeyterms();
    void startNoteExtraction(int id, const QString &text, const QString &key);
    void saveChat();
    NameFix::Result correctText(const QString &text, const SessionBackground &known,
                                const QStringList &targets) const;
    // A research or quick-check request of this meeting: the handler runs only for a reply
    // that is not cancelled and still belongs to the meeting that asked; the service's refusal
    // of the web-search tool is noted in every case.
    ResearchCall startResearchCall(const Research::Prompt &prompt, bool webSearch, const QString &key,
                                   std::function<void(const ResearchCall::Report &)> handle);
    QString notesText() const;
    std::unique_ptr<ChatSession> m_chat;
    ResearchCall m_researchCall;
    ResearchCall m_quickCall;
};

Q_DECLARE_METATYPE(ChatMessage)

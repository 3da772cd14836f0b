#pragma once

#include "fakes/FakeDeepSeekServer.h"
#include "fakes/FakeEngineInputs.h"
#include "fakes/FakeScribeServer.h"
#include "fakes/ServiceSwitch.h"
#include "fakes/TemporarySettings.h"
#include "model/AppModel.h"

#include <QDateTime>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// One meeting model for a test, on everything a test may change and must put back: a settings
// folder of its own, the service addresses on loopback fakes, the three key items of the test
// keyring emptied, the uptime and the wall clock moved by hand, fake platform services for the
// model, and the transport's learnt forms restored afterwards.
// The model itself is made by `make()`, after the test has written settings or keys.
class ModelRig final {
public:
    // What the model finds in the three key items: nothing (the rig empties them), or what an
    // earlier run of the application left there, for a model made as at a launch, in a fresh
    // process whose keychain has read no key yet (FreshProcess). Either way the rig empties
    // them when it goes.
    enum class Keyring { emptied, asLeft };
    explicit ModelRig(Keyring keyring = Keyring::emptied);
    ~ModelRig();

    ModelRig(const ModelRig &) = delete;
    ModelRig &operator=(const ModelRig &) = delete;

    TemporarySettings settings;
    QTemporaryDir records; // the model's records folder is "records" inside it
    FakeDeepSeekServer deepSeek;
    FakeScribeServer scribe;
    // The translation service of the lines speak() has the meeting hear, apart from `deepSeek`:
    // a test's fake sees only the requests the test makes happen.
    FakeDeepSeekServer captions;
    // The model's translation service: a front pointed at `deepSeek` unless the test points it
    // at a fake of its own; speak() points it at `captions` meanwhile.
    ServiceSwitch deepSeekSwitch;
    double now = 1000.0;                                         // Clock::uptime()
    QDateTime wallNow = QDateTime(QDate(2026, 5, 4), QTime(9, 30, 15)); // the wall clock
    // What the model's engine listens to: the test's capture and housekeeping tick. A test that
    // plays sound into the test sink hands the engine the real devices instead.
    FakeEngineInputs engineInput;

    QString recordsFolder() const { return records.filePath(QStringLiteral("records")); }
    // The meeting records written to the records folder the model is handed, in the order
    // their meetings began: each named after its start, without the copies and side files
    // beside them.
    QStringList recordFiles() const;
    // Where the record of the first meeting begun at `start` on the wall clock goes.
    QString recordFile(const QDateTime &start) const;
    // The body of the newest record as it was last written: the text after the record's
    // header, which ends at its first blank line. Empty while none is on disk.
    QString newestRecordBody() const;
    // The newest record's body once a save has written what `holds` looks for: saves run on the
    // writer's own thread, the timed ones after a delay, and none reports back. When the wait
    // gives up, the body as it is then, for the caller's check and its failure message.
    QString recordBodyWhen(const std::function<bool(const QString &body)> &holds) const;
    QString recordBodyWith(const QString &part) const;

    // The services the model is made with: the defaults, the records folder above, the wall
    // clock `wallNow` and the engine's inputs `engineInput`. A test replaces any of them, before
    // or after `make()`: the model is handed hooks that call the ones here at the time of the
    // call. Its timings, the engine's inputs and the endpoints (the rig's fakes unless the test
    // points them elsewhere) are copied when the model is made: a test sets them before `make()`.
    AppModel::Platform platform;

    AppModel &make(AppModel::KeyReading keys = AppModel::KeyReading::atOnce);
    AppModel &model() { return *m_model; }
    bool hasModel() const { return m_model != nullptr; }
    void destroyModel();

    // Starts listening as the user does (with the fake service's key, and a translation key,
    // when the test stored none), waiting until the engine stands by.
    bool startEngine();
    // A tenth of a second of voice: the engine opens the recognition connection for it, as
    // for the first voice. A quiet moment (`now` moves on past the gate's hangover), then the
    // housekeeping tick, which closes the connection when a reconnection is due.
    void connectEngineNow();
    void engineTick();
    // Whether the engine still streams on the service's newest connection: a short voice is
    // handed over and looked for there (if the engine had closed it, the voice opens another).
    bool engineConnected();
    // Listening (starting when the model does not listen) with the engine streaming on a
    // connection of the fake recognition service, ready for what the service sends next.
    bool listenOnConnection();

    // The model's caption flow, found as the model's child: a benchmark drives its steps one by
    // one as the engine's reports and the tick do, without the threads and timers around them.
    CaptionFlow &captionFlow();
    // The handlers the model installed in its translator: a test calls them as the translator
    // does, for caption states the services cannot be made to produce on cue (a reply that
    // arrives after its line grew, a line finished while an older one still streams).
    Translator::Handlers &translatorHandlers();
    // The context providers the model installed in its translator, copied: a test asks them as
    // the translator does when it builds a request, also once the model has gone.
    struct TranslatorContext {
        std::function<QString(const QString &sentence)> memory;
        std::function<QString()> stableMemory;
    };
    TranslatorContext translatorContext();
    // The model's translator sends its requests to `streamer` instead of the transport. For a
    // benchmark that times the model's handling of each streamed piece as an event of its own:
    // it answers by hand, with no socket and no turn of the event loop between a piece and its
    // handling, which the loopback services would put there.
    void streamTranslationsThrough(Translator::Streamer streamer);

    // One caption line as the meeting comes to hold it: the text the recognition service
    // commits, and how the translation service answers it: streamed (`chinese` as one piece),
    // failed (an error on the first request and on its resend), or held open (`chinese`
    // streamed, when given, and the answer kept open until answerHeld(); only the last line
    // may be held).
    struct Heard {
        enum class Answer { translated, failed, held };
        QString english;
        QString chinese;
        Answer answer = Answer::translated;
        // The English rendering the answer carries on its second line, for speech in a third
        // language (which is otherwise asked for in the background) or any other.
        QString alt = QString();
        // A translation that lacks a number of the source is asked for again, with a hint;
        // this answers that question and becomes the line's revision.
        std::optional<QString> recheck = std::nullopt;
        // An open sentence (no full stop) that the model merges with the next line, which
        // ends it: the answer to the merge, which becomes this line's revision; the next line
        // is marked merged.
        std::optional<QString> mergedWithNext = std::nullopt;
        // A translation that looks cut short is asked for again in full; this answers that
        // question and becomes the line's translation.
        std::optional<QString> completed = std::nullopt;
    };
    // The meeting hears these lines, one after the other, as the user's meeting would: the rig
    // listens (opening a meeting when none is), the fake recognition service commits each text
    // on the engine's connection, the model's pipeline makes it a unit, and its translator asks
    // `captions` (the switch points there meanwhile), answered as the line says. A line ends
    // before the next is committed, so each is a line of its own. Listening pauses again
    // afterwards unless it ran before. Line times are the rig's wall clock.
    // An open sentence becomes a unit only at a pause: it may be the last line of a call that
    // pauses, or one merged with the next (listening pauses and goes on for it).
    // A line that would make the model ask again in the background unless the line says how
    // that is answered (numbers missing from the answer, a translation that looks cut short,
    // speech neither English nor Chinese, an open sentence before another line) is refused,
    // as that later answer could not be waited for: false, with the reason as a warning; false
    // too when the model came to hold other lines than these.
    bool speak(const QList<Heard> &lines);
    // Streams `rest` on the held line's answer and ends it; waits until the line is finished.
    bool answerHeld(const QString &rest);
    // Opens a meeting as the user does (listening starts, with the keys `startEngine` stores
    // when the test stored none) and pauses it: the meeting stays open, recognition stopped.
    void beginMeeting();
    // One beat of the model's tick, as the beat it started when it began listening gives it:
    // the model ticks only while it listens. Fails the test's setup loudly when it does not.
    void tick();
    // The recognition service reports `text` as the partial of the sentence being spoken, on
    // the engine's connection; waits until the model shows it. Listens first when the model
    // does not.
    void setLastPartial(const QString &text);
    // The recognition service commits `unit` and the model translates it through `deepSeek`
    // (answered "好。" after whatever the test scripted before): answers the system prompt of
    // the request that sent, empty when none came. An open sentence is sent at a pause.
    // Listens first when the model does not, and pauses again afterwards. Needs a stored
    // translation key.
    QString captionPrompt(const QString &unit);

    // Ends the meeting as the user does, without proofreading (which would ask the service
    // first), and answers the text of the file named after its record and ending in `suffix`
    // that its diagnostics wrote to "诊断" in the records folder: once the status names the report, or
    // with `reviewed` once the service's review of it (asked for when there is a key) is in
    // too. Empty when none came.
    QString endedDiagnostics(const QString &suffix, bool reviewed = false);
    // The file of the newest ended meeting's diagnostics whose name ends in `suffix`.
    QString diagnosticsFile(const QString &suffix) const;
    // The events the ended meeting logged, as its diagnostics' event log keeps them: one JSON
    // object a line, its kind and fields as keys.
    QList<QJsonObject> endedEvents(bool reviewed = false);
    // The last event of `kind` among `events`.
    static std::optional<QJsonObject> lastEvent(const QList<QJsonObject> &events, const QString &kind);
    static qsizetype countEvents(const QList<QJsonObject> &events, const QString &kind);

    // The rig's translation service answers the questions the meeting asks besides its
    // captions: the recap request with `recap`, a note's extraction with the answer given for
    // a text the note holds, anything else as the service answers by default.
    void answerBackground(const QString &recap, const QList<std::pair<QString, QString>> &extractions = {});

    // The model's key hooks become the application's network checks, sent to the endpoints
    // `platform` holds when a check starts.
    void useRealKeyChecks();

    // Writes or removes (empty value) a keyring item, failing the test's setup loudly; reads
    // one straight from the keyring.
    static void storeKey(const QString &account, const QString &value);
    static std::optional<QString> storedKey(const QString &account);

    // Brings the meeting's statistics up to `wanted`, as the service calls would: the samples
    // it has beyond the model's as the translator reports each latency, then the requests,
    // tokens and failovers missing as the transport reports them. A sample's recognition time
    // is measured, as in a meeting, from a voice the engine heard stop: the rig's capture plays
    // one, listening meanwhile when the model was not (and pausing again after), and moves the
    // uptime on by the sample's times. Number re-checks and
    // sentence merges come from the caption flow; a test drives them there.
    void reportStats(const SessionStats &wanted);

    // The figures of a short meeting for the statistics views: `latencies` sentences from 1.9 s
    // up in 0.1 s steps, 48,000 prompt tokens (30,000 of them cached) and 5,200 completion tokens.
    static SessionStats sampleStats(int latencies);

private:
    // The model's translator, found as the model's child: what the model installed in it is
    // what the rig hands a test.
    Translator &translator();
    // The rig's tick beat, in place of the platform's timer: it never fires by itself, so the
    // model ticks only when the test calls `tick()`.
    static std::function<void()> beatByHand(QObject &owner, double interval, std::function<void()> tick);
    // A tenth of a second of sound at `level` to the engine, once it captures.
    void speakToEngine(float level);
    // The tick of the beat the model runs now; empty while it does not listen.
    std::function<void()> m_tick;
    // Why the model would ask about one of `lines` again in the background; empty when it
    // would not.
    static QString backgroundQuestion(const QList<Heard> &lines, qsizetype i, bool pausing);
    // Whether the text leaves its sentence open for more.
    static bool leavesOpen(const QString &english);
    // Pauses listening as the user does, waiting for the engine's report.
    bool pause();
    // The caption service's answers to the questions the model asks about `line`, in order;
    // `opened` is the open sentence merged with it.
    static QList<FakeDeepSeekServer::Script> answersTo(const Heard &line, const Heard *opened);
    // Commits one line's text and waits until the model shows it as the line says, and the
    // open sentence before it merged with it.
    bool hear(const Heard &line, const Heard *opened);
    // Whether the model shows line `id` as `line` says (merged with the next, `mergedWith`),
    // with a warning when it does not.
    bool shownAs(const Heard &line, int id, const std::optional<QString> &mergedWith = std::nullopt) const;
    // Runs the event loop until `done` holds after a change of the model's lines, or until
    // the deadline passes; answers whether it held.
    bool waitForLines(const std::function<bool()> &done);
    int m_probes = 0; // the voices engineConnected() has sent
    std::optional<int> m_heldLine; // the line whose answer speak() left open

    struct Saved;
    std::unique_ptr<Saved> m_saved;
    std::unique_ptr<AppModel> m_model;
};

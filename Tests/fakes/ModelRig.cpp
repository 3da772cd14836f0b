#include "fakes/ModelRig.h"

#include "common/Clock.h"
#include "common/SerialQueue.h"
#include "fakes/TestKeyring.h"
#include "accounts/KeyCheck.h"
#include "intelligence/BackgroundLogic.h"
#include "intelligence/NumberCheck.h"
#include "intelligence/Recap.h"
#include "intelligence/Overlap.h"
#include "speech/Segmenter.h"
#include "speech/SpeechLanguage.h"
#include "translation/DeepSeekTransport.h"
#include "platform/Keychain.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QEventLoop>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

// Every static the model or a test may replace, as it was before the rig.
struct ModelRig::Saved {
    QSet<QString> noUsageOption = DeepSeekTransport::noUsageOption;
    QSet<QString> compatModels = DeepSeekTransport::compatModels;
};

ModelRig::ModelRig(Keyring keyring) : m_saved(std::make_unique<Saved>())
{
    if (!deepSeek.listen() || !scribe.listen() || !captions.listen() || !deepSeekSwitch.listen())
        qFatal("cannot listen on loopback");
    deepSeekSwitch.pointAt(deepSeek.baseUrl());
    captions.keepRequests = false; // a test may have a meeting hear many lines
    platform.endpoints.deepSeek = deepSeekSwitch.baseUrl();
    platform.endpoints.scribe = scribe.address();
    platform.endpoints.elevenLabs = QUrl(QStringLiteral("http://127.0.0.1:9")); // no fake: tests set one
    Clock::source = [this] { return now; };
    platform.wallClock = [this] { return wallNow; };
    platform.recordsFolder = [this] { return recordsFolder(); };
    platform.engineInputs = engineInput.inputs();
    // The model's tick runs when the test calls tick(): on its own timer it could start
    // background work (a tab match, a recap, research) in the middle of what the test
    // arranges, its requests going to whichever service speak() points the model at then. A
    // test of the model's own pace hands in the product's beat.
    platform.tickBeat = beatByHand;
    if (keyring == Keyring::asLeft)
        return;
    for (const QString &account : {Keychain::deepSeekAccount, Keychain::elevenLabsAccount,
                                   Keychain::elevenLabsListAccount})
        storeKey(account, QString());
}

ModelRig::~ModelRig()
{
    destroyModel();
    for (const QString &account : {Keychain::deepSeekAccount, Keychain::elevenLabsAccount,
                                   Keychain::elevenLabsListAccount})
        Keychain::set(QString(), account);
    const Saved &s = *m_saved;
    DeepSeekTransport::noUsageOption = s.noUsageOption;
    DeepSeekTransport::compatModels = s.compatModels;
    Clock::source = &Clock::systemUptime;
}

AppModel &ModelRig::make(AppModel::KeyReading keys)
{
    destroyModel();
    AppModel::Platform calls;
    calls.fetchPage = [this](const QUrl &url, auto done) { platform.fetchPage(url, std::move(done)); };
    calls.requestMicrophone = [this](auto done) { platform.requestMicrophone(std::move(done)); };
    calls.setKeepAwake = [this](bool on) { platform.setKeepAwake(on); };
    calls.checkKey = [this](KeyProvider provider, const QString &key, auto done) {
        platform.checkKey(provider, key, std::move(done));
    };
    calls.fetchBalance = [this](KeyProvider provider, const QString &key, auto done) {
        platform.fetchBalance(provider, key, std::move(done));
    };
    calls.currentBrowserPage = [this](auto done) { platform.currentBrowserPage(std::move(done)); };
    calls.browserTabs = [this](auto done) { platform.browserTabs(std::move(done)); };
    calls.isDictionaryWord = [this](const QString &word) { return platform.isDictionaryWord(word); };
    calls.revealFile = [this](const QString &path) { platform.revealFile(path); };
    calls.measurer = [this](double fontSize) { return platform.measurer(fontSize); };
    calls.showSettings = [this] { platform.showSettings(); };
    calls.openFolder = [this](const QString &folder) { platform.openFolder(folder); };
    calls.recordsFolder = [this] { return platform.recordsFolder(); };
    calls.wallClock = [this] { return platform.wallClock(); };
    calls.tickBeat = [this](QObject &owner, double interval, std::function<void()> tick) {
        m_tick = tick;
        const std::function<void()> stop = platform.tickBeat(owner, interval, std::move(tick));
        return std::function<void()>([this, stop] {
            m_tick = nullptr;
            stop();
        });
    };
    calls.timings = platform.timings;
    calls.engineInputs = platform.engineInputs;
    calls.endpoints = platform.endpoints;
    m_model = std::make_unique<AppModel>(std::move(calls), keys);
    return *m_model;
}

QStringList ModelRig::recordFiles() const
{
    // "2026-05-04 09.30.15.txt", then " (2)" and up for later meetings begun in that second.
    static const QRegularExpression name(
        QStringLiteral(R"(^(\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d)(?: \((\d+)\))?\.txt$)"));
    const QDir folder(platform.recordsFolder());
    QList<std::pair<QString, int>> found;
    for (const QString &file : folder.entryList(QDir::Files)) {
        const QRegularExpressionMatch match = name.match(file);
        if (match.hasMatch())
            found.append({match.captured(1), match.captured(2).isEmpty() ? 1 : match.captured(2).toInt()});
    }
    std::sort(found.begin(), found.end());
    QStringList paths;
    for (const auto &[start, n] : std::as_const(found))
        paths.append(folder.filePath(n == 1 ? start + QStringLiteral(".txt")
                                            : QStringLiteral("%1 (%2).txt").arg(start).arg(n)));
    return paths;
}

QString ModelRig::newestRecordBody() const
{
    const QStringList files = recordFiles();
    if (files.isEmpty())
        return {};
    QFile file(files.last());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype headerEnd = text.indexOf(QStringLiteral("\n\n"));
    return headerEnd < 0 ? QString() : text.mid(headerEnd + 2);
}

QString ModelRig::recordBodyWhen(const std::function<bool(const QString &body)> &holds) const
{
    QString body;
    // Whether the save came is for the caller's check of the body to tell.
    static_cast<void>(QTest::qWaitFor([&] {
        body = newestRecordBody();
        return holds(body);
    }, 20000));
    return body;
}

QString ModelRig::recordBodyWith(const QString &part) const
{
    return recordBodyWhen([&part](const QString &body) { return body.contains(part); });
}

QString ModelRig::recordFile(const QDateTime &start) const
{
    const QString name = start.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")) + QStringLiteral(".txt");
    return QDir(platform.recordsFolder()).filePath(name);
}

void ModelRig::destroyModel()
{
    m_model.reset();
    m_tick = nullptr;
}

bool ModelRig::startEngine()
{
    if (!Keychain::get(Keychain::elevenLabsAccount))
        storeKey(Keychain::elevenLabsAccount, QString::fromUtf8(scribe.expectedKey));
    if (!Keychain::get(Keychain::deepSeekAccount))
        storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-rig"));
    m_model->startOrResume();
    return QTest::qWaitFor([this] { return m_model->phase() == Engine::Phase::standby; }, 10000);
}

void ModelRig::connectEngineNow()
{
    speakToEngine(0.3f);
}

void ModelRig::engineTick()
{
    // 1.6 s of quiet: the gate closes after its 1.5 s hangover.
    for (int i = 0; i < 16; ++i) {
        now += 0.1;
        engineInput.deliver(QList<float>(1600, 0.0f));
    }
    engineInput.tick();
}

bool ModelRig::engineConnected()
{
    const qsizetype newest = scribe.connections().size() - 1;
    if (newest < 0)
        return false;
    // A voice of a level of its own, told apart from earlier audio (also one on its way still).
    const float level = 0.2f + 0.003f * float(m_probes++ % 30);
    speakToEngine(level);
    const auto heard = [&] {
        const QByteArray audio = scribe.connections().at(newest).audio();
        const auto mark = quint16(qint16(level * 32767.0f));
        for (qsizetype i = 0; i + 1 < audio.size(); i += 2)
            if ((quint16(uchar(audio[i])) | quint16(uchar(audio[i + 1])) << 8) == mark)
                return true;
        return false;
    };
    const auto elsewhere = [&] {
        return scribe.connections().at(newest).closedByClient || scribe.connections().size() > newest + 1;
    };
    return QTest::qWaitFor([&] { return heard() || elsewhere(); }, 20000) && heard();
}

void ModelRig::speakToEngine(float level)
{
    // A start just asked for may still be on its way to the engine's queue.
    if (QTest::qWaitFor([this] { return engineInput.capturing(); }, 5000))
        engineInput.deliver(QList<float>(1600, level));
}

CaptionFlow &ModelRig::captionFlow()
{
    auto *flow = m_model->findChild<CaptionFlow *>(QString(), Qt::FindDirectChildrenOnly);
    if (!flow)
        qFatal("the model has no caption flow");
    return *flow;
}

Translator::Handlers &ModelRig::translatorHandlers()
{
    return translator().handlers;
}

ModelRig::TranslatorContext ModelRig::translatorContext()
{
    return {translator().memory, translator().stableMemory};
}

void ModelRig::streamTranslationsThrough(Translator::Streamer streamer)
{
    translator().streamer = std::move(streamer);
}

Translator &ModelRig::translator()
{
    auto *translator = m_model->findChild<Translator *>(QString(), Qt::FindDirectChildrenOnly);
    if (!translator)
        qFatal("the model has no translator");
    return *translator;
}

bool ModelRig::speak(const QList<Heard> &lines)
{
    const bool wasListening = m_model->running();
    if (!m_model->captionFlow().lines().isEmpty() && m_model->captionFlow().lines().constLast().finished
        && !m_model->captionFlow().lines().constLast().failed && leavesOpen(m_model->captionFlow().lines().constLast().english)) {
        qWarning("the rig cannot speak after an open sentence: the next line would be merged with it");
        return false;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const QString why = backgroundQuestion(lines, i, !wasListening); !why.isEmpty()) {
            qWarning("the rig cannot speak line %d (%s): %s", int(i), qPrintable(lines.at(i).english),
                     qPrintable(why));
            return false;
        }
    }
    // The lines' translations come from the rig's caption service, whatever service the test
    // points the model at, so a test's own fake sees only what the test asks for.
    const QUrl testAddress = deepSeekSwitch.target();
    deepSeekSwitch.pointAt(captions.baseUrl());
    const auto restore = qScopeGuard([&] {
        deepSeekSwitch.pointAt(testAddress);
        captions.answerFor = nullptr;
    });
    const Heard *opened = nullptr; // an open sentence waiting for the line it is merged with
    for (const Heard &line : lines) {
        // Listening goes on after the pause that cut an open sentence into a unit.
        if ((&line == &lines.constFirst() || !m_model->running()) && !listenOnConnection()) {
            qWarning("the engine did not stream to the recognition service");
            return false;
        }
        // The same words again within a few seconds would be taken for an echo of the room.
        if (!m_model->captionFlow().lines().isEmpty() && Overlap::isEcho(line.english, m_model->captionFlow().lines().constLast().english))
            now += 8.5;
        if (!hear(line, opened))
            return false;
        opened = line.mergedWithNext ? &line : nullptr;
    }
    if (wasListening || !m_model->running())
        return true;
    return pause();
}

bool ModelRig::pause()
{
    m_model->toggle();
    return QTest::qWaitFor([this] { return !m_model->running(); }, 15000);
}

bool ModelRig::leavesOpen(const QString &english)
{
    const QStringList words = Segmenter::words(english);
    return words.isEmpty() || !Segmenter::endsSentence(words.last()) || Segmenter::isOpenEnding(english);
}

QString ModelRig::backgroundQuestion(const QList<Heard> &lines, qsizetype i, bool pausing)
{
    const Heard &line = lines.at(i);
    const bool last = i + 1 == lines.size();
    const bool translated = line.answer == Heard::Answer::translated;
    if (line.answer == Heard::Answer::held && !last)
        return QStringLiteral("only the last line may be held open");
    if (line.mergedWithNext) {
        if (!translated || line.recheck || last || !leavesOpen(line.english))
            return QStringLiteral("only a translated open sentence before another line is merged with it");
        const Heard &next = lines.at(i + 1);
        if (next.answer != Heard::Answer::translated || next.recheck || next.mergedWithNext
            || leavesOpen(next.english))
            return QStringLiteral("an open sentence is merged with a translated line that ends it");
    } else if (leavesOpen(line.english) && !last) {
        return QStringLiteral("an open sentence goes on in the next line, or is merged with it");
    } else if (leavesOpen(line.english) && !pausing) {
        return QStringLiteral("an open sentence becomes a unit only at a pause, and the meeting listened before");
    }
    const SpeechLanguage language(line.english);
    if (language == SpeechLanguage::other && line.alt.isEmpty())
        return QStringLiteral("speech in a third language is rendered in English as well");
    if (!line.alt.isEmpty() && !translated)
        return QStringLiteral("only a translation carries an English rendering");
    if (!translated)
        return line.recheck ? QStringLiteral("only a translated line is checked again") : QString();
    const QStringList missing = NumberCheck::missing(line.english, line.chinese);
    if (line.recheck && missing.isEmpty())
        return QStringLiteral("a translation with every number is not checked again");
    if (line.recheck && !NumberCheck::missing(line.english, *line.recheck).isEmpty())
        return QStringLiteral("the re-check's answer lacks numbers too");
    if (!line.recheck && !missing.isEmpty())
        return QStringLiteral("the translation lacks the numbers ") + missing.join(QStringLiteral(", "));
    const bool cutShort = language == SpeechLanguage::english && Overlap::looksTruncated(line.english, line.chinese);
    if (line.completed && (!cutShort || line.recheck || line.mergedWithNext || leavesOpen(line.english)))
        return QStringLiteral("only a closed sentence whose translation looks cut short is asked again in full");
    if (cutShort && !line.completed)
        return QStringLiteral("the translation looks cut short");
    return QString();
}

QList<FakeDeepSeekServer::Script> ModelRig::answersTo(const Heard &line, const Heard *opened)
{
    switch (line.answer) {
    case Heard::Answer::translated:
        break;
    case Heard::Answer::failed:
        // The first request and its resend.
        return {FakeDeepSeekServer::error(500), FakeDeepSeekServer::error(500)};
    case Heard::Answer::held: {
        FakeDeepSeekServer::Script script;
        if (!line.chinese.isEmpty())
            script.delta(line.chinese);
        script.hold().done();
        return {script};
    }
    }
    const QString answer = line.alt.isEmpty() ? line.chinese : line.chinese + QStringLiteral("\nEN: ") + line.alt;
    QList<FakeDeepSeekServer::Script> answers{FakeDeepSeekServer::stream({answer})};
    // What the model asks once the line is translated: the number re-check, or the merge of
    // the open sentence before with this line.
    if (line.completed)
        answers.append(FakeDeepSeekServer::stream({*line.completed}));
    if (line.recheck)
        answers.append(FakeDeepSeekServer::stream({*line.recheck}));
    if (opened)
        answers.append(FakeDeepSeekServer::stream({*opened->mergedWithNext}));
    return answers;
}

bool ModelRig::answerHeld(const QString &rest)
{
    if (!m_heldLine || captions.held() == 0)
        return false;
    const int id = *std::exchange(m_heldLine, std::nullopt);
    FakeDeepSeekServer::Script more;
    if (!rest.isEmpty())
        more.delta(rest);
    captions.release(more);
    return waitForLines([&] { return m_model->captionFlow().lines().value(id).finished; });
}

bool ModelRig::listenOnConnection()
{
    if (!m_model->running() && !startEngine())
        return false;
    // The engine connects at the first voice after it starts; a connection of an earlier
    // listening run is closed by now, and its probe opens the next one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const qsizetype known = scribe.connections().size();
        if (known > 0 && engineConnected())
            return true;
        if (scribe.connections().size() == known)
            connectEngineNow();
        if (!QTest::qWaitFor([&] { return scribe.connections().size() > known; }, 10000))
            return false;
    }
    return false;
}

bool ModelRig::hear(const Heard &line, const Heard *opened)
{
    const qsizetype id = m_model->captionFlow().lines().size();
    const qsizetype asked = captions.requestCount();
    const bool held = line.answer == Heard::Answer::held;
    // The line's answers in the order the model asks for them; the last one again for any more.
    auto answers = std::make_shared<QList<FakeDeepSeekServer::Script>>(answersTo(line, opened));
    captions.answerFor = [answers](const FakeDeepSeekServer::Request &) {
        return answers->size() > 1 ? answers->takeFirst() : answers->constFirst();
    };
    QSignalSpy reported(&m_model->captionFlow(), &CaptionFlow::partialChanged);
    scribe.send(FakeScribeServer::committed(line.english));
    // An open sentence becomes a unit at the pause, which hands on what the pipeline holds.
    // The engine reports a commit as an empty partial and then the text, both queued for the
    // main thread: once the first is in, the pause's report comes after the text.
    if (leavesOpen(line.english) && !(reported.wait(15000) && pause()))
        return false;
    const auto shown = [&] {
        const QList<CaptionLine> &lines = m_model->captionFlow().lines();
        if (lines.size() <= id)
            return false;
        const CaptionLine &got = lines.at(id);
        if (held)
            return captions.requestCount() > asked && got.chinese == line.chinese;
        return got.finished && (!line.recheck || got.revised) && (!opened || got.merged)
               && (!line.completed || got.chinese == *line.completed);
    };
    waitForLines(shown);
    if (!shownAs(line, int(id)))
        return false;
    if (opened && !shownAs(*opened, int(id) - 1, line.english))
        return false;
    if (held)
        m_heldLine = int(id);
    return true;
}

bool ModelRig::shownAs(const Heard &line, int id, const std::optional<QString> &mergedWith) const
{
    const QList<CaptionLine> &lines = m_model->captionFlow().lines();
    const CaptionLine got = lines.value(id);
    const bool held = line.answer == Heard::Answer::held;
    std::optional<CaptionLine::Revision> revision;
    if (line.recheck)
        revision = CaptionLine::Revision{line.english, *line.recheck, QString()};
    if (mergedWith)
        revision = CaptionLine::Revision{Segmenter::join(QStringList{line.english, *mergedWith}),
                                         *line.mergedWithNext, QString()};
    const bool merged = id + 1 < lines.size() && lines.at(id + 1).merged;
    const QString chinese = line.completed.value_or(line.chinese);
    if (id < lines.size() && got.english == line.english && got.chinese == chinese && got.alt == line.alt
        && got.finished == !held && got.failed == (line.answer == Heard::Answer::failed)
        && got.revised == revision && merged == mergedWith.has_value())
        return true;
    qWarning("the model holds %d lines; line %d is \"%s\" / \"%s\"%s%s%s, not \"%s\" / \"%s\"",
             int(lines.size()), id, qPrintable(got.english), qPrintable(got.chinese),
             got.finished ? " finished" : "", got.failed ? " failed" : "",
             got.revised ? qPrintable(QStringLiteral(" revised as \"%1\" / \"%2\"").arg(got.revised->source, got.revised->translation)) : "",
             qPrintable(line.english), qPrintable(chinese));
    return false;
}

bool ModelRig::waitForLines(const std::function<bool()> &done)
{
    if (done())
        return true;
    // Woken by each change rather than polled: a test may have a meeting hear many lines.
    // Checked once the change's handler has returned, so the line is as the handler left it.
    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    QObject::connect(&m_model->captionFlow(), &CaptionFlow::linesChanged, &loop, check, Qt::QueuedConnection);
    QObject::connect(&captions, &FakeDeepSeekServer::requestReceived, &loop, check, Qt::QueuedConnection);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

void ModelRig::beginMeeting()
{
    // The user starts listening, which opens a meeting when none is open, and pauses at once;
    // the rig's capture has heard nothing by then.
    if (!startEngine())
        qFatal("the model did not start listening");
    m_model->toggle();
    if (!QTest::qWaitFor([this] { return !m_model->running(); }, 15000))
        qFatal("the model did not pause");
}

void ModelRig::tick()
{
    if (!m_tick)
        qFatal("the model ticks only while it listens");
    // A copy: the tick may end the beat it came from.
    const std::function<void()> tick = m_tick;
    tick();
}

std::function<void()> ModelRig::beatByHand(QObject &, double, std::function<void()>)
{
    return [] {};
}

void ModelRig::setLastPartial(const QString &text)
{
    if (!listenOnConnection())
        qFatal("the engine did not stream to the recognition service");
    scribe.send(FakeScribeServer::partial(text));
    if (!QTest::qWaitFor([&] { return m_model->captionFlow().partial() == text; }, 15000))
        qWarning("the model shows \"%s\" as the partial, not \"%s\"", qPrintable(m_model->captionFlow().partial()),
                 qPrintable(text));
}

QString ModelRig::endedDiagnostics(const QString &suffix, bool reviewed)
{
    AppModel &model = *m_model;
    model.preferences().setProofreadAfterMeeting(false);
    QSignalSpy statusChanged(&model, &AppModel::diagnosticsStatusChanged);
    model.endMeeting();
    // The files are on disk once the status names the report; the review, when asked for,
    // ends the status's "…".
    const auto done = [&] {
        const QString status = model.diagnosticsStatus().value_or(QString());
        return !statusChanged.isEmpty() && status.startsWith(QStringLiteral("已生成诊断报告"))
               && (!reviewed || !status.endsWith(u'…'));
    };
    if (!QTest::qWaitFor(done, 30000))
        return {};
    return diagnosticsFile(suffix);
}

QString ModelRig::diagnosticsFile(const QString &suffix) const
{
    // The meeting that ended is the newest; the files of earlier meetings of the day lie beside
    // its own, each named after its record.
    const QDir folder(QDir(recordsFolder()).filePath(QStringLiteral("诊断")));
    const QStringList records = recordFiles();
    if (records.isEmpty())
        return {};
    const QString ended = QFileInfo(records.constLast()).completeBaseName();
    const QStringList files = folder.entryList({ended + u'*' + suffix}, QDir::Files);
    if (files.size() != 1)
        return {};
    QFile file(folder.filePath(files.first()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QList<QJsonObject> ModelRig::endedEvents(bool reviewed)
{
    QList<QJsonObject> events;
    const QString log = endedDiagnostics(QStringLiteral(" 事件.jsonl"), reviewed);
    for (const QString &line : log.split(u'\n', Qt::SkipEmptyParts))
        events.append(QJsonDocument::fromJson(line.toUtf8()).object());
    return events;
}

std::optional<QJsonObject> ModelRig::lastEvent(const QList<QJsonObject> &events, const QString &kind)
{
    for (qsizetype i = events.size() - 1; i >= 0; --i)
        if (events.at(i).value(QStringLiteral("kind")).toString() == kind)
            return events.at(i);
    return std::nullopt;
}

qsizetype ModelRig::countEvents(const QList<QJsonObject> &events, const QString &kind)
{
    return std::count_if(events.cbegin(), events.cend(), [&kind](const QJsonObject &event) {
        return event.value(QStringLiteral("kind")).toString() == kind;
    });
}

void ModelRig::answerBackground(const QString &recap, const QList<std::pair<QString, QString>> &extractions)
{
    const QString recapSystem = Recap::prompt(QString(), QString()).system;
    const QString recapAnswer =
        QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("recap"), recap}}).toJson(QJsonDocument::Compact));
    deepSeek.answerFor = [=](const FakeDeepSeekServer::Request &request) -> std::optional<FakeDeepSeekServer::Script> {
        const QStringList contents = request.contents();
        if (contents.value(0) == recapSystem)
            return FakeDeepSeekServer::stream({recapAnswer});
        if (contents.value(0) == BackgroundLogic::extractionPrompt()) {
            for (const auto &[text, answer] : extractions) {
                if (contents.constLast().contains(text))
                    return FakeDeepSeekServer::stream({answer});
            }
        }
        return std::nullopt;
    };
}

void ModelRig::useRealKeyChecks()
{
    platform.checkKey = [this](KeyProvider provider, const QString &key, std::function<void(const KeyStatus &)> done) {
        KeyCheck::check(platform.endpoints, provider, key, [done](const KeyStatus &status) { done(status); });
    };
    platform.fetchBalance = [this](KeyProvider provider, const QString &key,
                                   std::function<void(const std::optional<BalanceInfo> &)> done) {
        KeyCheck::balance(platform.endpoints, provider, key,
                          [done](const std::optional<BalanceInfo> &info) { done(info); });
    };
}

void ModelRig::storeKey(const QString &account, const QString &value)
{
    if (Keychain::set(value, account))
        return;
    // Model tests need a keyring that takes writes. A test program before this one (the key
    // store's own tests lock the collection on purpose) may have left it locked; a locked
    // collection refuses, since the test session has no prompter. Unlock it and say so.
    qWarning("the test keyring refused a write; unlocking it and writing again");
    if (!TestKeyring::unlock() || !Keychain::set(value, account))
        qFatal("the test keyring refused a write");
}

std::optional<QString> ModelRig::storedKey(const QString &account)
{
    // The keyring itself, past the keychain's cache.
    const SecretStore::Reading reading = SecretStore::read(Keychain::service(), account);
    if (reading.status != SecretStore::Reading::Status::found)
        return std::nullopt;
    return QString::fromUtf8(reading.data);
}

QString ModelRig::captionPrompt(const QString &unit)
{
    const bool wasListening = m_model->running();
    const qsizetype before = deepSeek.requests().size();
    deepSeek.enqueue(FakeDeepSeekServer::stream({QStringLiteral("好。")}));
    if (!listenOnConnection()) {
        qWarning("the engine did not stream to the recognition service");
        return QString();
    }
    QSignalSpy reported(&m_model->captionFlow(), &CaptionFlow::partialChanged);
    scribe.send(FakeScribeServer::committed(unit));
    // An open sentence becomes a unit at the pause (see hear()).
    if (leavesOpen(unit) && !(reported.wait(15000) && pause()))
        return QString();
    if (!QTest::qWaitFor([&] { return deepSeek.requests().size() > before; }, 15000))
        return QString();
    const QString system = deepSeek.requests().at(before).contents().value(0);
    // The answer is shown before listening pauses, so that the pause has nothing left to send.
    const qsizetype id = m_model->captionFlow().lines().size() - 1;
    waitForLines([&] { return id >= 0 && m_model->captionFlow().lines().at(id).finished; });
    if (!wasListening && m_model->running())
        pause();
    return system;
}

void ModelRig::reportStats(const SessionStats &wanted)
{
    AppModel &model = *m_model;
    const int known = model.stats().sampleCount;
    // A recognition time is measured from the last stop of voice the engine heard: the rig's
    // capture plays one, so the engine must be listening.
    const bool wasListening = model.running();
    bool listening = wasListening;
    for (const SessionStats::Sample &sample : wanted.samples) {
        if (sample.id <= known)
            continue;
        const double total = sample.segmentation + sample.translate;
        if (sample.recognition) {
            if (!listening && !startEngine())
                qFatal("the rig's model does not listen");
            listening = true;
            // A tenth of a second of voice ending at `stop`, then a quiet that tells the engine
            // the speaker stopped (the first quiet piece comes 0.22 s after, past 0.25 s the
            // voice counts as stopped); the translation reports its latency when the recognition
            // time has passed since the stop.
            const double stop = now + VoiceTimeline().lookback + total + 1.0;
            now = stop;
            if (!engineInput.deliver(QList<float>(1600, 0.3f)))
                qFatal("the rig's capture does not run");
            now = stop + 0.3;
            engineInput.deliver(QList<float>(1600, 0.0f));
            now = stop + *sample.recognition + total;
        } else {
            // Long after any voice: the engine knows of no stop to measure from.
            now += VoiceTimeline().lookback + total + 1.0;
        }
        // No line of the meeting: the figure goes to the statistics only.
        translatorHandlers().latency(-1, total, sample.translate);
    }
    if (listening && !wasListening)
        pause();
    const DeepSeekTransport::Listener &listener = model.transportListener();
    for (int i = model.stats().requests; i < wanted.requests; ++i)
        listener.request();
    for (int i = model.stats().failovers; i < wanted.failovers; ++i)
        listener.failover();
    const SessionStats &had = model.stats();
    listener.usage(wanted.promptTokens - had.promptTokens, wanted.completionTokens - had.completionTokens,
                   wanted.cachedTokens - had.cachedTokens);
}

SessionStats ModelRig::sampleStats(int latencies)
{
    SessionStats stats;
    for (int i = 0; i < latencies; ++i)
        stats.addLatency(1.9 + i * 0.1, 0.8, 0.35);
    stats.promptTokens = 48000;
    stats.cachedTokens = 30000;
    stats.completionTokens = 5200;
    return stats;
}

/*
 * Fakes a streaming chat-completion endpoint on top of FakeHttpServer. Each request is parsed as
 * JSON, counted, optionally kept, signalled, and then answered. answer picks a Script in a fixed
 * order: validation errors first, then answerFor, then queued scripts in order, then a default
 * "ok" stream. It then aborts the socket, sends an error body, or writes a chunked event-stream
 * head and runs the Script's steps. runSteps resumes after pauses through timers. A hold step
 * parks the socket in m_held, fed by a keep-alive timer, until release resumes it.
 */
#include "fakes/FakeDeepSeekServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

namespace {

QByteArray errorJson(int status)
{
    const QJsonObject error{
        {QStringLiteral("message"), QStringLiteral("fake error %1").arg(status)},
        {QStringLiteral("type"), QStringLiteral("invalid_request_error")},
        {QStringLiteral("code"), QStringLiteral("fake_%1").arg(status)},
    };
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
}

QByteArray chunk(const QByteArray &bytes)
{
    // HTTP/1.1 chunk framing with the size in hex: 17 bytes become "11\r\n" + bytes + "\r\n". An
    // empty input yields "0\r\n\r\n", the final chunk, which ends the body.
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

} // namespace

// Each builder appends one step and returns the script, so calls chain in the order the steps will
// run.
FakeDeepSeekServer::Script &FakeDeepSeekServer::Script::send(const QByteArray &bytes)
{
    steps.append({Step::Kind::send, bytes, 0});
    return *this;
}

FakeDeepSeekServer::Script &FakeDeepSeekServer::Script::pause(int ms)
{
    steps.append({Step::Kind::pause, {}, ms});
    return *this;
}

FakeDeepSeekServer::Script &FakeDeepSeekServer::Script::drop()
{
    steps.append({Step::Kind::drop, {}, 0});
    return *this;
}

FakeDeepSeekServer::Script &FakeDeepSeekServer::Script::hold()
{
    steps.append({Step::Kind::hold, {}, 0});
    return *this;
}

FakeDeepSeekServer::Script &FakeDeepSeekServer::Script::delta(const QString &text)
{
    return send(deltaEvent(text));
}

FakeDeepSeekServer::Script &FakeDeepSeekServer::Script::done()
{
    return send(doneEvent());
}

FakeDeepSeekServer::Script &FakeDeepSeekServer::Script::keepAlive()
{
    // A line starting with ":" is an event-stream comment, which carries no data for the client.
    return send(": keep-alive\n\n");
}

QStringList FakeDeepSeekServer::Request::roles() const
{
    QStringList list;
    // A missing or non-array "messages" gives an empty list. A message without a role adds an
    // empty string, so the list keeps one entry per message.
    for (const QJsonValue &message : json.value(QStringLiteral("messages")).toArray())
        list << message.toObject().value(QStringLiteral("role")).toString();
    return list;
}

QStringList FakeDeepSeekServer::Request::contents() const
{
    QStringList list;
    for (const QJsonValue &message : json.value(QStringLiteral("messages")).toArray())
        list << message.toObject().value(QStringLiteral("content")).toString();
    return list;
}

FakeDeepSeekServer::FakeDeepSeekServer(QObject *parent)
    : QObject(parent),
      m_http([this](QTcpSocket *socket, const FakeHttpServer::Request &request) { receive(socket, request); })
{
}

FakeDeepSeekServer::~FakeDeepSeekServer() = default;

bool FakeDeepSeekServer::listen()
{
    return m_http.listen();
}

QUrl FakeDeepSeekServer::baseUrl() const
{
    return m_http.baseUrl();
}

void FakeDeepSeekServer::enqueue(const Script &script)
{
    m_scripts.enqueue(script);
}

QByteArray FakeDeepSeekServer::deltaEvent(const QString &text)
{
    const QJsonObject delta{{QStringLiteral("content"), text}};
    const QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}};
    const QJsonObject event{{QStringLiteral("id"), QStringLiteral("fake")},
                            {QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
                            {QStringLiteral("choices"), QJsonArray{choice}}};
    // One event-stream event: "data: ", the compact JSON, then a blank line ending the event.
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray FakeDeepSeekServer::usageEvent(int prompt, int completion, std::optional<int> cacheHit,
                                          std::optional<int> detailsCached)
{
    QJsonObject usage{{QStringLiteral("prompt_tokens"), prompt},
                      {QStringLiteral("completion_tokens"), completion},
                      {QStringLiteral("total_tokens"), prompt + completion}};
    if (cacheHit)
        usage.insert(QStringLiteral("prompt_cache_hit_tokens"), *cacheHit);
    if (detailsCached)
        usage.insert(QStringLiteral("prompt_tokens_details"),
                     QJsonObject{{QStringLiteral("cached_tokens"), *detailsCached}});
    const QJsonObject event{{QStringLiteral("choices"), QJsonArray{}},
                            {QStringLiteral("usage"), usage}};
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray FakeDeepSeekServer::deltaWithUsageEvent(const QString &text, int prompt, int completion,
                                                   int cacheHit)
{
    // Unlike usageEvent, this carries no total_tokens and always includes the cache-hit count.
    const QJsonObject usage{{QStringLiteral("prompt_tokens"), prompt},
                            {QStringLiteral("completion_tokens"), completion},
                            {QStringLiteral("prompt_cache_hit_tokens"), cacheHit}};
    const QJsonObject choice{{QStringLiteral("index"), 0},
                             {QStringLiteral("delta"), QJsonObject{{QStringLiteral("content"), text}}}};
    const QJsonObject event{{QStringLiteral("choices"), QJsonArray{choice}},
                            {QStringLiteral("usage"), usage}};
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray FakeDeepSeekServer::doneEvent()
{
    return "data: [DONE]\n\n";
}

// stream({"a","b"}) gives two delta sends and then the [DONE] event, unless withDone is false.
FakeDeepSeekServer::Script FakeDeepSeekServer::stream(const QStringList &pieces, bool withDone)
{
    Script script;
    for (const QString &piece : pieces)
        script.delta(piece);
    if (withDone)
        script.done();
    return script;
}

// The script has only a non-200 status and no steps; answer sends errorJson(status) unless
// errorBody is set.
FakeDeepSeekServer::Script FakeDeepSeekServer::error(int status)
{
    Script script;
    script.status = status;
    return script;
}

FakeDeepSeekServer::Script FakeDeepSeekServer::hungUp()
{
    Script script;
    script.hangUp = true;
    return script;
}

void FakeDeepSeekServer::receive(QTcpSocket *socket, const FakeHttpServer::Request &received)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(received.body, &error);
    // A body that fails to parse, or parses to a non-object, leaves json empty and jsonObject
    // false, which answer later turns into a 400.
    const bool jsonObject = error.error == QJsonParseError::NoError && document.isObject();
    const Request request{received, jsonObject ? document.object() : QJsonObject(), jsonObject};
    m_requestCount += 1;
    // m_requestCount counts every request, while the full request is kept only when keepRequests
    // is set.
    if (keepRequests)
        m_requests.append(request);
    emit requestReceived();
    answer(socket, request);
}

void FakeDeepSeekServer::answer(QTcpSocket *socket, const Request &request)
{
    // A request the real service would refuse is refused before any script is used.
    Script script;
    if (request.method != "POST")
        script = error(405);
    else if (request.path != "/chat/completions")
        script = error(404);
    else if (!request.header("authorization").startsWith("Bearer"))
        script = error(401);
    else if (!request.header("content-type").startsWith("application/json"))
        script = error(415);
    else if (!request.jsonObject)
        script = error(400);
    else if (refuseTools && request.json.contains(QStringLiteral("tools")))
        script = error(400);
    else if (std::optional<Script> chosen = answerFor ? answerFor(request) : std::nullopt)
        script = *chosen;
    else if (!m_scripts.isEmpty())
        script = m_scripts.dequeue();
    else
        script = stream({QStringLiteral("ok")});

    // respond may run later from a timer, so it holds a QPointer and does nothing if the socket
    // has been destroyed by then.
    QPointer<QTcpSocket> guarded(socket);
    auto respond = [this, guarded, script] {
        if (!guarded)
            return;
        if (script.hangUp) {
            guarded->abort();
            return;
        }
        if (script.status != 200) {
            const QByteArray body = script.errorBody.isEmpty() ? errorJson(script.status)
                                                               : script.errorBody;
            FakeHttpServer::answer(guarded, script.status, body, script.location);
            return;
        }
        guarded->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"
                       "Cache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n"
                       "Connection: close\r\n\r\n");
        guarded->flush();
        // The steps are shared by pointer so that continuations scheduled after a pause or hold
        // see the same list.
        runSteps(guarded, std::make_shared<const QList<Step>>(script.steps), 0);
    };
    if (script.headDelayMs > 0)
        QTimer::singleShot(script.headDelayMs, this, respond);
    else
        respond();
}

void FakeDeepSeekServer::runSteps(QPointer<QTcpSocket> socket, std::shared_ptr<const QList<Step>> steps,
                                  qsizetype at)
{
    // at is advanced before each step runs, so a pause or hold resumes at the step after it.
    while (socket && at < steps->size()) {
        const Step &step = steps->at(at++);
        switch (step.kind) {
        case Step::Kind::send:
            socket->write(chunk(step.bytes));
            socket->flush();
            if (onWrite)
                onWrite();
            break;
        case Step::Kind::pause:
            QTimer::singleShot(step.ms, this, [this, socket, steps, at] { runSteps(socket, steps, at); });
            return;
        case Step::Kind::drop:
            socket->abort();
            return;
        case Step::Kind::hold:
            // The saved position points just past the hold step; release continues from there.
            m_held.append({socket, steps, at});
            keepHeldAlive();
            return;
        }
    }
    // Once every step has run, the zero-length final chunk closes the chunked body before
    // disconnecting.
    if (socket) {
        socket->write("0\r\n\r\n");
        socket->disconnectFromHost();
    }
}

void FakeDeepSeekServer::keepHeldAlive()
{
    // The client gives up on an answer that stays silent for its idle time-out.
    if (!m_heldKeepAlive) {
        m_heldKeepAlive = new QTimer(this);
        m_heldKeepAlive->setInterval(2000);
        connect(m_heldKeepAlive, &QTimer::timeout, this, [this] {
            // While answers are held, a keep-alive chunk goes to each held socket that still
            // exists every 2 s.
            for (const Held &held : std::as_const(m_held))
                if (held.socket)
                    held.socket->write(chunk(": keep-alive\n\n"));
        });
    }
    m_heldKeepAlive->start();
}

void FakeDeepSeekServer::release(const Script &more)
{
    // m_held is emptied before resuming, so a hold inside the resumed steps parks in the fresh
    // list and restarts the timer.
    const QList<Held> held = std::exchange(m_held, {});
    if (m_heldKeepAlive)
        m_heldKeepAlive->stop();
    for (const Held &answer : held) {
        // more's steps run first, then the rest of the held script: a hold at index 2 of 5 resumes
        // with more, then steps 3 and 4.
        auto steps = std::make_shared<QList<Step>>(more.steps);
        steps->append(answer.steps->mid(answer.at));
        runSteps(answer.socket, steps, 0);
    }
}

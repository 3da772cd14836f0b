/*
 * Wraps a FakeHttpServer whose callback hands each parsed request to respond. respond checks the
 * key header, records the request, emits requestReceived, then answers from the answer scripted
 * for that path, or with a 404 body if none was scripted.
 */
#include "fakes/FakeAccountServer.h"

#include <QTcpSocket>

FakeAccountServer::FakeAccountServer(QObject *parent)
    : QObject(parent),
      m_http([this](QTcpSocket *socket, const FakeHttpServer::Request &request) { respond(socket, request); })
{
}

FakeAccountServer::~FakeAccountServer() = default;

bool FakeAccountServer::listen()
{
    return m_http.listen();
}

QUrl FakeAccountServer::baseUrl() const
{
    return m_http.baseUrl();
}

void FakeAccountServer::respond(QTcpSocket *socket, const FakeHttpServer::Request &received)
{
    const bool elevenLabs = received.path.startsWith("/v1/");
    // Paths under "/v1/" must carry exactly the key in xi-api-key and no authorization header.
    // Every other path must carry "Bearer " plus the key in authorization and no xi-api-key. So a
    // missing, wrong or doubled header gives false.
    const bool keyHeaderRight = elevenLabs
        ? received.header("xi-api-key") == expectedKey && !received.headers.contains("authorization")
        : received.header("authorization") == "Bearer " + expectedKey
            && !received.headers.contains("xi-api-key");
    const Request request{received, keyHeaderRight};
    m_requests.append(request);
    emit requestReceived();

    Answer answer = m_answers.value(request.path, Answer {404, "{\"detail\":\"not found\"}", false});
    // A non-GET method or a bad key header replaces even a scripted answer, stall included, so
    // such a request always gets the 400.
    if (request.method != "GET" || !request.keyHeaderRight)
        answer = Answer {400, "{\"detail\":\"bad request\"}", false};
    if (answer.stall)
        return;
    FakeHttpServer::answer(socket, answer.status, answer.body);
}

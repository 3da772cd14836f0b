/*
 * Runs one research request through the streaming transport, gathering its pieces into a report,
 * with a shared State kept alive by the callbacks that capture it. When a request carrying the
 * web-search tool fails or meets a network error, send() asks once more without the tool and
 * records whether the service refused it. Otherwise the report is left as success, marked
 * cancelled, or marked failed, and is handed to `done`.
 */
#include "intelligence/ResearchCall.h"

#include "translation/DeepSeek.h"

struct ResearchCall::State {
    Endpoints endpoints;
    Research::Prompt prompt;
    QString key;
    Finished done;
    DeepSeekTransport::Listener listener;
    Report report;
    DeepSeekTransport::Call call;
    bool finished = false;
};

namespace {

using State = ResearchCall::State;
using Outcome = DeepSeekTransport::Outcome;

void finish(const std::shared_ptr<State> &state)
{
    state->finished = true;
    // Moving the handler out and clearing it before the call means a second finish() calls
    // nothing, and the handler's captures are released.
    ResearchCall::Finished done = std::move(state->done);
    state->done = nullptr;
    if (done)
        done(state->report);
}

void send(const std::shared_ptr<State> &state, bool tool)
{
    // A retry starts from an empty reply, so the report never mixes the tool request's pieces with
    // the plain request's pieces.
    state->report.reply.clear();
    const QByteArray body = DeepSeek::researchBody(state->prompt.system, state->prompt.user, tool);
    state->call = DeepSeekTransport::stream(
        state->endpoints, body, state->key,
        [state](const QString &piece) { state->report.reply += piece; },
        [state, tool](const Outcome &outcome) {
            // The transport's hold on this call ends here; so does ours, or the two would keep
            // each other alive.
            state->call = DeepSeekTransport::Call();
            switch (outcome.kind) {
            case Outcome::Kind::success:
                finish(state);
                return;
            case Outcome::Kind::cancelled:
                state->report.cancelled = true;
                finish(state);
                return;
            case Outcome::Kind::failure:
            case Outcome::Kind::networkError:
                break;
            }
            // Only the first request can carry the tool, so at most one retry is ever sent.
            if (tool) {
                state->report.refused = ResearchCall::refusesTool(outcome);
                send(state, false);
                return;
            }
            state->report.failed = true;
            finish(state);
        },
        state->listener);
}

} // namespace

ResearchCall ResearchCall::start(const Endpoints &endpoints, const Research::Prompt &prompt,
                                 bool webSearch, const QString &key, Finished done,
                                 DeepSeekTransport::Listener listener)
{
    auto state = std::make_shared<State>();
    state->endpoints = endpoints;
    state->prompt = prompt;
    state->key = key;
    state->done = std::move(done);
    state->listener = std::move(listener);
    state->report.webSearch = webSearch;
    send(state, webSearch);
    ResearchCall call;
    call.m_state = state;
    return call;
}

void ResearchCall::cancel() const
{
    if (m_state && !m_state->finished)
        m_state->call.cancel();
}

bool ResearchCall::isFinished() const
{
    return !m_state || m_state->finished;
}

bool ResearchCall::refusesTool(const Outcome &outcome)
{
    if (outcome.kind != Outcome::Kind::failure)
        return false;
    const int status = outcome.httpStatus;
    if (status < 400 || status > 499)
        return false;
    // For example, 400 or 404 count as a refusal, while 429, 500 or a network error do not.
    return status != 401 && status != 402 && status != 408 && status != 429;
}

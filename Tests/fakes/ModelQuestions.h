#pragma once

#include "fakes/FakeDeepSeekServer.h"

// Which of the meeting model's background questions a request to the fake translation service
// is, told by its system message: a research pass or a quick check of suspect words, each with
// or without web search. Tests answer each kind in its own way.
namespace ModelQuestions {
bool asksResearch(const FakeDeepSeekServer::Request &request);
bool asksQuickCheck(const FakeDeepSeekServer::Request &request);
}

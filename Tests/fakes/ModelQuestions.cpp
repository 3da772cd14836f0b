/*
 * Tells which prompt a fake DeepSeek request carries by comparing its first content with the
 * system text built by Research::prompt or QuickResearch::prompt, with either value of the final
 * flag.
 */
#include "fakes/ModelQuestions.h"

#include "intelligence/QuickResearch.h"
#include "intelligence/Research.h"
#include "intelligence/ResearchResult.h"

namespace ModelQuestions {

bool asksResearch(const FakeDeepSeekServer::Request &request)
{
    const QString system = request.contents().value(0);
    return system == Research::prompt(QString(), QString(), ResearchResult(), QString(), true).system
        || system == Research::prompt(QString(), QString(), ResearchResult(), QString(), false).system;
}

bool asksQuickCheck(const FakeDeepSeekServer::Request &request)
{
    const QString system = request.contents().value(0);
    return system == QuickResearch::prompt({}, QString(), {}, QString(), true).system
        || system == QuickResearch::prompt({}, QString(), {}, QString(), false).system;
}

} // namespace ModelQuestions

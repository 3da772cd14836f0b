// Research of the meeting while it runs: the periodic pass over the recent transcript, the
// absorption of every research or quick-check result, and the meeting record's notes of it.
#include "model/AppModel.h"

#include "common/Clock.h"
#include "intelligence/Research.h"
#include "speech/Segmenter.h"
#include "translation/Glossary.h"

namespace {

// Measured from the start of the previous pass, since lastResearchAt is set when a pass is sent;
// with a pass begun at uptime 100, the next one can start no earlier than 250.
constexpr double kResearchSpacing = 150.0; // seconds between two periodic research passes
// Only eligible lines from researchLine on are counted, and counting stops as soon as the total
// reaches this figure.
constexpr int kResearchWords = 120;        // new words a pass needs
// Lines just before the first new one are sent again as context; ineligible lines among them are
// skipped, so fewer than eight may be added.
constexpr int kOverlapLines = 8;           // lines of the previous pass sent again
// Cap on the material lines after the overlap is added; with 70 eligible lines only the last 60
// are sent.
constexpr int kMaterialLines = 60;

// A line counts for research only once its translation is finished, it has not been merged into
// another line, and it has source text.
bool eligible(const CaptionLine &line)
{
    return line.finished && !line.merged && !line.english.isEmpty();
}

} // namespace

// Joins the note texts one per line; with no notes the result is empty.
QString AppModel::notesText() const
{
    QStringList notes;
    for (const SessionNote &note : m_notes)
        notes.append(note.text);
    return notes.join(u'\n');
}

// Wraps the caller's handler so that a reply reaching a dead model, a cancelled call or a later
// meeting is dropped; the meeting serial is captured at the start and compared when the reply
// arrives.
ResearchCall AppModel::startResearchCall(const Research::Prompt &prompt, bool webSearch, const QString &key,
                                         std::function<void(const ResearchCall::Report &)> handle)
{
    QPointer<AppModel> self(this);
    const int serial = m_meetingSerial;
    return ResearchCall::start(m_platform.endpoints, prompt, webSearch, key,
                               [self, serial, handle = std::move(handle)](const ResearchCall::Report &report) {
        if (!self)
            return;
        // Only the service's refusal of the tool switches web search off; a time-out or a
        // dropped connection says nothing about the tool.
        if (report.refused)
            self->m_webSearchRejected = true;
        // The refusal is recorded before this check, so it still disables web search even when the
        // reply itself is discarded.
        if (report.cancelled || self->m_meetingSerial != serial)
            return;
        handle(report);
    }, transportFor(serial));
}

void AppModel::maybeResearch()
{
    // No pass while research is off, the meeting is stopped or an earlier pass is still awaiting
    // its reply.
    if (!m_preferences.researchEnabled() || !m_running || m_meeting.researchBusy)
        return;
    const double now = Clock::uptime();
    if (now - m_meeting.lastResearchAt < kResearchSpacing)
        return;
    // Without a stored key the pass is skipped and no state changes, so the next call tries again.
    const std::optional<QString> key = m_keys.storedKey(KeyProvider::deepSeek);
    if (!key)
        return;
    // Clamped so that a stored index past the end of the list starts at the end and finds no new
    // words.
    const int firstNew = std::min<int>(m_meeting.researchLine, int(m_flow->lines().size()));
    int words = 0;
    for (int i = firstNew; i < m_flow->lines().size() && words < kResearchWords; ++i)
        if (eligible(m_flow->lines()[i]))
            words += int(Segmenter::words(m_flow->lines()[i].english).size());
    // Too few new words: nothing has changed, so a later call counts again from the same line.
    if (words < kResearchWords)
        return;

    // State is set before the call: busy blocks overlapping passes, and researchLine moves to the
    // current end so the next pass counts only lines added after this one.
    m_meeting.researchBusy = true;
    m_meeting.lastResearchAt = now;
    m_meeting.researchLine = int(m_flow->lines().size());

    QStringList material;
    for (int i = std::max(0, firstNew - kOverlapLines); i < m_flow->lines().size(); ++i) {
        const CaptionLine &line = m_flow->lines()[i];
        if (!eligible(line))
            continue;
        // A revised line contributes its revised source and translation instead of the originals.
        const QString source = line.revised ? line.revised->source : line.english;
        const QString translation = line.revised ? line.revised->translation : line.chinese;
        // Each material line is the source followed by its translation in full-width parentheses,
        // or the source alone when there is no translation.
        material.append(translation.isEmpty() ? source : source + u'（' + translation + u'）');
    }
    if (material.size() > kMaterialLines)
        material = material.mid(material.size() - kMaterialLines);
    const QString recent = material.join(u'\n');

    // Web search is asked for only while the preference is on and the service has not refused the
    // tool.
    const bool webSearch = m_preferences.researchWebSearch() && !m_webSearchRejected;
    const Research::Prompt prompt = Research::prompt(recent, m_recap, m_research, notesText(), webSearch);
    publish(m_researchStatus,
            OptionalText(webSearch ? QStringLiteral("正在研究最近的内容（可能会联网搜索）…")
                                   : QStringLiteral("正在研究最近的内容…")),
            &AppModel::researchStatusChanged);

    QPointer<AppModel> self(this);
    m_researchCall = startResearchCall(prompt, webSearch, *key, [self, recent, firstNew](
                                                                    const ResearchCall::Report &report) {
        // Busy is cleared for each reply that gets through, whether it parses or not.
        self->m_meeting.researchBusy = false;
        self->log(QStringLiteral("research_reply"),
                  {{QStringLiteral("reply"), report.reply},
                   {QStringLiteral("search"), report.webSearch ? QStringLiteral("1") : QStringLiteral("0")}});
        if (const std::optional<ResearchResult> result = Research::parse(report.reply, recent)) {
            // The result is credited to web search only if the reply used it and the tool has not
            // been refused since.
            self->absorbResearch(*result, report.webSearch && !self->m_webSearchRejected,
                                 QStringLiteral("自动研究"));
            return;
        }
        self->log(QStringLiteral("research_unparsed"), {{QStringLiteral("reply"), report.reply}});
        self->publish(self->m_researchStatus, OptionalText(QStringLiteral("这次没研究出结果，稍后再试。")),
                      &AppModel::researchStatusChanged);
        // An unusable reply restores the start line, so the same words count again once the
        // spacing has passed.
        self->m_meeting.researchLine = firstNew;
    });
}

// Merges a new result into the stored research, logs what it added and refreshes everything that
// depends on it. Names already known from the background and the English side of its glossary
// terms are passed to dropMisheardNames first.
void AppModel::absorbResearch(const ResearchResult &result, bool webSearch, const QString &label)
{
    // A copy taken before the merge, so logText can compare the incoming result with what was
    // known before it.
    const ResearchResult previous = m_research;
    const SessionBackground known = background();
    QStringList knownNames = known.names;
    for (const GlossaryEntry &term : known.terms)
        knownNames.append(term.english);
    ResearchResult incoming = result;
    incoming.dropMisheardNames(knownNames);
    ResearchResult merged = m_research;
    merged.merge(incoming);
    setResearch(merged);

    // A background note and a log entry are written only when logText returns text.
    if (const std::optional<QString> text = incoming.logText(previous, webSearch, label)) {
        m_flow->logBackground(*text);
        log(QStringLiteral("research_result"), {{QStringLiteral("summary"), *text}});
    }
    fixShownLines();
    const QString summary = m_research.summary();
    // An empty summary clears the status instead of showing the label alone.
    publish(m_researchStatus, summary.isEmpty() ? OptionalText() : OptionalText(QStringLiteral("已研究：") + summary),
            &AppModel::researchStatusChanged);
    refreshKeyterms();
}

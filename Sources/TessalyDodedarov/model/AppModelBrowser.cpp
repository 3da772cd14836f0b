// The browser page of a meeting: the front page read into a note when listening starts, and the
// tab being listened to found among the open tabs.
#include "model/AppModel.h"

#include "intelligence/SessionNotes.h"
#include "speech/Segmenter.h"
#include "translation/DeepSeek.h"
#include "translation/DeepSeekTransport.h"

namespace {

// Finished English caption words needed before the first tab check (80) and before the second
// (400). The guard in maybeMatchBrowserTab allows no third check.
constexpr int kFirstCheckWords = 80;
constexpr int kSecondCheckWords = 400;
// Only the last 40 collected caption sources go into the prompt.
constexpr int kRecentLines = 40;

// Matches by substring, so a note that contains the address anywhere in its text counts. Both
// callers use it to avoid submitting a page twice.
bool noteHolds(const QList<SessionNote> &notes, const QString &address)
{
    return std::any_of(notes.cbegin(), notes.cend(),
                       [&address](const SessionNote &note) { return note.text.contains(address); });
}

} // namespace

void AppModel::readCurrentPage()
{
    if (!m_preferences.readBrowserPage())
        return;
    // The page arrives in a callback. The QPointer and the meeting serial captured here let the
    // callback drop the reply if the model is gone or a new meeting has started.
    QPointer<AppModel> self(this);
    const int serial = m_meetingSerial;
    m_platform.currentBrowserPage([self, serial](const std::optional<QUrl> &url) {
        // Only pages of video and meeting sites are read without asking; never a sign-in,
        // payment or account page.
        if (!url || !SessionNotes::autoReadable(*url) || !BrowserTabs::isVideo(*url))
            return;
        if (!self || self->m_meetingSerial != serial)
            return;
        // The fully encoded form is used for both the duplicate check and the submission, so the
        // same page always compares equal.
        const QString address = url->toString(QUrl::FullyEncoded);
        if (noteHolds(self->m_notes, address))
            return;
        self->submitNote(address, true);
    });
}

void AppModel::maybeMatchBrowserTab()
{
    // tabBusy keeps checks from overlapping, tabMatched stops checking after a match, and
    // tabChecks > 1 caps the count at two.
    if (!m_preferences.readBrowserPage() || !m_running || m_meeting.tabBusy || m_meeting.tabMatched || m_meeting.tabChecks > 1)
        return;
    // Without a key the method returns before tabChecks is raised, so a later call can still make
    // both checks.
    const std::optional<QString> key = m_keys.storedKey(KeyProvider::deepSeek);
    if (!key)
        return;
    QStringList sources;
    int words = 0;
    // Only finished, unmerged, non-empty lines count. Words are counted from the English text, but
    // the prompt gets the revised source when a line has one.
    for (const CaptionLine &line : std::as_const(m_flow->lines())) {
        if (!line.finished || line.merged || line.english.isEmpty())
            continue;
        words += int(Segmenter::words(line.english).size());
        sources.append(line.revised ? line.revised->source : line.english);
    }
    if (words < (m_meeting.tabChecks == 0 ? kFirstCheckWords : kSecondCheckWords))
        return;
    // Both are set before the asynchronous call, so a call made in between returns at the guard.
    // The check is used up even if no tab qualifies.
    m_meeting.tabBusy = true;
    m_meeting.tabChecks += 1;
    // With 55 sources, mid(15) keeps the last 40. With 10 sources, mid(0) keeps all of them.
    const QString recent = sources.mid(std::max<qsizetype>(0, sources.size() - kRecentLines)).join(u'\n');

    QPointer<AppModel> self(this);
    const int serial = m_meetingSerial;
    const QString captured = *key;
    m_platform.browserTabs([self, serial, recent, captured](const QList<BrowserTabs::Tab> &tabs) {
        if (!self || self->m_meetingSerial != serial)
            return;
        const QList<BrowserTabs::Tab> candidates = BrowserTabs::candidates(tabs);
        // No candidate tabs clears the busy flag but leaves tabChecks raised, so this still counts
        // as one of the two checks.
        if (candidates.isEmpty()) {
            self->m_meeting.tabBusy = false;
            return;
        }
        const BrowserTabs::Prompt prompt = BrowserTabs::prompt(candidates, recent);
        // Shared so that the delta callback appends to the same buffer the completion callback
        // reads.
        auto reply = std::make_shared<QString>();
        // A failed stream ends the request; what arrived is read like any answer.
        DeepSeekTransport::stream(
            self->m_platform.endpoints, DeepSeek::agentBody(prompt.system, prompt.user, 200), captured,
            [reply](const QString &delta) { reply->append(delta); },
            [self, serial, candidates, reply](const DeepSeekTransport::Outcome &) {
                if (!self || self->m_meetingSerial != serial)
                    return;
                // The busy flag is cleared before parsing, so whatever the answer, another check
                // may follow if tabChecks allows it.
                self->m_meeting.tabBusy = false;
                const BrowserTabs::Answer answer = BrowserTabs::parse(*reply, candidates);
                QStringList titles;
                for (const BrowserTabs::Tab &tab : candidates)
                    titles.append(tab.title);
                // Three outcomes are logged: undecided, decided on a tab, or decided that none
                // fits.
                QString summary = QStringLiteral("拿不准");
                if (answer.decided)
                    summary = answer.tab ? QStringLiteral("选中：") + answer.tab->title : QStringLiteral("都对不上");
                self->log(QStringLiteral("tab_judge"), {{QStringLiteral("summary"), summary},
                                                        {QStringLiteral("tabs"), titles.join(QStringLiteral(" ｜ "))},
                                                        {QStringLiteral("reply"), *reply}});
                // When undecided, nothing changes and tabMatched stays false, so the second check
                // can still run.
                if (!answer.decided)
                    return;
                // Iterates a copy of the notes because deleteNote is called inside the loop.
                auto dropAutomatic = [&self](const QString &why) {
                    const QList<SessionNote> notes = self->m_notes;
                    for (const SessionNote &note : notes) {
                        if (!note.automatic)
                            continue;
                        self->deleteNote(note.id);
                        self->m_flow->logBackground(why + note.text);
                    }
                };
                // When no tab fits, the automatically read notes are dropped, tabMatched stays
                // false and nothing new is submitted.
                if (!answer.tab) {
                    dropAutomatic(QStringLiteral("〔去掉〕开始时读的网页和正在讲的内容对不上："));
                    return;
                }
                // Set before the duplicate check, so a tab whose page is already a note still ends
                // further checks and keeps the automatic notes.
                self->m_meeting.tabMatched = true;
                const QString address = answer.tab->url.toString(QUrl::FullyEncoded);
                if (noteHolds(self->m_notes, address))
                    return;
                dropAutomatic(QStringLiteral("〔去掉〕开始时读的网页不是正在听的："));
                // The log shows the title and address on separate lines, or the address alone when
                // the tab has no title.
                const QString page = answer.tab->title.isEmpty() ? address : answer.tab->title + u'\n' + address;
                self->m_flow->logBackground(QStringLiteral("〔找到正在听的网页〕") + page);
                self->submitNote(address, true);
            },
            self->transportFor(self->m_meetingSerial));
    });
}

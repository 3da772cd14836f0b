// Corrections of heard names against what the meeting knows: new units before translation,
// suspect words asked about in quick checks, and lines already shown once research learns more.
#include "model/AppModel.h"

#include "common/Clock.h"
#include "intelligence/ChatSession.h"
#include "intelligence/NameFix.h"
#include "intelligence/QuickResearch.h"

namespace {

// pendingFixed holds at most 20 entries; the oldest is dropped first.
constexpr int kPendingFixes = 20;
constexpr int kQuickChecks = 40;      // quick checks per meeting
constexpr double kQuickSpacing = 8.0; // seconds between two quick checks
// A batch of five suspects goes at once, while a smaller one waits until 1.5 s have passed since
// its first suspect.
constexpr double kQuickGather = 1.5;  // seconds a small batch waits for more words
constexpr int kQuickBatch = 5;
constexpr int kShownLines = 150;      // lines already shown that research may correct
constexpr int kRefixes = 12;          // re-translations per correction pass

// Each change reads "heard → correct", and changes are joined with '；'.
QString joinChanges(const QList<NameFix::Change> &changes)
{
    QStringList parts;
    for (const NameFix::Change &change : changes)
        parts.append(change.heard + QStringLiteral(" → ") + change.correct);
    return parts.join(u'；');
}

} // namespace

// Collects known names, every glossary alias and the correct form of each research fix, then hands
// the list to NameFix::targets.
QStringList AppModel::soundAlikeTargets() const
{
    const SessionBackground known = background();
    QStringList words = known.names;
    for (const GlossaryEntry &term : known.terms)
        words += term.aliases();
    for (const ResearchResult::Fix &fix : m_research.fixes)
        words.append(fix.correct);
    return NameFix::targets(words);
}

// The single correction path shared by new text (fixSoundAlikes) and lines already shown
// (fixShownLines).
NameFix::Result AppModel::correctText(const QString &text, const SessionBackground &known,
                                      const QStringList &targets) const
{
    return NameFix::correctionChain(text, known.names, m_research.fixes, targets, m_platform.isDictionaryWord);
}

// Returns the corrected text. When something changed, the corrected text and its corrected words
// are queued so that takeFixedWords can later hand the words to the line whose source contains
// that text.
QString AppModel::fixSoundAlikes(const QString &text)
{
    const NameFix::Result result = correctText(text, background(), soundAlikeTargets());
    if (result.changes.isEmpty())
        return result.text;
    QStringList words;
    for (const NameFix::Change &change : result.changes)
        words.append(change.correct);
    m_meeting.pendingFixed.append({result.text, words});
    log(QStringLiteral("soundalike"), {{QStringLiteral("text"), text}, {QStringLiteral("changes"), joinChanges(result.changes)}});
    // The cap is applied after the append, so a 21st entry pushes out the oldest.
    if (m_meeting.pendingFixed.size() > kPendingFixes)
        m_meeting.pendingFixed.removeFirst();
    // The event log gets every change, but the background log gets only heard words not yet seen
    // this meeting, compared in lower case. Repeated mishearings therefore appear there once.
    QList<NameFix::Change> fresh;
    for (const NameFix::Change &change : result.changes) {
        const QString heard = change.heard.toLower();
        if (m_meeting.loggedSoundAlikes.contains(heard))
            continue;
        m_meeting.loggedSoundAlikes.insert(heard);
        fresh.append(change);
    }
    if (!fresh.isEmpty())
        m_flow->logBackground(QStringLiteral("〔近音纠正〕识别写成的词像是本场已知的名字被听错了，已换成正确写法（字幕里换了颜色）：\n")
                      + joinChanges(fresh));
    return result.text;
}

// Every queued entry whose text occurs in source gives its words and is removed. Several entries
// can match one source, and unmatched ones stay until the cap pushes them out.
QStringList AppModel::takeFixedWords(const QString &source)
{
    QStringList words;
    for (auto it = m_meeting.pendingFixed.begin(); it != m_meeting.pendingFixed.end();) {
        if (!source.contains(it->text)) {
            ++it;
            continue;
        }
        words += it->words;
        it = m_meeting.pendingFixed.erase(it);
    }
    return words;
}

void AppModel::noteSuspects(const QString &text, SpeechLanguage language)
{
    if (!m_preferences.researchEnabled() || language != SpeechLanguage::english)
        return;
    if (m_meeting.quickCount >= kQuickChecks)
        return;
    // Names are split into lower-case pieces, so "Ada  Lovelace" adds "ada" and "lovelace".
    // Targets are added whole.
    QSet<QString> known;
    for (const QString &name : background().names)
        for (const QString &piece : name.simplified().split(u' ', Qt::SkipEmptyParts))
            known.insert(piece.toLower());
    for (const QString &word : soundAlikeTargets())
        known.insert(word.toLower());
    const QStringList found = QuickResearch::suspects(text, known, m_meeting.askedSuspects, m_platform.isDictionaryWord);
    if (found.isEmpty())
        return;
    // Set only when the queue was empty, so the gather wait counts from the oldest waiting
    // suspect.
    if (m_meeting.suspects.isEmpty())
        m_meeting.firstSuspectAt = Clock::uptime();
    for (const QString &word : found) {
        // Recorded in lower case so the same word is never queued again this meeting.
        m_meeting.askedSuspects.insert(word.toLower());
        m_meeting.suspects.append({word, text});
    }
    maybeQuickResearch();
}

void AppModel::maybeQuickResearch()
{
    if (m_meeting.suspects.isEmpty() || m_meeting.quickBusy || !m_running)
        return;
    const double now = Clock::uptime();
    if (now - m_meeting.lastQuickAt < kQuickSpacing)
        return;
    // Three suspects 1.0 s after the first wait; at 1.5 s, or with five suspects, they go. Nothing
    // here schedules a retry, so waiting suspects go on the next noteSuspects call or when a quick
    // check finishes.
    if (m_meeting.suspects.size() < kQuickBatch && now - m_meeting.firstSuspectAt < kQuickGather)
        return;
    const std::optional<QString> key = m_keys.storedKey(KeyProvider::deepSeek);
    if (!key)
        return;
    // Takes up to five suspects; the rest stay queued, and their gather time restarts from now.
    const QList<QuickResearch::Suspect> batch = m_meeting.suspects.mid(0, kQuickBatch);
    m_meeting.suspects.remove(0, batch.size());
    m_meeting.firstSuspectAt = now;
    m_meeting.lastQuickAt = now;
    m_meeting.quickBusy = true;
    // Counted when the check starts, so a useless reply still counts toward the 40-check limit.
    m_meeting.quickCount += 1;

    const bool webSearch = m_preferences.researchWebSearch() && !m_webSearchRejected;
    const SessionBackground known = background();
    const QString domain = m_research.domain.isEmpty() ? known.title : m_research.domain;
    const Research::Prompt prompt = QuickResearch::prompt(batch, domain, known.names, notesText(), webSearch);
    QStringList words;
    QStringList sentences;
    for (const QuickResearch::Suspect &suspect : batch) {
        words.append(suspect.term);
        sentences.append(suspect.sentence);
    }
    const QString asked = words.join(u'、');
    const QString context = sentences.join(u'\n');
    publish(m_researchStatus, OptionalText(QStringLiteral("正在查：") + asked + QStringLiteral("…")),
            &AppModel::researchStatusChanged);

    QPointer<AppModel> self(this);
    m_quickCall = startResearchCall(prompt, webSearch, *key, [self, asked, context](
                                                                 const ResearchCall::Report &report) {
        self->m_meeting.quickBusy = false;
        self->log(QStringLiteral("quick_reply"), {{QStringLiteral("summary"), asked}, {QStringLiteral("reply"), report.reply}});
        const std::optional<ResearchResult> result = QuickResearch::parse(report.reply, context);
        // A result counts only if it has a domain, names, terms or fixes. Otherwise the status
        // goes back to the summary of earlier research, or is cleared if there is none.
        if (result && (!result->domain.isEmpty() || !result->names.isEmpty() || !result->terms.isEmpty()
                       || !result->fixes.isEmpty())) {
            self->log(QStringLiteral("quick_result"), {{QStringLiteral("summary"), result->summary()}});
            self->absorbResearch(*result, report.webSearch && !self->m_webSearchRejected,
                                 QStringLiteral("即时研究：") + asked);
        } else {
            const QString summary = self->m_research.summary();
            self->publish(self->m_researchStatus,
                          summary.isEmpty() ? OptionalText() : OptionalText(QStringLiteral("已研究：") + summary),
                          &AppModel::researchStatusChanged);
        }
        // The 8-second spacing usually stops this immediately, since the check started less than 8
        // s ago; the rest then waits for the next noteSuspects call.
        self->maybeQuickResearch();
    });
}

// Reruns the correction chain over the last 150 lines. Changed lines are collected in revised and
// handed to the flow in one reviseLines call at the end.
void AppModel::fixShownLines()
{
    const SessionBackground known = background();
    const QStringList targets = soundAlikeTargets();
    if (m_research.fixes.isEmpty() && targets.isEmpty() && known.names.isEmpty())
        return;
    auto chain = [&](const QString &text) {
        // Empty text skips the chain and returns unchanged with no changes.
        return text.isEmpty() ? NameFix::Result{text, {}} : correctText(text, known, targets);
    };
    int changedLines = 0;
    int retranslated = 0;
    QList<NameFix::Change> pass;
    QSet<QString> passHeard;
    const QList<CaptionLine> &lines = m_flow->lines();
    // The corrected lines, handed to the flow at the end; a later line's context reads them.
    QHash<int, CaptionLine> revised;
    for (int i = std::max(0, int(lines.size()) - kShownLines); i < lines.size(); ++i) {
        CaptionLine line = lines.at(i);
        if (!line.finished || line.english.isEmpty())
            continue;
        const NameFix::Result english = chain(line.english);
        const NameFix::Result chinese = chain(line.chinese);
        const NameFix::Result alt = chain(line.alt);
        QList<NameFix::Change> changes = english.changes + chinese.changes + alt.changes;

        const bool englishChanged = english.text != line.english;
        const bool chineseChanged = chinese.text != line.chinese;
        // A retranslation is considered only when the English changed, the Chinese did not and a
        // Chinese translation exists.
        if (englishChanged && !chineseChanged && !line.chinese.isEmpty()) {
            // If the line has no stored language, it is derived from the corrected English text.
            const SpeechLanguage language = line.language ? *line.language : SpeechLanguage(english.text);
            const QList<NameFix::Change> relevant = english.changes + chinese.changes;
            // If every corrected form already appears in the Chinese, the translation is left as
            // it is.
            const bool carried = std::all_of(relevant.cbegin(), relevant.cend(), [&](const NameFix::Change &change) {
                return chinese.text.contains(change.correct);
            });
            // At most 12 retranslations per pass; later lines still get their text corrected.
            if (language != SpeechLanguage::chinese && !carried && retranslated < kRefixes) {
                QStringList heardAs;
                for (const NameFix::Change &change : relevant)
                    heardAs.append(QStringLiteral("「") + change.heard + QStringLiteral("」听成了，正确是「")
                                   + change.correct + QStringLiteral("」"));
                const QString hint = QStringLiteral("\n\n【原文已改正】语音识别把 ") + heardAs.join(u'；')
                                     + QStringLiteral("。按改正后的原文翻译；人名、试验名、研究名等专有名词保留原文写法（比如 SYNCHRONOUS 研究），不要意译。");
                QStringList before;
                // Up to two preceding unmerged lines serve as context, read from this pass's
                // corrected versions when they exist.
                for (int j = std::max(0, i - 2); j < i; ++j) {
                    const CaptionLine &earlier = revised.contains(j) ? revised[j] : lines.at(j);
                    if (!earlier.merged)
                        before.append(earlier.english);
                }
                m_translator->refix(Translator::BackfillItem(i, english.text, before), hint);
                log(QStringLiteral("refix"), {{QStringLiteral("text"), english.text}, {QStringLiteral("changes"), joinChanges(relevant)}});
                retranslated += 1;
            }
        }
        line.english = english.text;
        line.chinese = chinese.text;
        line.alt = alt.text;
        if (line.revised) {
            const NameFix::Result source = chain(line.revised->source);
            const NameFix::Result translation = chain(line.revised->translation);
            const NameFix::Result revisedAlt = chain(line.revised->alt);
            changes += source.changes + translation.changes + revisedAlt.changes;
            line.revised = CaptionLine::Revision{source.text, translation.text, revisedAlt.text};
        }
        // changes includes those from the revised texts, so a line changed only in its revision is
        // still updated.
        if (changes.isEmpty())
            continue;
        // fixed gains each corrected form once. pass keeps one change per lower-cased heard word
        // for the summary.
        for (const NameFix::Change &change : std::as_const(changes)) {
            if (!line.fixed.contains(change.correct))
                line.fixed.append(change.correct);
            const QString heard = change.heard.toLower();
            if (!passHeard.contains(heard)) {
                passHeard.insert(heard);
                pass.append(change);
            }
        }
        revised.insert(i, line);
        changedLines += 1;
    }
    if (changedLines == 0)
        return;
    // Marking these heard words keeps fixSoundAlikes from logging them again as new.
    for (const QString &heard : std::as_const(passHeard))
        m_meeting.loggedSoundAlikes.insert(heard);
    log(QStringLiteral("shown_fix"), {{QStringLiteral("summary"), QString::number(changedLines) + QStringLiteral(" 段：") + joinChanges(pass)}});
    QString note = QStringLiteral("〔研究纠正〕前面已经显示的 ") + QString::number(changedLines)
                   + QStringLiteral(" 段字幕改过来了（字幕里换了颜色）");
    if (retranslated > 0)
        note += QStringLiteral("，其中 ") + QString::number(retranslated) + QStringLiteral(" 段的译文按改正后的原文重译");
    note += QStringLiteral("：\n") + joinChanges(pass);
    m_flow->logBackground(note);
    m_flow->reviseLines(revised);
}

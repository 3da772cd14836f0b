// The running recap: when it is renewed, which lines are sent, and how the reply is taken over.
#include "model/AppModel.h"

#include "common/Clock.h"
#include "intelligence/Recap.h"
#include "speech/Segmenter.h"
#include "translation/DeepSeek.h"
#include "translation/DeepSeekTransport.h"

#include <QPointer>

#include <algorithm>
#include <memory>

namespace {

// Fewer new words than this are not worth a new recap.
constexpr int recapThresholdWords = 250;
// The most words of new lines one request carries.
constexpr int recapMaterialWords = 2000;

// A line as the recap reads it: its revision where a later check produced one.
Recap::Line asRecapLine(const CaptionLine &line)
{
    if (line.revised)
        return {line.revised->source, line.revised->translation};
    return {line.english, line.chinese};
}

} // namespace

void AppModel::maybeUpdateRecap()
{
    if (!m_running || m_meeting.recapBusy)
        return;
    const double now = Clock::uptime();
    if (now - m_meeting.lastRecapAt < 60.0)
        return;
    const std::optional<QString> key = m_keys.storedKey(KeyProvider::deepSeek);
    if (!key)
        return;
    const int count = int(m_flow->lines().size());
    const int start = std::min(m_meeting.recapLine, count);

    auto usable = [](const CaptionLine &line) {
        return line.finished && !line.merged && !line.english.isEmpty();
    };
    // Newest first. The request carries the newest lines up to the material's word limit; lines
    // not yet covered pile up while recaps fail, so words are counted only as far as the two
    // limits need: the threshold for asking at all, and the lines the material can still take.
    QList<int> fresh;
    int words = 0;
    int materialWords = 0;
    qsizetype inMaterial = 0; // how many of the newest fresh lines the material may take
    for (int i = count - 1; i >= start; --i) {
        const CaptionLine &line = m_flow->lines().at(i);
        if (!usable(line) || m_meeting.recapSent.contains(i))
            continue;
        fresh.append(i);
        if (words < recapThresholdWords)
            words += int(Segmenter::words(line.english).size());
        if (materialWords <= recapMaterialWords) {
            materialWords += int(Segmenter::words(asRecapLine(line).source).size());
            inMaterial = fresh.size();
        }
    }
    if (words < recapThresholdWords)
        return;
    std::reverse(fresh.begin(), fresh.end());

    m_meeting.recapBusy = true;
    m_meeting.lastRecapAt = now;
    // Covered from here on: every line up to the first one still being translated. A line
    // after it that this request sends is remembered so it is neither sent nor counted again.
    int firstOpen = count;
    for (int i = start; i < count; ++i) {
        const CaptionLine &line = m_flow->lines().at(i);
        if (!line.finished && !line.merged) {
            firstOpen = i;
            break;
        }
    }
    m_meeting.recapLine = firstOpen;
    for (int i : fresh)
        m_meeting.recapSent.insert(i);

    QList<Recap::Line> pairs;
    pairs.reserve(inMaterial);
    for (qsizetype k = fresh.size() - inMaterial; k < fresh.size(); ++k)
        pairs.append(asRecapLine(m_flow->lines().at(fresh.at(k))));
    const Recap::Prompt prompt = Recap::prompt(m_recap, Recap::material(pairs, recapMaterialWords));
    const QByteArray body = DeepSeek::agentBody(prompt.system, prompt.user, 900);

    QPointer<AppModel> self(this);
    const int serial = m_meetingSerial;
    auto reply = std::make_shared<QString>();
    DeepSeekTransport::stream(
        m_platform.endpoints, body, *key, [reply](const QString &piece) { *reply += piece; },
        [self, serial, start, fresh, reply](const DeepSeekTransport::Outcome &) {
            // Whatever arrived is read, also after a failure.
            if (!self || self->m_meetingSerial != serial)
                return;
            self->m_meeting.recapBusy = false;
            if (const std::optional<QString> text = Recap::parse(*reply)) {
                self->setRecap(*text);
                // Lines before the first uncovered one need no remembering.
                for (auto it = self->m_meeting.recapSent.begin(); it != self->m_meeting.recapSent.end();) {
                    if (*it < self->m_meeting.recapLine)
                        it = self->m_meeting.recapSent.erase(it);
                    else
                        ++it;
                }
                return;
            }
            // Nothing usable: the same lines are offered again with the next request.
            self->m_meeting.recapLine = start;
            for (int i : fresh)
                self->m_meeting.recapSent.remove(i);
        },
        transportFor(serial));
}

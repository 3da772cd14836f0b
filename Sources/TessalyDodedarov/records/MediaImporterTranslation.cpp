// The batch translation of an import: cues in batches of 40 with five cues of context, each
// batch asked at most twice; a failure the user must act on stops the batches but keeps what
// was translated.
#include "records/MediaImporter.h"

#include "intelligence/SessionNotes.h"
#include "platform/Keychain.h"
#include "speech/SpeechLanguage.h"
#include "translation/DeepSeek.h"

#include <QPointer>

namespace {

// The system prompt is systemOpening, then job->target, then systemInstruction; the instruction
// asks for a JSON object whose "t" array keeps the cues' count and order, which
// Subtitles::parseTranslations reads, and marks 【前文】 text as reference only, matching the prefix
// userMessage puts on the context.
const QString systemOpening = QStringLiteral(
    "你是视频字幕翻译。下面是一段视频的字幕原文（语音识别结果，可能有错词），每条有编号。请把每一条译成");
const QString systemInstruction = QStringLiteral(
    "字幕。\n"
    "只输出 JSON：{\"t\":[\"第 1 条的译文\",\"第 2 条的译文\",…]}，条数和顺序必须和原文完全一致。\n"
    "要求：\n"
    "1. 一条字幕可能只是半句话：结合前后几条理解意思，但每条只译这一条的内容，不要把下一条的内容提前，也不要合并或拆分。\n"
    "2. 字幕要简洁通顺，适合一边看画面一边读；口头禅、重复、结巴不要译出来；人名、产品名拿不准的保留原文。\n"
    "3. 原文明显是识别错的词，按上下文译成讲话人实际说的意思。\n"
    "4. 标着【前文】的只是参考，不要翻译。");

// Joins the texts of the cues in [from, to) with single spaces; an empty range gives an empty
// string. It supplies the language sample, the background block's text and the context line.
QString joinedTexts(const QList<Subtitles::Cue> &cues, qsizetype from, qsizetype to)
{
    QStringList texts;
    for (qsizetype i = from; i < to; ++i)
        texts.append(cues.at(i).text);
    return texts.join(u' ');
}

} // namespace

void MediaImporter::translate(const JobPtr &job)
{
    const std::optional<QString> key = Keychain::get(Keychain::deepSeekAccount);
    // With no stored key, an empty key or no cues, translation is skipped and the outputs are
    // written at once.
    if (!key || key->isEmpty() || job->cues.isEmpty()) {
        writeOutputs(job);
        return;
    }
    job->translationKey = *key;
    const qsizetype sample = std::min<qsizetype>(languageSample, job->cues.size());
    // The first languageSample cues, or all of them if there are fewer, set the direction: Chinese
    // goes into English, anything else into Simplified Chinese.
    job->target = SpeechLanguage(joinedTexts(job->cues, 0, sample)) == SpeechLanguage::chinese
        ? QStringLiteral("英文")
        : QStringLiteral("简体中文");
    // Ceiling division: with a batchSize of 40, 81 cues give (81 + 39) / 40 = 3 batches.
    job->batches = int((job->cues.size() + batchSize - 1) / batchSize);
    job->batch = 0;
    translateBatch(job);
}

void MediaImporter::translateBatch(const JobPtr &job)
{
    if (!isCurrent(job))
        return;
    // Finishes when every batch has been tried, or early once answered has put a fatal failure in
    // interruption.
    if (job->batch >= job->batches || !job->interruption.isEmpty()) {
        writeOutputs(job);
        return;
    }
    setStage(Stage::translating(job->batch, job->batches));
    const int first = job->batch * batchSize;
    // The last batch may be short: 81 cues with a batchSize of 40 make batch 2 start at 80 with a
    // count of 1.
    const int count = int(std::min<qsizetype>(batchSize, job->cues.size() - first));
    const QByteArray body = DeepSeek::agentBody(systemMessage(job, first, count),
                                                userMessage(job->cues, first, count), maxTokens);
    request(job, body, 1);
}

QString MediaImporter::systemMessage(const JobPtr &job, int first, int count) const
{
    // Read afresh for every batch: notes the user adds meanwhile reach the later batches.
    return systemOpening + job->target + systemInstruction
        + m_meeting.background().promptBlock(joinedTexts(job->cues, first, first + count))
        + SessionNotes::promptBlock(m_meeting.notes());
}

// Cues are numbered from 1 within the batch, so reply item i belongs to cue first + i. Later
// batches get up to contextCues earlier cues as one 【前文】 line, fewer near the start.
QString MediaImporter::userMessage(const QList<Subtitles::Cue> &cues, int first, int count)
{
    QString message;
    if (first > 0) {
        message = QStringLiteral("【前文】") + joinedTexts(cues, std::max(0, first - contextCues), first)
            + QStringLiteral("\n\n");
    }
    for (int i = 0; i < count; ++i)
        message += QString::number(i + 1) + QStringLiteral(". ") + cues.at(first + i).text + u'\n';
    return message;
}

void MediaImporter::request(const JobPtr &job, const QByteArray &body, int attempt)
{
    QPointer<MediaImporter> self(this);
    // Streamed pieces accumulate here; it is shared because both handlers use it after this call
    // returns.
    auto reply = std::make_shared<QString>();
    // The call's handlers stay with the transport; a weak hold keeps them from keeping the job.
    const std::weak_ptr<Job> weak = job;
    job->call = DeepSeekTransport::stream(
        m_endpoints, body, job->translationKey, [reply](const QString &piece) { *reply += piece; },
        [self, weak, body, attempt, reply](const DeepSeekTransport::Outcome &outcome) {
            const JobPtr job = weak.lock();
            // The answer is used only while the importer, the job and its currency all still hold.
            if (self && job && self->isCurrent(job))
                self->answered(job, body, attempt, outcome, *reply);
        },
        m_meeting.transport());
}

void MediaImporter::answered(const JobPtr &job, const QByteArray &body, int attempt,
                             const DeepSeekTransport::Outcome &outcome, const QString &reply)
{
    // Same values translateBatch computed: batch only advances in nextBatch, after this answer.
    const int first = job->batch * batchSize;
    const int count = int(std::min<qsizetype>(batchSize, job->cues.size() - first));
    using Kind = DeepSeekTransport::Outcome::Kind;
    // nextBatch advances with no translations, and translateBatch then sees interruption and
    // writes the outputs.
    if (outcome.kind == Kind::failure && outcome.failure.fatal) {
        // A bad key or an empty balance fails every further batch: keep what is translated.
        job->interruption = outcome.failure.message;
        job->requestFailed = true;
        nextBatch(job, std::nullopt);
        return;
    }
    if (outcome.kind == Kind::success) {
        const std::optional<QStringList> translations = Subtitles::parseTranslations(reply, count);
        // A readable reply moves on; an unreadable one does too on the last allowed attempt,
        // leaving the batch untranslated and setting unreadableReply.
        if (translations || attempt >= requestsPerBatch) {
            if (!translations)
                job->unreadableReply = true;
            nextBatch(job, translations);
            return;
        }
    } else if (attempt >= requestsPerBatch) {
        job->requestFailed = true;
        nextBatch(job, std::nullopt);
        return;
    }
    // The retry resends the same body, so notes added since the first attempt do not reach it.
    request(job, body, attempt + 1);
}

void MediaImporter::nextBatch(const JobPtr &job, const std::optional<QStringList> &translations)
{
    // parseTranslations returns exactly count entries, so every index stays inside this batch.
    const int first = job->batch * batchSize;
    if (translations) {
        for (qsizetype i = 0; i < translations->size(); ++i)
            job->cues[first + i].translation = translations->at(i);
    }
    ++job->batch;
    translateBatch(job);
}

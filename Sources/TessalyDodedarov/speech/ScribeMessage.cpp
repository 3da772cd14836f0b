/*
 * Turns one text frame from the realtime service into at most one SpeechEvent, and returns nothing
 * for frames it cannot read or has no use for. `read` parses the frame as JSON, picks the handler
 * by the string `message_type`, and builds the event with the SpeechEvent factories. Partial
 * transcripts may carry per-word speaker ids lined up by `Speakers::align`. Any type not handled
 * by name falls through to a generic closing event, but only when the frame carries a string
 * `error`.
 */
#include "speech/ScribeMessage.h"

#include "speech/Speakers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {
// User-facing texts of the fatal events; the kind passed next to each, not its wording, tells the
// key refusal and the quota apart.
const QString fatalAuth = QStringLiteral("ElevenLabs 密钥无效，请在设置里重新填写。");
const QString fatalQuota = QStringLiteral("ElevenLabs 额度已用完。");
const QString fatalTerms = QStringLiteral("需要先在 ElevenLabs 网站上接受服务条款。");

// Checked only after every type handled by name, so it matters only for the fallback: a listed
// type that carries an `error` string still yields no event.
bool isIgnoredType(const QString &type)
{
    static const QStringList ignored = {
        QStringLiteral("warning"),
        QStringLiteral("insufficient_audio_activity"),
        QStringLiteral("commit_throttled"),
        QStringLiteral("diarized_transcript"),
        QStringLiteral("committed_transcript_with_timestamps"),
    };
    return ignored.contains(type);
}
}

std::optional<SpeechEvent> ScribeMessage::read(const QString &text)
{
    // Malformed JSON, or a top level that is an array or a scalar, gives no event rather than an
    // error.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject message = document.object();
    const QJsonValue typeValue = message.value(QStringLiteral("message_type"));
    if (!typeValue.isString())
        return std::nullopt;
    const QString type = typeValue.toString();

    if (type == QLatin1String("session_started"))
        return SpeechEvent::started();
    if (type == QLatin1String("partial_transcript")) {
        // A missing or non-string `text` reads as empty, so an empty partial is still reported.
        const QString partial = message.value(QStringLiteral("text")).toString();
        std::optional<SpeakerList> speakers;
        const QJsonValue words = message.value(QStringLiteral("words"));
        // Without a `words` array the speakers stay absent, which differs from an empty array:
        // that aligns an empty item list.
        if (words.isArray()) {
            // Only a list made entirely of objects counts as a word list.
            QList<QJsonObject> items;
            bool allObjects = true;
            for (const QJsonValue &item : words.toArray()) {
                if (!item.isObject()) {
                    allObjects = false;
                    break;
                }
                items.append(item.toObject());
            }
            if (allObjects)
                speakers = Speakers::align(items, partial);
        }
        return SpeechEvent::partial(partial, std::move(speakers));
    }
    if (type == QLatin1String("committed_transcript")) {
        // Trimming drops whitespace-only commits, keeping the rule that a committed event's text
        // is never empty.
        const QString committed = message.value(QStringLiteral("text")).toString().trimmed();
        if (committed.isEmpty())
            return std::nullopt;
        return SpeechEvent::committed(committed);
    }
    if (type == QLatin1String("auth_error"))
        return SpeechEvent::fatal(fatalAuth, StopReason::Kind::invalidKey);
    if (type == QLatin1String("quota_exceeded"))
        return SpeechEvent::fatal(fatalQuota, StopReason::Kind::quotaUsedUp);
    if (type == QLatin1String("unaccepted_terms"))
        return SpeechEvent::fatal(fatalTerms, StopReason::Kind::other);
    if (type == QLatin1String("speakers_merged")) {
        const QJsonValue from = message.value(QStringLiteral("from_speaker_id"));
        const QJsonValue to = message.value(QStringLiteral("to_speaker_id"));
        // Both ids must be strings; a merge given numeric ids yields nothing.
        if (from.isString() && to.isString())
            return SpeechEvent::speakersMerged(from.toString(), to.toString());
        return std::nullopt;
    }
    if (isIgnoredType(type))
        return std::nullopt;
    const QJsonValue error = message.value(QStringLiteral("error"));
    // Example: {"message_type":"x","error":"y"} closes with reason "x：y", joined by a full-width
    // colon.
    if (error.isString())
        return SpeechEvent::closed(type + QStringLiteral("：") + error.toString());
    return std::nullopt;
}

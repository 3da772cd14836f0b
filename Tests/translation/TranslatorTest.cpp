/*
 * Checks the Translator through a TranslatorRig whose fake server records each request and lets a
 * case reply to it, stream pieces, drop it or fail it, while the rig's event list records what the
 * translator reported as strings such as "begin 100 ...", "append 100 ..." and "finish 100 ok".
 * The cases cover how queued speech is batched and continued, how the correction head and the
 * English alternate are parsed out of the stream, and how history grows and is cut. They also
 * cover retries, fatal failures, a missing key, reset, and the helpers that judge corrections and
 * alternates. A key is stored for the whole run and put back before each case, because one case
 * removes it.
 */
#include "TestMain.h"

#include <QJsonDocument>

#include "fakes/TranslatorRig.h"
#include "platform/Keychain.h"
#include "translation/DeepSeekTransport.h"
#include "translation/Translator.h"

#include <QJsonArray>

namespace {
using Entry = std::tuple<QString, bool, SpeechLanguage>;
using Rig = TranslatorRig;
} // namespace

// Lets SpeechLanguage be a data-table column and be read back with QFETCH.
Q_DECLARE_METATYPE(SpeechLanguage)

class TranslatorTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void batching_data();
    void batching();
    void continuation_data();
    void continuation();
    void streamedPieces();
    void correctionHead_data();
    void correctionHead();
    void thirdLanguageAlternate_data();
    void thirdLanguageAlternate();
    void liveRequestCarriesStableMemoryAndHints();
    void contextGrowsAndIsCut();
    void historyFollowsDirection();
    void retryAfterFailure_data();
    void retryAfterFailure();
    void retryStartsFromEmptyHead();
    void fatalFailureKeepsQueuedSpeech();
    void missingKeyKeepsQueuedSpeech();
    void resetSilencesOldRequest();
    void resetDropsHeldHead();
    void queueAccess();

    void plausibleCorrection_data();
    void plausibleCorrection();
    void mayBeCorrectionHead_data();
    void mayBeCorrectionHead();
    void usefulAlternate_data();
    void usefulAlternate();
};

// Stores a key before any case runs, so requests can go out without the missing-key path.
void TranslatorTest::initTestCase()
{
    QVERIFY(Keychain::set(QStringLiteral("sk-translator-test"), Keychain::deepSeekAccount));
}

// Runs before every case; missingKeyKeepsQueuedSpeech clears the key, and without this the cases
// after it would all take the missing-key path.
void TranslatorTest::init()
{
    // A test that removed the key must not leave the next one without it.
    if (!Keychain::get(Keychain::deepSeekAccount))
        QVERIFY(Keychain::set(QStringLiteral("sk-translator-test"), Keychain::deepSeekAccount));
}

// Writes an empty value, the same way missingKeyKeepsQueuedSpeech takes the key away, so the run
// leaves no test key behind.
void TranslatorTest::cleanupTestCase()
{
    Keychain::set(QString(), Keychain::deepSeekAccount);
}

// Each row lists queued entries as (text, new turn, language) and the request texts expected. A
// batch ends at a new turn or a change of language; English pieces are joined with a space and
// Chinese ones with none.
void TranslatorTest::batching_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QStringList>("batches");

    const auto en = SpeechLanguage::english;
    const auto zh = SpeechLanguage::chinese;
    QTest::newRow("turn and language split")
        << QList<Entry>{{"Hello there.", true, en}, {"How are you?", false, en}, {"你好。", false, zh},
                        {"Fine.", false, en}}
        << QStringList{"Hello there. How are you?", "你好。", "Fine."};
    QTest::newRow("a new turn starts a batch")
        << QList<Entry>{{"One.", false, en}, {"Two.", true, en}, {"Three.", false, en}}
        << QStringList{"One.", "Two. Three."};
    QTest::newRow("chinese joins without spaces")
        << QList<Entry>{{"我们。", false, zh}, {"开始。", false, zh}} << QStringList{"我们。开始。"};
}

void TranslatorTest::batching()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QStringList, batches);
    Rig rig;
    // Replying as each request arrives lets every batch finish and the next go out without the
    // case stepping the server.
    rig.server.onRequest = [&rig](int i) { rig.server.reply(i, {QStringLiteral("好")}); };
    for (const auto &[text, newTurn, language] : entries)
        rig.enqueue(text, language, newTurn);
    rig.translator.pump();
    QTRY_COMPARE(rig.starting("finish").size(), batches.size());
    QCOMPARE(rig.server.count(), batches.size());
    for (int i = 0; i < batches.size(); ++i) {
        QCOMPARE(rig.server.at(i).lastUser(), batches[i]);
        QVERIFY(rig.starting("begin")[i].startsWith(QStringLiteral("begin %1 %2").arg(100 + i).arg(batches[i])));
        QVERIFY(rig.has(QStringLiteral("finish %1 ok").arg(100 + i)));
    }
    QVERIFY(rig.translator.queue.isEmpty());
    QVERIFY(!rig.translator.running());
}

void TranslatorTest::continuation_data()
{
    QTest::addColumn<QString>("firstText");
    QTest::addColumn<double>("after");
    QTest::addColumn<bool>("newTurn");
    QTest::addColumn<SpeechLanguage>("language");
    QTest::addColumn<bool>("continues");

    QTest::newRow("within 8 s") << "we went to the" << 7.9 << false << SpeechLanguage(SpeechLanguage::english) << true;
    QTest::newRow("8 s is too late") << "we went to the" << 8.0 << false << SpeechLanguage(SpeechLanguage::english) << false;
    QTest::newRow("new turn") << "we went to the" << 1.0 << true << SpeechLanguage(SpeechLanguage::english) << false;
    QTest::newRow("other language") << "we went to the" << 1.0 << false << SpeechLanguage(SpeechLanguage::other) << false;
    QTest::newRow("finished sentence") << "we went home." << 1.0 << false << SpeechLanguage(SpeechLanguage::english) << false;
    QTest::newRow("open japanese ending") << "雨が降ったけど、" << 1.0 << false << SpeechLanguage(SpeechLanguage::english) << true;
}

void TranslatorTest::continuation()
{
    QFETCH(QString, firstText);
    QFETCH(double, after);
    QFETCH(bool, newTurn);
    QFETCH(SpeechLanguage, language);
    QFETCH(bool, continues);

    Rig rig;
    rig.enqueue(firstText, SpeechLanguage::english);
    rig.translator.pump();
    QTRY_COMPARE(rig.server.count(), 1);
    // The reply is given at time 200, so each row's gap is measured from that moment.
    rig.now = 200.0;
    rig.server.reply(0, {QStringLiteral("我们去了")});
    QTRY_VERIFY(rig.has("finish 100 ok"));

    rig.now = 200.0 + after;
    rig.enqueue(QStringLiteral("store"), language, newTurn);
    rig.translator.pump();
    if (continues) {
        QVERIFY(rig.has("continue 100 store"));
        QVERIFY(rig.has(QStringLiteral("language 100 %1").arg(TranslatorRig::name(language))));
    } else {
        QVERIFY(rig.has(QStringLiteral("begin 101 store%1").arg(newTurn ? " [turn]" : "")));
        QVERIFY(rig.starting("continue").isEmpty());
    }
    QTRY_COMPARE(rig.server.count(), 2);
    rig.server.reply(1, {QStringLiteral("商店")});
    QTRY_COMPARE(rig.starting("finish").size(), 2);
    // Whether the piece continued or not, the translated piece must land on the line that took the
    // text: 100 when continuing, 101 otherwise.
    QVERIFY(rig.has(QStringLiteral("finish %1 ok").arg(continues ? 100 : 101)));
    QVERIFY2(rig.has(QStringLiteral("append %1 商店").arg(continues ? 100 : 101)), qPrintable(rig.events.join(" / ")));
}

void TranslatorTest::streamedPieces()
{
    Rig rig;
    // The fourth argument is the time each piece was spoken; the second piece is earlier (95.0),
    // so the batch's earliest speech is at 95.0.
    rig.enqueue(QStringLiteral("Good morning"), SpeechLanguage::english, true, 96.0);
    rig.enqueue(QStringLiteral("everyone."), SpeechLanguage::english, false, 95.0);
    rig.translator.pump();
    QCOMPARE(rig.events, (QStringList{"begin 100 Good morning everyone. [turn]", "language 100 en"}));
    QTRY_COMPARE(rig.server.count(), 1);

    rig.now = 101.5;
    // A piece of blanks alone is not visible text: no latency and no append come from it.
    rig.server.delta(0, QStringLiteral("  "));
    rig.server.delta(0, QStringLiteral(" 大家"));
    // The leading space of the first visible piece is dropped ("大家"), while later pieces keep
    // theirs ("  早上好" holds the separator plus the piece's own space).
    QTRY_VERIFY(rig.has("append 100 大家"));
    rig.now = 102.0;
    rig.server.delta(0, QStringLiteral(" 早上好"));
    rig.server.finish(0);
    QTRY_VERIFY(rig.has("finish 100 ok"));
    // Latency once, at the first visible piece, from the earliest speech of the batch.
    QCOMPARE(rig.events, (QStringList{"begin 100 Good morning everyone. [turn]", "language 100 en",
                                          "latency 6.5 1.5", "append 100 大家", "append 100  早上好",
                                          "finish 100 ok"}));
    // The stored pair keeps the whole reply trimmed ("大家 早上好"), with an empty alternate.
    QCOMPARE(rig.translator.context(),
             (QList<DeepSeek::Pair>{{"Good morning everyone.", "大家 早上好", ""}}));
    QVERIFY(!rig.translator.openLine);
}

void TranslatorTest::correctionHead_data()
{
    QTest::addColumn<QStringList>("pieces");
    // The source "我们今天讨论预算" has 8 characters. The 1.5 row's head has 12 (12/8 = 1.5, accepted);
    // the 1.6 row's head has 13 (13/8 ≈ 1.63, refused, yet its head line is still taken out of the
    // text shown).
    QTest::addColumn<QStringList>("expected"); // events after "language 100 zh"
    QTest::addColumn<QString>("contextSource");

    const QString source = QStringLiteral("我们今天讨论预算");
    // The label "校对：" may be split across pieces. The corrected head is reported before any
    // latency, and the stored pair uses the corrected source in place of the spoken one.
    QTest::newRow("head across pieces accepted")
        << QStringList{"校", "对：我们今天", "讨论欲算\nWe discuss", " the budget."}
        << QStringList{"corrected 100 我们今天讨论欲算", "latency 0 0", "append 100 We discuss",
                       "append 100  the budget.", "finish 100 ok"}
        << QStringLiteral("我们今天讨论欲算");
    QTest::newRow("english head refused but removed")
        << QStringList{"校对：we talk budget now\n", "We discuss the budget."}
        << QStringList{"latency 0 0", "append 100 We discuss the budget.", "finish 100 ok"} << source;
    QTest::newRow("head 1.6 times as long refused")
        << QStringList{"校对：我们今天讨论预算我们今天讨\nWe discuss."}
        << QStringList{"latency 0 0", "append 100 We discuss.", "finish 100 ok"} << source;
    QTest::newRow("head 1.5 times as long accepted")
        << QStringList{"校对：我们今天讨论欲算我们今天\nWe discuss."}
        << QStringList{"corrected 100 我们今天讨论欲算我们今天", "latency 0 0", "append 100 We discuss.",
                       "finish 100 ok"}
        << QStringLiteral("我们今天讨论欲算我们今天");
    QTest::newRow("no label shows at once")
        << QStringList{"We", " discuss."} << QStringList{"latency 0 0", "append 100 We", "append 100  discuss.",
                                                         "finish 100 ok"}
        << source;
    // With no line break after the head, no translation follows it: the line fails and no pair is
    // stored.
    QTest::newRow("head completed only at the end")
        << QStringList{"\n 校对：我们今天讨论欲算"} << QStringList{"corrected 100 我们今天讨论欲算", "finish 100 failed"}
        << QString();
    // Text that could still become a label is held back; when the stream ends without one, it is
    // shown as ordinary text.
    QTest::newRow("unlabelled answer held until the end")
        << QStringList{"校对"} << QStringList{"latency 0 0", "append 100 校对", "finish 100 ok"} << source;
    // The first piece is 3 + 396 = 399 characters and may still be a head; "字" makes it 400, so
    // the whole held text is shown as translation, label included.
    QTest::newRow("head of 400 characters is given up")
        << QStringList{"校对：" + QString(396, u'长'), "字"}
        << QStringList{"latency 0 0", "append 100 校对：" + QString(396, u'长') + "字", "finish 100 ok"}
        << source;
}

void TranslatorTest::correctionHead()
{
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, expected);
    QFETCH(QString, contextSource);

    Rig rig;
    rig.enqueue(QStringLiteral("我们今天讨论预算"), SpeechLanguage::chinese);
    rig.translator.pump();
    QTRY_COMPARE(rig.server.count(), 1);
    rig.server.reply(0, pieces);
    QTRY_VERIFY(!rig.starting("finish").isEmpty());
    QCOMPARE(rig.events.mid(2), expected);
    if (contextSource.isEmpty())
        QVERIFY(rig.translator.context().isEmpty());
    else
        QCOMPARE(rig.translator.context().value(0).english, contextSource);
}

void TranslatorTest::thirdLanguageAlternate_data()
{
    QTest::addColumn<SpeechLanguage>("language");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("expected"); // events after "language 100 ..."
    QTest::addColumn<QString>("contextAlt");

    // Only speech in the other language gets the format line asking for a second, "EN: " line. A
    // labelled line after a break becomes the alternate with its label removed, and later lines
    // are joined with a space.
    const SpeechLanguage other(SpeechLanguage::other);
    const SpeechLanguage en(SpeechLanguage::english);
    QTest::newRow("labelled english line")
        << other << QStringList{"大家好", "\nEN: Hello", "\neveryone"}
        << QStringList{"latency 0 0", "append 100 大家好", "alternate 100 Hello everyone", "finish 100 ok"}
        << "Hello everyone";
    QTest::newRow("line break inside a piece")
        << other << QStringList{"大家好\nEnglish: Hi all"}
        << QStringList{"latency 0 0", "append 100 大家好", "alternate 100 Hi all", "finish 100 ok"} << "Hi all";
    // A break before any text does not start the alternate line.
    QTest::newRow("leading line break does not start the alternate")
        << other << QStringList{"\n大家好"} << QStringList{"latency 0 0", "append 100 大家好", "finish 100 ok"} << "";
    // An alternate that matches the source letter for letter, ignoring case and punctuation, is
    // dropped even though it was labelled.
    QTest::newRow("repeat of the source is not useful")
        << en << QStringList{"大家好\n", "EN: bonjour, TOUT le monde!"}
        << QStringList{"latency 0 0", "append 100 大家好", "finish 100 ok"} << "";
    // Only the labels shown in the other rows are removed; "en:" stays as part of the alternate.
    QTest::newRow("lower-case label stays")
        << other << QStringList{"大家好\nen: hi"}
        << QStringList{"latency 0 0", "append 100 大家好", "alternate 100 en: hi", "finish 100 ok"} << "en: hi";
    QTest::newRow("empty alternate")
        << other << QStringList{"大家好\n", " EN: "} << QStringList{"latency 0 0", "append 100 大家好", "finish 100 ok"}
        << "";
}

void TranslatorTest::thirdLanguageAlternate()
{
    QFETCH(SpeechLanguage, language);
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, expected);
    QFETCH(QString, contextAlt);

    Rig rig;
    // Hints are set so the user message carries a reference block; the format-line check must hold
    // whatever comes before it.
    rig.translator.sentenceHints = [](const QString &) { return QStringLiteral("HINTS"); };
    rig.enqueue(QStringLiteral("Bonjour tout le monde"), language);
    rig.translator.pump();
    QTRY_COMPARE(rig.server.count(), 1);
    const QString formatLine =
        QStringLiteral("【格式】这一段不是英语：输出两行，第一行中文译文，第二行以“EN: ”开头的英文译文。");
    // The format line appears exactly when the speech is in the other language.
    QCOMPARE(rig.server.at(0).lastUser().contains(formatLine), language == SpeechLanguage::other);
    rig.server.reply(0, pieces);
    QTRY_VERIFY(!rig.starting("finish").isEmpty());
    QCOMPARE(rig.events.mid(2), expected);
    QCOMPARE(rig.translator.context().value(0).alt, contextAlt);
}

void TranslatorTest::liveRequestCarriesStableMemoryAndHints()
{
    // The live request carries the meeting's stable memory (the same for every sentence, so the
    // service can reuse the cached prompt), never the per-sentence memory of background work;
    // the sentence's own hints go into the reference block, before the text to translate.
    Rig rig;
    QStringList hintedSentences;
    // The per-sentence memory gets the sentence appended so that any leak into the request would
    // be easy to spot.
    rig.translator.memory = [](const QString &sentence) { return QStringLiteral("\n\n【逐句记忆】") + sentence; };
    rig.translator.stableMemory = [] { return QStringLiteral("\n\n【会议背景】心血管会议"); };
    rig.translator.sentenceHints = [&hintedSentences](const QString &sentence) {
        hintedSentences.append(sentence);
        // The leading blanks of the returned hint are trimmed, as the expected reference block
        // shows ("stent → 支架").
        return QStringLiteral("  stent → 支架\n");
    };
    rig.enqueue(QStringLiteral("The stent works."), SpeechLanguage::english);
    rig.translator.pump();
    QTRY_COMPARE(rig.server.count(), 1);
    const QString system = rig.server.at(0).system();
    // The stable memory must sit at the very end of the system message.
    QVERIFY2(system.endsWith(QStringLiteral("\n\n【会议背景】心血管会议")), qPrintable(system.right(80)));
    QVERIFY(!system.contains(QStringLiteral("【逐句记忆】")));
    // The hints are asked for once, with the speech text as the sentence.
    QCOMPARE(hintedSentences, QStringList{QStringLiteral("The stent works.")});
    QCOMPARE(rig.server.at(0).lastUser(),
             QStringLiteral("【本句参考】（只用于这一句，不要翻译）\nstent → 支架\n\n【请翻译这一段】The stent works."));
    rig.server.reply(0, {QStringLiteral("支架有效。")});
    QTRY_VERIFY(!rig.starting("finish").isEmpty());
}

void TranslatorTest::contextGrowsAndIsCut()
{
    Rig rig;
    // Each request is answered with "译文" and its request index, so the last stored Chinese text
    // shows which request it came from.
    rig.server.onRequest = [&rig](int i) { rig.server.reply(i, {QStringLiteral("译文%1").arg(i)}); };
    // Every sentence is a new turn, so 23 separate requests go out one after another.
    for (int i = 0; i < 23; ++i)
        rig.enqueue(QStringLiteral("Sentence %1.").arg(i), SpeechLanguage::english, true);
    rig.translator.pump();
    QTRY_COMPARE(rig.starting("finish").size(), 23);

    // Context seen by each begin: it grows to 20, and the 21st pair cuts it to the last 10.
    QList<int> expected;
    for (int i = 0; i <= 20; ++i)
        expected << i;
    // After pairs 0 to 20 (21 pairs) the history is cut to sentences 11 to 20, so the last two
    // requests see 10 and 11 pairs; adding 21 and 22 leaves 12 with "Sentence 11." first.
    expected << 10 << 11;
    QCOMPARE(rig.contextAtBegin, expected);
    QCOMPARE(rig.translator.context().size(), 12);
    QCOMPARE(rig.translator.context().first().english, QStringLiteral("Sentence 11."));
    QCOMPARE(rig.translator.context().last().chinese, QStringLiteral("译文22"));
    // Each request carries the history as user/assistant turns.
    QCOMPARE(rig.server.at(20).roles().size(), 1 + 2 * 20 + 1);
    QCOMPARE(rig.server.at(21).roles().size(), 1 + 2 * 10 + 1);
}

void TranslatorTest::historyFollowsDirection()
{
    Rig rig;
    // Only the Chinese request (index 1) returns a correction head, so the stored Chinese pair
    // uses the corrected source.
    rig.server.onRequest = [&rig](int i) {
        rig.server.reply(i, {i == 1 ? QStringLiteral("校对：你好世界\nHello world.") : QStringLiteral("好")});
    };
    rig.enqueue(QStringLiteral("First."), SpeechLanguage::english, true);
    rig.enqueue(QStringLiteral("你好世界。"), SpeechLanguage::chinese, true);
    rig.enqueue(QStringLiteral("Second."), SpeechLanguage::english, true);
    rig.enqueue(QStringLiteral("再见。"), SpeechLanguage::chinese, true);
    rig.translator.pump();
    QTRY_COMPARE(rig.starting("finish").size(), 4);
    // English requests see only English history and Chinese ones only Chinese history, so requests
    // 2 and 3 each carry one pair.
    QCOMPARE(rig.server.at(2).roles().size(), 1 + 2 + 1); // only "First."
    QCOMPARE(rig.server.at(3).roles().size(), 1 + 2 + 1); // only the Chinese pair
    const QJsonArray messages = rig.server.at(3).json.value("messages").toArray();
    // The history user turn is the corrected source, which drops the spoken "。", while the
    // assistant turn is the reply as received, head line included.
    QCOMPARE(messages.at(1).toObject().value("content").toString(), QStringLiteral("你好世界"));
    QCOMPARE(messages.at(2).toObject().value("content").toString(),
             QStringLiteral("校对：你好世界\nHello world."));
}

void TranslatorTest::retryAfterFailure_data()
{
    // A drop or a server error before any text is retried once with the same request body. A
    // failure after text has been shown is not retried: the line finishes as ok with what it has.
    QTest::addColumn<QString>("first");  // "drop", "500" or "text-then-drop"
    QTest::addColumn<QString>("second"); // "ok", "drop", "none"
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("retry succeeds") << "drop" << "ok"
                                    << QStringList{"latency 0 0", "append 100 好的", "finish 100 ok", "begin 101 Next. [turn]"};
    QTest::newRow("server error then success") << "500" << "ok"
                                               << QStringList{"latency 0 0", "append 100 好的", "finish 100 ok", "begin 101 Next. [turn]"};
    QTest::newRow("two failures") << "drop" << "drop" << QStringList{"finish 100 failed", "begin 101 Next. [turn]"};
    QTest::newRow("text shown before the failure: no retry")
        << "text-then-drop" << "none" << QStringList{"latency 0 0", "append 100 部分", "finish 100 ok", "begin 101 Next. [turn]"};
}

void TranslatorTest::retryAfterFailure()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QStringList, expected);

    Rig rig;
    rig.enqueue(QStringLiteral("Hello."), SpeechLanguage::english);
    rig.translator.pump();
    QTRY_COMPARE(rig.server.count(), 1);
    rig.enqueue(QStringLiteral("Next."), SpeechLanguage::english, true);
    if (first == "drop") {
        rig.server.drop(0);
    } else if (first == "500") {
        rig.server.fail(0, 500);
    } else {
        rig.server.delta(0, QStringLiteral("部分"));
        QTRY_VERIFY(rig.has("append 100 部分"));
        rig.server.drop(0);
    }
    if (second != "none") {
        // The failure travels through the network thread before the retry goes out: slow on a
        // busy machine, so the wait is generous (it ends as soon as the retry arrives).
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.count(), 2, 15000);
        // On a mismatch, which members differ, and the last message of each: QCOMPARE (and a
        // long message) would cut the bodies short.
        const auto differences = [&rig] {
            const QJsonObject a = rig.server.at(0).json;
            const QJsonObject b = rig.server.at(1).json;
            QStringList out;
            // The keys come from both bodies so that a member present on one side only is listed;
            // contains keeps each key once.
            for (const QString &key : a.keys() + b.keys()) {
                if (a.value(key) != b.value(key) && !out.contains(key))
                    out.append(key);
            }
            return out.join(u',') + QStringLiteral(" | ") + rig.server.at(0).lastUser()
                + QStringLiteral(" | ") + rig.server.at(1).lastUser() + QStringLiteral(" | ")
                + rig.events.join(QStringLiteral(" / "));
        };
        // A retry must resend exactly the first body, not one rebuilt from partly received text.
        QVERIFY2(rig.server.at(1).json == rig.server.at(0).json, qPrintable(differences()));
        if (second == "ok")
            rig.server.reply(1, {QStringLiteral("好的")});
        else
            rig.server.drop(1);
    }
    QTRY_VERIFY2(rig.has("begin 101 Next. [turn]"), qPrintable(rig.events.join(" / ") + QString::number(rig.server.count())));
    QCOMPARE(rig.events.mid(2, expected.size()), expected);
    // The next batch is a new request; nothing else retried.
    QTRY_COMPARE(rig.server.count(), second == "none" ? 2 : 3);
}

void TranslatorTest::retryStartsFromEmptyHead()
{
    Rig rig;
    rig.enqueue(QStringLiteral("我们今天讨论预算"), SpeechLanguage::chinese);
    rig.translator.pump();
    QTRY_COMPARE(rig.server.count(), 1);
    // The first attempt breaks off inside the head line.
    rig.server.delta(0, QStringLiteral("校对：我们今"));
    rig.server.drop(0);
    QTRY_COMPARE_WITH_TIMEOUT(rig.server.count(), 2, 15000); // see retryAfterFailure
    rig.server.reply(1, {QStringLiteral("校对：我们今天讨论欲算\n"), QStringLiteral("We discuss the budget.")});
    QTRY_VERIFY(!rig.starting("finish").isEmpty());
    // Only the retry's head shows in the events: the first attempt's partial head left no trace.
    QCOMPARE(rig.events.mid(2), (QStringList{"corrected 100 我们今天讨论欲算", "latency 0 0",
                                                 "append 100 We discuss the budget.", "finish 100 ok"}));
}

void TranslatorTest::fatalFailureKeepsQueuedSpeech()
{
    Rig rig;
    rig.enqueue(QStringLiteral("Hello."), SpeechLanguage::english);
    rig.translator.pump();
    QTRY_COMPARE(rig.server.count(), 1);
    rig.enqueue(QStringLiteral("Second."), SpeechLanguage::english, true);
    rig.enqueue(QStringLiteral("第三句。"), SpeechLanguage::chinese, false);
    // Background recheck work is sent alongside the live request.
    rig.translator.recheck(Translator::BackfillItem(7, QStringLiteral("Old line."), {}), QStringLiteral("hint"));
    QTRY_COMPARE(rig.server.count(), 2);
    rig.translator.recheck(Translator::BackfillItem(8, QStringLiteral("Older."), {}), QStringLiteral("h"));
    rig.translator.recheck(Translator::BackfillItem(9, QStringLiteral("Oldest."), {}), QStringLiteral("h"));
    QTRY_COMPARE(rig.server.count(), 3);
    // After three requests one background item is still waiting without a request of its own.
    QCOMPARE(rig.translator.backfillItems().size(), 1);

    // A 401 is fatal: there is no retry, and everything still queued is finished as failed.
    rig.server.fail(0, 401);
    QTRY_VERIFY(!rig.starting("fatal").isEmpty());
    // The failed line is finished, and the speech still waiting becomes lines of its own.
    QCOMPARE(rig.events.mid(2), (QStringList{
        "finish 100 failed",
        "begin 101 Second. [turn]", "language 101 en", "finish 101 failed",
        "begin 102 第三句。", "language 102 zh", "finish 102 failed",
        "fatal DeepSeek 密钥无效，请在设置里重新填写。"}));
    QVERIFY(rig.translator.queue.isEmpty());
    QVERIFY(rig.translator.backfillItems().isEmpty());
    QVERIFY(!rig.translator.running());
    // No request is sent after the fatal failure.
    QCOMPARE(rig.server.count(), 3);
}

void TranslatorTest::missingKeyKeepsQueuedSpeech()
{
    // Storing an empty value leaves the translator without a key for the rest of this case.
    QVERIFY(Keychain::set(QString(), Keychain::deepSeekAccount));
    Rig rig;
    rig.enqueue(QStringLiteral("One"), SpeechLanguage::english, true);
    rig.enqueue(QStringLiteral("two."), SpeechLanguage::english);
    rig.enqueue(QStringLiteral("三。"), SpeechLanguage::chinese);
    // With no key, pump reports every queued entry as its own failed line and then the fatal
    // message, all before it returns, so no wait is needed.
    rig.translator.pump();
    QCOMPARE(rig.events, (QStringList{
        "begin 100 One [turn]", "language 100 en", "finish 100 failed",
        "begin 101 two.", "language 101 en", "finish 101 failed",
        "begin 102 三。", "language 102 zh", "finish 102 failed",
        "fatal 请先在设置里填写 DeepSeek 密钥。"}));
    QVERIFY(rig.translator.queue.isEmpty());
    QVERIFY(!rig.translator.running());

    // Background work without a key is dropped silently.
    rig.translator.correct(Translator::BackfillItem(3, QStringLiteral("你好"), {}));
    QVERIFY(rig.translator.backfillItems().isEmpty());
    // The 10 events are the nine line events and the fatal message; the dropped background work
    // adds none.
    QCOMPARE(rig.events.size(), 10);
    // Waits briefly so that a request sent late would still show in the count.
    QTest::qWait(50);
    QCOMPARE(rig.server.count(), 0);
}

void TranslatorTest::resetSilencesOldRequest()
{
    Rig rig;
    rig.enqueue(QStringLiteral("Old meeting."), SpeechLanguage::english);
    rig.translator.pump();
    QTRY_COMPARE(rig.server.count(), 1);
    rig.server.delta(0, QStringLiteral("旧的"));
    QTRY_VERIFY(rig.has("append 100 旧的"));
    rig.translator.recheck(Translator::BackfillItem(5, QStringLiteral("Old line."), {}), QStringLiteral("h"));
    QTRY_COMPARE(rig.server.count(), 2);

    // reset raises the generation by one; deliveries from requests made under the old generation
    // are silenced.
    const int before = rig.translator.generation();
    rig.translator.reset();
    QCOMPARE(rig.translator.generation(), before + 1);
    QVERIFY(!rig.translator.running());
    QVERIFY(rig.translator.context().isEmpty());
    QVERIFY(rig.translator.backfillInFlight().isEmpty());
    const QStringList seen = rig.events;

    // The new meeting's request runs while the old ones still deliver.
    rig.enqueue(QStringLiteral("New meeting."), SpeechLanguage::english);
    rig.translator.pump();
    // Requests 0 and 1 belong to the old meeting and request 2 to the new one; line ids go on from
    // 101 after the reset.
    QTRY_COMPARE(rig.server.count(), 3);
    rig.server.delta(0, QStringLiteral("迟到的"));
    rig.server.finish(0);
    rig.server.reply(1, {QStringLiteral("迟到的重译")});
    rig.server.reply(2, {QStringLiteral("新的")});
    QTRY_VERIFY(rig.has("finish 101 ok"));
    QTest::qWait(50);
    const QStringList fresh{"begin 101 New meeting.", "language 101 en", "latency 0 0", "append 101 新的",
                            "finish 101 ok"};
    // Only the new line's events were added after the reset: the late old replies produced
    // nothing, and the history holds only the new pair.
    QCOMPARE(rig.events, seen + fresh);
    QCOMPARE(rig.translator.context(), (QList<DeepSeek::Pair>{{"New meeting.", "新的", ""}}));
}

void TranslatorTest::resetDropsHeldHead()
{
    Rig rig;
    rig.enqueue(QStringLiteral("我们今天讨论预算"), SpeechLanguage::chinese);
    rig.translator.pump();
    QTRY_COMPARE(rig.server.count(), 1);
    // The head has no line break yet, so the translator holds it back and has reported nothing for
    // it.
    rig.server.delta(0, QStringLiteral("校对：我们今天讨论欲算"));
    QTest::qWait(20);
    // After reset, the old request's finish must not release the held head as a correction or as
    // text.
    rig.translator.reset();
    rig.server.finish(0);
    QTest::qWait(50);
    QCOMPARE(rig.events, (QStringList{"begin 100 我们今天讨论预算", "language 100 zh"}));
}

void TranslatorTest::queueAccess()
{
    // Built directly from a transport with empty endpoints; only the queue is used and no request
    // is sent.
    Translator translator(DeepSeekTransport::streamer(Endpoints(), {}));
    QCOMPARE(translator.queuedText(), QString());
    translator.queue.append({QStringLiteral("Hello"), false, 0, SpeechLanguage::english});
    translator.queue.append({QStringLiteral("世界"), false, 0, SpeechLanguage::chinese});
    translator.queue.append({QStringLiteral("again"), false, 0, SpeechLanguage::english});
    // queuedText joins the queued texts with no separator, in queue order.
    QCOMPARE(translator.queuedText(), QStringLiteral("Hello世界again"));
    // drainQueue hands back each text in order and leaves the queue empty.
    QCOMPARE(translator.drainQueue(), (QStringList{"Hello", "世界", "again"}));
    QVERIFY(translator.queue.isEmpty());
}

// A correction is plausible when it differs from the source, is not English, and its length is
// between 0.6 and 1.5 times the source's. 3/5 = 0.6 and 6/4 = 1.5 are kept; 2/4 = 0.5 and 7/4 =
// 1.75 are not; an empty source counts as length 1, so 1/1 passes.
void TranslatorTest::plausibleCorrection_data()
{
    QTest::addColumn<QString>("corrected");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("expected");
    QTest::newRow("same length") << "人工智能" << "人工只能" << true;
    QTest::newRow("unchanged") << "人工智能" << "人工智能" << false;
    QTest::newRow("empty") << "" << "人工只能" << false;
    QTest::newRow("english") << "artificial" << "人工只能" << false;
    QTest::newRow("0.6 kept") << "一二三" << "一二三四五" << true;
    QTest::newRow("below 0.6") << "一二" << "一二三四" << false;
    QTest::newRow("1.5 kept") << "一二三四五六" << "一二三四" << true;
    QTest::newRow("above 1.5") << "一二三四五六七" << "一二三四" << false;
    QTest::newRow("empty source counts as 1") << "好" << "" << true;
}

void TranslatorTest::plausibleCorrection()
{
    QFETCH(QString, corrected);
    QFETCH(QString, source);
    QTEST(Translator::plausibleCorrection(corrected, source), "expected");
}

// Text may still be a correction head while it is empty or blank, or is a prefix of the label, the
// label with either colon, or a labelled head under 400 characters (3 + 396 = 399 passes, 3 + 397
// = 400 does not). A blank inside the label rules it out.
void TranslatorTest::mayBeCorrectionHead_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("white space") << " \n\t" << true;
    QTest::newRow("first character") << "\n 校" << true;
    QTest::newRow("label without colon") << "校对" << true;
    QTest::newRow("ascii colon") << "校对:我" << true;
    QTest::newRow("full label") << "校对：我们" << true;
    QTest::newRow("399 characters") << "校对：" + QString(396, u'字') << true;
    QTest::newRow("400 characters") << "校对：" + QString(397, u'字') << false;
    QTest::newRow("other text") << "We" << false;
    QTest::newRow("label with blank") << "校对 :" << false;
}

void TranslatorTest::mayBeCorrectionHead()
{
    QFETCH(QString, text);
    QTEST(Translator::mayBeCorrectionHead(text), "expected");
}

// An alternate is useful only when its letters differ from the source's, ignoring case and
// punctuation; with no letters on either side they count as the same.
void TranslatorTest::usefulAlternate_data()
{
    QTest::addColumn<QString>("alternate");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("expected");
    QTest::newRow("different") << "Hello everyone" << "Bonjour tout le monde" << true;
    QTest::newRow("same letters") << "Hello, EVERYONE!" << "hello everyone" << false;
    QTest::newRow("both without letters") << "..." << "!!" << false;
}

void TranslatorTest::usefulAlternate()
{
    QFETCH(QString, alternate);
    QFETCH(QString, source);
    QTEST(Translator::usefulAlternate(alternate, source), "expected");
}

DODEDAROV_TEST(TranslatorTest)
#include "TranslatorTest.moc"

/*
 * Tests for CaptionPipeline, which turns growing speech text into caption outputs. The
 * table-driven roads test feeds each row's script to a fresh pipeline through PipelineScript::play
 * and compares the whole list of outputs. In a script, "p" is a partial, "c" a commit, "t" a tick
 * and "f" a flush, each with a time in seconds and text. Speaker labels follow " | ", one per
 * word, and "-" marks an unknown speaker. Each expected output starts with the 1-based number of
 * the step that produced it. The remaining tests call partial, committed and flush directly and
 * read language, offset, englishOnly, pendingEnglish and the segmenter history.
 */
#include "TestMain.h"

#include "speech/CaptionPipeline.h"
#include "speech/PipelineScript.h"

namespace {

// Turns a row's language column into the pipeline's raw language. Any name other than the two
// handled gives no raw language, which is how the translation rows build a pipeline without one.
std::optional<SpeechLanguage> rawLanguageNamed(const QString &name)
{
    if (name == u"english")
        return SpeechLanguage::english;
    if (name == u"chinese")
        return SpeechLanguage::chinese;
    return std::nullopt;
}

}

// The app cuts captions at the interpreting pace; so do these tests.
constexpr bool interpreting = true;

// Each slot builds its own pipeline, so no test depends on another's state or on the order they
// run in.
class CaptionPipelineTest final : public QObject {
    Q_OBJECT

private slots:

    void roads_data();
    void roads();
    void startsOnTheRoadOfItsRawLanguage();
    void shortForeignTailIsWithheldFromPartials();
    void japaneseKeepsItsIdeographs_data();
    void japaneseKeepsItsIdeographs();
    void pendingEnglish();
};

// Declares the three columns of each row: the raw language name, the script steps and the expected
// outputs in order.
void CaptionPipelineTest::roads_data()
{
    QTest::addColumn<QString>("rawLanguage");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("outputs");

    // Steps 3 and 4 already repeat 我们, yet nothing goes out. At step 5 six characters have been
    // heard and the first four go out. Each later partial releases one more character, and the
    // commit hands on the rest and closes the line.
    QTest::newRow("raw chinese: a short run waits, then words pass through as they settle")
        << u"chinese"_qs
        << QStringList{u"p 1.0 我们"_qs, u"p 1.1 我们今"_qs, u"p 1.2 我们今天"_qs, u"p 1.3 我们今天开"_qs,
                       u"p 1.4 我们今天开会"_qs, u"p 1.5 我们今天开会了"_qs, u"c 1.6 我们今天开会了。"_qs}
        << QStringList{u"5: english: 我们今天"_qs, u"6: english: 开"_qs, u"7: english: 会了。"_qs,
                       u"7: closeEnglish"_qs};

    // A word goes out once three partials in a row have held it, never while it is the last word.
    // "Good morning" (steps 1–3) goes at step 3 and "everyone" (steps 2–4) at step 4. Commit 5
    // releases "and welcome" without closing, since no sentence ended; commit 6 ends one and
    // closes.
    QTest::newRow("raw english: the line stays open until a sentence ends")
        << u"english"_qs
        << QStringList{u"p 1.0 Good morning"_qs, u"p 1.2 Good morning everyone"_qs,
                       u"p 1.4 Good morning everyone and"_qs, u"p 1.6 Good morning everyone and welcome"_qs,
                       u"c 1.8 Good morning everyone and welcome"_qs, u"c 3.0 to the show."_qs}
        << QStringList{u"3: english: Good morning"_qs, u"4: english: everyone"_qs,
                       u"5: english: and welcome"_qs, u"6: english: to the show."_qs, u"6: closeEnglish"_qs};

    // The tick at step 2 produces nothing; only the flush at step 3 closes the line left open by
    // the commit.
    QTest::newRow("raw english: flush closes an open line")
        << u"english"_qs << QStringList{u"c 1.0 and so"_qs, u"t 30"_qs, u"f"_qs}
        << QStringList{u"1: english: and so"_qs, u"3: closeEnglish"_qs};

    // Each flush emits a close of its own, even with no text on the line.
    QTest::newRow("raw english: flush always closes, even when nothing was shown")
        << u"english"_qs << QStringList{u"f"_qs, u"f"_qs}
        << QStringList{u"1: closeEnglish"_qs, u"2: closeEnglish"_qs};

    // The word-less commit at step 2 follows a closed line and emits a close. The same commit at
    // step 4 follows the open "and so", emits nothing, and leaves that line open.
    QTest::newRow("raw english: a commit with nothing open still closes")
        << u"english"_qs << QStringList{u"c 1.0 Hello."_qs, u"c 2.0 …"_qs, u"c 3.0 and so"_qs, u"c 4.0 …"_qs}
        << QStringList{u"1: english: Hello."_qs, u"1: closeEnglish"_qs, u"2: closeEnglish"_qs,
                       u"3: english: and so"_qs};

    // Step 3 shows all but the last word, "now". Commit 4 repeats only words already shown, so it
    // adds nothing and keeps the line open. Commit 5 ends a sentence and closes it.
    QTest::newRow("raw english: a commit of shown words keeps the line open")
        << u"english"_qs
        << QStringList{u"p 1.0 we will go now"_qs, u"p 1.1 we will go now"_qs, u"p 1.2 we will go now"_qs,
                       u"c 1.3 we will go"_qs, u"c 2.0 home."_qs}
        << QStringList{u"3: english: we will go"_qs, u"5: english: home."_qs, u"5: closeEnglish"_qs};

    // After the flush, the second text is counted from scratch: three partials are needed again
    // before "four five" goes out at step 7.
    QTest::newRow("raw english: flush starts the next segment afresh")
        << u"english"_qs
        << QStringList{u"p 1.0 one two three"_qs, u"p 1.1 one two three"_qs, u"p 1.2 one two three"_qs, u"f"_qs,
                       u"p 2.0 four five six"_qs, u"p 2.1 four five six"_qs, u"p 2.2 four five six"_qs}
        << QStringList{u"3: english: one two"_qs, u"4: closeEnglish"_qs, u"7: english: four five"_qs};

    // Without a raw language, translation cuts at sentence ends: "We agree." goes at step 3 while
    // "Then we" waits. The flush drops the uncommitted "Then we", and the new text gives just
    // "Yes." at step 7.
    QTest::newRow("translation: flush starts the next segment afresh")
        << u""_qs
        << QStringList{u"p 1.0 We agree. Then we"_qs, u"p 1.1 We agree. Then we"_qs, u"p 1.2 We agree. Then we"_qs,
                       u"f"_qs, u"p 2.0 Yes. Sure thing"_qs, u"p 2.1 Yes. Sure thing"_qs, u"p 2.2 Yes. Sure thing"_qs}
        << QStringList{u"3: translate: We agree."_qs, u"7: translate: Yes."_qs};

    // The commit at 1.0 ends no sentence, so its words stay as a carry. The tick at 3.4 still
    // holds it and the one at 3.6 releases it. The closing flush then has nothing left to give.
    QTest::newRow("translation: flush gives the carry or nothing, ticks release it")
        << u""_qs << QStringList{u"f"_qs, u"c 1.0 we went to the"_qs, u"t 3.4"_qs, u"t 3.6"_qs, u"f"_qs}
        << QStringList{u"4: translate: we went to the"_qs};

    // Once Chinese follows, the English words are handed on at step 3 without waiting for a
    // sentence end. The Chinese sentence goes at the commit in step 5.
    QTest::newRow("display both: chinese speech closes the english part at once")
        << u""_qs
        << QStringList{u"p 1.0 We will review the budget"_qs, u"p 1.2 We will review the budget 我们"_qs,
                       u"p 1.4 We will review the budget 我们今天"_qs,
                       u"p 1.6 We will review the budget 我们今天讨论预算。"_qs,
                       u"c 1.8 We will review the budget 我们今天讨论预算。"_qs}
        << QStringList{u"3: translate: We will review the budget"_qs, u"5: translate: 我们今天讨论预算。"_qs};

    // Three equal partials on the raw English road; Chinese speech closes the English line at step
    // 1, and "我们开始吧。" is translated at step 3.
    const QStringList chineseFirst{u"p 1.0 我们开始吧。今天"_qs, u"p 1.1 我们开始吧。今天"_qs,
                                   u"p 1.2 我们开始吧。今天"_qs};
    // A single trailing English word in a commit stays with the Chinese text and is translated at
    // the flush.
    QTest::newRow("commit: one english word stays in the chinese part")
        << u"english"_qs << chineseFirst + QStringList{u"c 1.3 我们开始吧。 Apple"_qs, u"f"_qs}
        << QStringList{u"1: closeEnglish"_qs, u"3: translate: 我们开始吧。"_qs, u"5: translate: Apple"_qs};
    // Two English words in a commit, after all the Chinese was handed on, open a new English line
    // at step 4, which the flush closes.
    QTest::newRow("commit: two english words switch once the chinese was handed on")
        << u"english"_qs << chineseFirst + QStringList{u"c 1.3 我们开始吧。 Apple Watch"_qs, u"f"_qs}
        << QStringList{u"1: closeEnglish"_qs, u"3: translate: 我们开始吧。"_qs, u"4: english: Apple Watch"_qs,
                       u"5: closeEnglish"_qs};
    // Here "今天" has not been handed on, so the English words wait with it. The flush translates
    // them together, joined with no space after the Chinese.
    QTest::newRow("commit: two english words wait while chinese is not handed on")
        << u"english"_qs << chineseFirst + QStringList{u"c 1.3 我们开始吧。今天 Apple Watch"_qs, u"f"_qs}
        << QStringList{u"1: closeEnglish"_qs, u"3: translate: 我们开始吧。"_qs,
                       u"5: translate: 今天Apple Watch"_qs};

    // Japanese absorbs the ideographs before it, so its run reaches back over words already shown.
    QTest::newRow("switch: words shown before the switch are not handed on again")
        << u"chinese"_qs
        << QStringList{u"p 1.0 我们今天开会"_qs, u"p 1.1 我们今天开会"_qs, u"p 1.2 我们今天开会"_qs,
                       u"p 1.3 我们今天开会ですね"_qs, u"c 1.4 我们今天开会ですね。"_qs}
        << QStringList{u"3: english: 我们今天开"_qs, u"4: closeEnglish"_qs, u"5: translate: 会ですね。"_qs};

    // On the raw Chinese road, English speech first releases the remaining "会" and closes the line
    // at step 4. The English sentence is then translated at the commit.
    QTest::newRow("raw chinese: english speech moves to translation")
        << u"chinese"_qs
        << QStringList{u"p 1.0 我们今天开会"_qs, u"p 1.1 我们今天开会"_qs, u"p 1.2 我们今天开会"_qs,
                       u"p 1.3 我们今天开会 let us begin now"_qs, u"c 1.4 我们今天开会 let us begin now."_qs}
        << QStringList{u"3: english: 我们今天开"_qs, u"4: english: 会"_qs, u"4: closeEnglish"_qs,
                       u"5: translate: let us begin now."_qs};

    // The A-to-B change first appears at step 2 and is confirmed by the same labels at step 3.
    // Only then do A's words go out, followed by the turn.
    QTest::newRow("turn: confirmed by the next partial")
        << u""_qs
        << QStringList{u"p 1.0 Hello there my friend | A A A A"_qs,
                       u"p 1.2 Hello there my friend how are you | A A A A B B B"_qs,
                       u"p 1.4 Hello there my friend how are you | A A A A B B B"_qs,
                       u"c 1.6 Hello there my friend how are you"_qs, u"f"_qs}
        << QStringList{u"3: translate: Hello there my friend"_qs, u"3: turn"_qs, u"5: translate: how are you"_qs};

    // At step 3 only "We agree." goes out, although "Then we go." is also a finished sentence,
    // because its B labels were seen just once. Step 4 repeats them and gives the turn.
    QTest::newRow("turn: words from a change seen once are held")
        << u""_qs
        << QStringList{u"p 1.0 We agree. Then we go. Sure thing | A A A A A A A"_qs,
                       u"p 1.1 We agree. Then we go. Sure thing | A A A A A A A"_qs,
                       u"p 1.2 We agree. Then we go. Sure thing | A A B B B B B"_qs,
                       u"p 1.3 We agree. Then we go. Sure thing | A A B B B B B"_qs}
        << QStringList{u"3: translate: We agree."_qs, u"4: turn"_qs};

    // The empty partial at step 2 does not drop step 1's labels. The commit therefore still makes
    // the turn, and the flush gives B's words.
    QTest::newRow("turn: first seen in the last partial, made at the commit")
        << u""_qs
        << QStringList{u"p 1.0 Hello there how are you | A A B B B"_qs, u"p 1.1"_qs,
                       u"c 1.2 Hello there how are you"_qs, u"f"_qs}
        << QStringList{u"3: translate: Hello there"_qs, u"3: turn"_qs, u"4: translate: how are you"_qs};

    // Without labels there is no turn: the three partials release nothing here, and the flush
    // hands on the commit whole.
    QTest::newRow("turn: none without labels")
        << u""_qs
        << QStringList{u"p 1.0 Hello there how are you"_qs, u"p 1.1 Hello there how are you"_qs,
                       u"c 1.2 Hello there how are you"_qs, u"f"_qs}
        << QStringList{u"4: translate: Hello there how are you"_qs};

    // Steps 1 and 2 agree, but the change sits on the last word, so no turn. Step 3 adds "friend",
    // the change is no longer last, and the turn comes.
    QTest::newRow("turn: a change at the last word is not confirmed")
        << u""_qs
        << QStringList{u"p 1.0 Hello there | A B"_qs, u"p 1.1 Hello there | A B"_qs,
                       u"p 1.2 Hello there friend | A B B"_qs}
        << QStringList{u"3: translate: Hello"_qs, u"3: turn"_qs};

    // The change moves from word 4 to word 3, so step 2 starts the count afresh and step 3
    // confirms it at word 3.
    QTest::newRow("turn: a label that moves is not confirmed")
        << u""_qs
        << QStringList{u"p 1.0 one two three four five | A A A B B"_qs,
                       u"p 1.1 one two three four five | A A B B B"_qs,
                       u"p 1.2 one two three four five | A A B B B"_qs}
        << QStringList{u"3: translate: one two"_qs, u"3: turn"_qs};

    // Step 2 revises "two" to "too"; the count restarts and step 3 confirms the turn with the
    // revised words.
    QTest::newRow("turn: revised words are not confirmed")
        << u""_qs
        << QStringList{u"p 1.0 one two three four | A A B B"_qs, u"p 1.1 one too three four | A A B B"_qs,
                       u"p 1.2 one too three four | A A B B"_qs}
        << QStringList{u"3: translate: one too"_qs, u"3: turn"_qs};

    // The A carry from the commit goes first at step 4, when the B labels are confirmed, and the
    // turn follows it.
    QTest::newRow("turn: the held carry of the previous speaker goes first")
        << u""_qs
        << QStringList{u"p 1.0 Thanks everyone | A A"_qs, u"c 1.1 Thanks everyone"_qs,
                       u"p 1.5 Right so | B B"_qs, u"p 1.6 Right so | B B"_qs,
                       u"p 1.7 Right so we begin | B B B B"_qs}
        << QStringList{u"4: translate: Thanks everyone"_qs, u"4: turn"_qs};

    // The same label A in the next segment makes no turn. The flush gives only the held carry; the
    // uncommitted "and welcome" is dropped.
    QTest::newRow("turn: the same speaker in the next segment is no turn")
        << u""_qs
        << QStringList{u"p 1.0 Thanks everyone | A A"_qs, u"c 1.1 Thanks everyone"_qs,
                       u"p 1.5 and welcome | A A"_qs, u"p 1.6 and welcome | A A"_qs, u"f"_qs}
        << QStringList{u"5: translate: Thanks everyone"_qs};

    // "We agree." went out under unknown labels. When step 5 confirms that speaker B starts at
    // "Next", only the turn is emitted, and the flush gives B's words.
    QTest::newRow("turn: words already handed on stay with the first speaker")
        << u""_qs
        << QStringList{u"p 1.0 We agree. Next we go | - - - - -"_qs, u"p 1.1 We agree. Next we go | - - - - -"_qs,
                       u"p 1.2 We agree. Next we go | - - - - -"_qs, u"p 1.3 We agree. Next we go | A B B B B"_qs,
                       u"p 1.4 We agree. Next we go | A B B B B"_qs, u"c 1.5 We agree. Next we go"_qs, u"f"_qs}
        << QStringList{u"3: translate: We agree."_qs, u"5: turn"_qs, u"7: translate: Next we go"_qs};

    // The commit at step 3 has no labels of its own, and those of step 1 are not applied to it, so
    // its words join the earlier carry with no second turn.
    QTest::newRow("turn: labels of an earlier segment are not reused")
        << u""_qs
        << QStringList{u"p 1.0 one two three four | A A B B"_qs, u"c 1.1 one two three four"_qs,
                       u"c 2.0 five six seven eight."_qs}
        << QStringList{u"2: translate: one two"_qs, u"2: turn"_qs,
                       u"3: translate: three four five six seven eight."_qs};

    // The changes inside the four sentences already translated add no turns. Only the confirmed
    // labels on the words not yet shown give the one turn at step 5.
    QTest::newRow("turn: labels inside words already handed on make no further turn")
        << u""_qs
        << QStringList{u"p 1.0 One. Two. Three. Four. five six"_qs, u"p 1.1 One. Two. Three. Four. five six"_qs,
                       u"p 1.2 One. Two. Three. Four. five six"_qs,
                       u"p 1.3 One. Two. Three. Four. five six | A B A B B B"_qs,
                       u"p 1.4 One. Two. Three. Four. five six | A B A B B B"_qs}
        << QStringList{u"3: translate: One. Two. Three. Four."_qs, u"5: turn"_qs};

    // Step 1 has three labels for five words, and the commit's six words match no label list, so
    // no turn is made.
    QTest::newRow("turn: labels that do not match the words are ignored")
        << u""_qs
        << QStringList{u"p 1.0 Hello there how are you | A A B"_qs, u"p 1.1 Hello there how are you | A A B B B"_qs,
                       u"c 1.2 Hello there how are you today"_qs, u"f"_qs}
        << QStringList{u"4: translate: Hello there how are you today"_qs};

    // The labels of the last partial stand for the commit only while they still fit its words.
    QTest::newRow("turn: a commit shorter than the last partial does not reuse its labels")
        << u""_qs << QStringList{u"p 1.0 Hello there how are you | A A B B B"_qs, u"c 1.1 Hello there how"_qs, u"f"_qs}
        << QStringList{u"3: translate: Hello there how"_qs};
    // The unlabelled partial at step 2 clears the labels that step 1 gave, so the commit makes no
    // turn.
    QTest::newRow("turn: a partial without labels forgets the earlier ones")
        << u""_qs
        << QStringList{u"p 1.0 Hello there how are you | A A B B B"_qs, u"p 1.1 Hello there how are you"_qs,
                       u"c 1.2 Hello there how are you"_qs, u"f"_qs}
        << QStringList{u"4: translate: Hello there how are you"_qs};
    // The labels from step 1 do not survive the flush at step 2, so the later commit makes no
    // turn.
    QTest::newRow("turn: a flush forgets the labels")
        << u""_qs
        << QStringList{u"p 1.0 Hello there how are you | A A B B B"_qs, u"f"_qs, u"c 1.2 Hello there how are you"_qs,
                       u"f"_qs}
        << QStringList{u"4: translate: Hello there how are you"_qs};

    // Seven words; the later text adds two more, and each text carries one label per word.
    const QString agreed = u"We agree. Then we go home now."_qs;
    // The first two words belong to A, and the other five to no known speaker.
    const QString unknownLabels = u" | A A - - - - -"_qs;
    const QString later = agreed + u" And then | A A - - - - - - -"_qs;
    // Steps 4 to 8 release nothing. Step 9, at 3.3, is the first step more than two seconds past
    // step 3's 1.2, and it releases the second sentence.
    QTest::newRow("unknown speaker: words are held for two seconds")
        << u""_qs
        << QStringList{u"p 1.0 "_qs + agreed + unknownLabels, u"p 1.1 "_qs + agreed + unknownLabels,
                       u"p 1.2 "_qs + agreed + unknownLabels, u"p 2.5 "_qs + later, u"p 2.6 "_qs + later,
                       u"p 2.7 "_qs + later, u"p 3.1 "_qs + later, u"p 3.2 "_qs + later, u"p 3.3 "_qs + later}
        << QStringList{u"3: translate: We agree."_qs, u"9: translate: Then we go home now."_qs};

    // After the wait, step 4 releases a single unknown word, "three". "four" stays back, and
    // "five" is the last word.
    QTest::newRow("unknown speaker: one word of look-ahead on the raw road")
        << u"english"_qs
        << QStringList{u"p 1.0 one two three four five | A A - - -"_qs,
                       u"p 1.1 one two three four five | A A - - -"_qs,
                       u"p 1.2 one two three four five | A A - - -"_qs,
                       u"p 3.5 one two three four five | A A - - -"_qs}
        << QStringList{u"3: english: one two"_qs, u"4: english: three"_qs};

    // "three" goes after the wait at step 4 and the commit releases "four.". In the new segment,
    // steps 6 to 8 release only "five six"; the earlier wait does not carry over.
    QTest::newRow("unknown speaker: the wait starts afresh in each segment")
        << u"english"_qs
        << QStringList{u"p 1.0 one two three four | A A - -"_qs, u"p 1.1 one two three four | A A - -"_qs,
                       u"p 1.2 one two three four | A A - -"_qs, u"p 3.5 one two three four | A A - -"_qs,
                       u"c 3.6 one two three four."_qs, u"p 5.0 five six seven eight | A A - -"_qs,
                       u"p 5.1 five six seven eight | A A - -"_qs, u"p 5.2 five six seven eight | A A - -"_qs}
        << QStringList{u"3: english: one two"_qs, u"4: english: three"_qs, u"5: english: four."_qs,
                       u"5: closeEnglish"_qs, u"8: english: five six"_qs};

    // A single labelled partial is enough: after it, unlabelled words count as unknown. Only "one"
    // goes, at step 5 after the wait.
    QTest::newRow("unknown speaker: once speakers were told apart, unlabelled words wait too")
        << u"english"_qs
        << QStringList{u"p 1.0 one two three four | A A A A"_qs, u"p 1.1 one two three four | - - - -"_qs,
                       u"p 1.2 one two three four | - - - -"_qs, u"p 1.3 one two three four | - - - -"_qs,
                       u"p 3.2 one two three four | - - - -"_qs}
        << QStringList{u"5: english: one"_qs};

    // The confirmed turn at step 5 closes the raw line before the turn output. B's words then open
    // a new line that the sentence end closes.
    QTest::newRow("turn on the raw road closes the raw line")
        << u"english"_qs
        << QStringList{u"p 1.0 Good morning all | A A A"_qs, u"p 1.1 Good morning all | A A A"_qs,
                       u"p 1.2 Good morning all | A A A"_qs,
                       u"p 1.3 Good morning all thanks Anna | A A A B B"_qs,
                       u"p 1.4 Good morning all thanks Anna | A A A B B"_qs,
                       u"c 1.5 Good morning all thanks Anna."_qs}
        << QStringList{u"3: english: Good morning"_qs, u"4: english: all"_qs, u"5: closeEnglish"_qs,
                       u"5: turn"_qs, u"6: english: thanks Anna."_qs, u"6: closeEnglish"_qs};

    // Dots and dashes, alone or stuck to a word, are dropped, leaving "so we and go.".
    QTest::newRow("dots and dashes are not words")
        << u"english"_qs << QStringList{u"c 1.0 … so-- we . -- …and go."_qs}
        << QStringList{u"1: english: so we and go."_qs, u"1: closeEnglish"_qs};

    // The empty partial and the dots-and-dashes partial do not break the run of equal partials, so
    // step 5 counts as the third and releases "We agree.".
    QTest::newRow("empty partial changes nothing")
        << u""_qs
        << QStringList{u"p 1.0 We agree. Then we"_qs, u"p 1.1 We agree. Then we"_qs, u"p 1.2"_qs,
                       u"p 1.3 … --"_qs, u"p 1.4 We agree. Then we"_qs}
        << QStringList{u"5: translate: We agree."_qs};
}

void CaptionPipelineTest::roads()
{
    QFETCH(QString, rawLanguage);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, outputs);
    // A new pipeline per row, so no data row sees another's state.
    CaptionPipeline pipeline(rawLanguageNamed(rawLanguage), interpreting);
    // Compares the full ordered list, so an extra, missing or reordered output fails the row.
    QCOMPARE(PipelineScript::play(pipeline, steps), outputs);
}

void CaptionPipelineTest::startsOnTheRoadOfItsRawLanguage()
{
    // Only a raw English pipeline starts on the English-only road.
    QVERIFY(CaptionPipeline(SpeechLanguage::english).englishOnly());
    QVERIFY(!CaptionPipeline(SpeechLanguage::chinese).englishOnly());
    QVERIFY(!CaptionPipeline(std::nullopt).englishOnly());

    // A raw Chinese pipeline reports English until it hears Chinese.
    CaptionPipeline pipeline(SpeechLanguage::chinese, interpreting);
    QCOMPARE(pipeline.language(), SpeechLanguage::english);
    // A Chinese partial sets the language and puts the pipeline on the English-only road.
    pipeline.partial(u"我们今天开会"_qs, std::nullopt, 1.0);
    QCOMPARE(pipeline.language(), SpeechLanguage::chinese);
    QVERIFY(pipeline.englishOnly());
    // A flush ends the open text but keeps the road.
    pipeline.flush();
    QVERIFY(pipeline.englishOnly());
    QCOMPARE(pipeline.language(), SpeechLanguage::chinese);
}

// The pipeline has no raw language, so Chinese speech is translated.
void CaptionPipelineTest::shortForeignTailIsWithheldFromPartials()
{
    CaptionPipeline pipeline(std::nullopt, interpreting);
    pipeline.partial(u"我们今天讨论"_qs, std::nullopt, 1.0);
    QCOMPARE(pipeline.language(), SpeechLanguage::chinese);
    // The history entry holds one element per Chinese character.
    const QStringList chinese{u"我"_qs, u"们"_qs, u"今"_qs, u"天"_qs, u"讨"_qs, u"论"_qs};
    for (const QString &text : {u"我们今天讨论 Apple"_qs, u"我们今天讨论 Apple Watch"_qs,
                                u"我们今天讨论 Apple Watch Series"_qs}) {
        // Up to three English words after the Chinese give no output, and the segmenter history
        // keeps only the six characters.
        QVERIFY(pipeline.partial(text, std::nullopt, 1.1).isEmpty());
        QCOMPARE(pipeline.segmenter().history().last(), chinese);
        QCOMPARE(pipeline.language(), SpeechLanguage::chinese);
    }
    // The live line still shows everything that was heard.
    QCOMPARE(pipeline.pendingEnglish(u"我们今天讨论 Apple Watch Series"_qs), u"我们今天讨论Apple Watch Series"_qs);
    // A fourth word is a change of language: the chinese part goes at once.
    QCOMPARE(pipeline.partial(u"我们今天讨论 Apple Watch Series Ten"_qs, std::nullopt, 1.2),
             QList<CaptionPipeline::Output>{CaptionPipeline::Output::translate(u"我们今天讨论"_qs)});
    // The switch also moves the language to English and sets offset 6, the six characters handed
    // on.
    QCOMPARE(pipeline.language(), SpeechLanguage::english);
    QCOMPARE(pipeline.offset(), 6);
}

// Each row gives a text, the language expected after one partial, and the expected offset.
void CaptionPipelineTest::japaneseKeepsItsIdeographs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("offset");

    // Ideographs at the end of Japanese belong to it, up to three of them.
    QTest::newRow("ideographs after kana") << u"今日は雨です会議"_qs << int(SpeechLanguage::other) << 0;
    // Ideographs before kana also stay Japanese.
    QTest::newRow("ideographs before kana") << u"会議室で"_qs << int(SpeechLanguage::other) << 0;
    QTest::newRow("three ideographs after kana") << u"そうです会議室"_qs << int(SpeechLanguage::other) << 0;
    // Four ideographs or more after kana are Chinese.
    QTest::newRow("four ideographs after kana") << u"そうです会議室長"_qs << int(SpeechLanguage::chinese) << 4;
    // A space before the Chinese run gives the same result, offset 4, as the ideographs run
    // straight on from "そうです".
    QTest::newRow("chinese after japanese") << u"そうです 我们今天开会"_qs << int(SpeechLanguage::chinese) << 4;
}

void CaptionPipelineTest::japaneseKeepsItsIdeographs()
{
    QFETCH(QString, text);
    QFETCH(int, language);
    QFETCH(int, offset);
    CaptionPipeline pipeline(std::nullopt, interpreting);
    pipeline.partial(text, std::nullopt, 1.0);
    // The language is compared as an int because the column is an int.
    QCOMPARE(int(pipeline.language().value()), language);
    QCOMPARE(pipeline.offset(), offset);
}

// pendingEnglish joins the words still waiting with the given live text, leaving out whatever has
// already been cut.
void CaptionPipelineTest::pendingEnglish()
{
    CaptionPipeline translated(std::nullopt, interpreting);
    // A commit that ends no sentence gives no output and is held as the pending text.
    QVERIFY(translated.committed(u"We went to the"_qs, 1.0).isEmpty());
    QCOMPARE(translated.pendingEnglish(u"station"_qs), u"We went to the station"_qs);
    // Empty live text gives the held words alone.
    QCOMPARE(translated.pendingEnglish(u""_qs), u"We went to the"_qs);
    translated.flush();
    // After the flush the held English is gone; Chinese joins its live text with no space.
    QVERIFY(translated.committed(u"我们"_qs, 2.0).isEmpty());
    QCOMPARE(translated.pendingEnglish(u"开始"_qs), u"我们开始"_qs);
    translated.flush();
    // Words already cut are not pending any more.
    for (int i = 0; i < 3; ++i)
        translated.partial(u"We agree. Then we"_qs, std::nullopt, 3.0 + i * 0.1);
    // "We agree." was cut by the three partials, so only the rest is pending.
    QCOMPARE(translated.pendingEnglish(u"We agree. Then we go"_qs), u"Then we go"_qs);

    // On the raw road, "one two" has gone out and "three" is still pending.
    CaptionPipeline raw(SpeechLanguage::english, interpreting);
    for (int i = 0; i < 3; ++i)
        raw.partial(u"one two three"_qs, std::nullopt, 1.0 + i * 0.1);
    QCOMPARE(raw.pendingEnglish(u"one two three four"_qs), u"three four"_qs);
    // Dots and dashes are dropped from the live text, and "one two" is already shown, so only
    // "three" remains.
    QCOMPARE(raw.pendingEnglish(u"…one -- two three"_qs), u"three"_qs);
}

DODEDAROV_TEST(CaptionPipelineTest)
#include "CaptionPipelineTest.moc"

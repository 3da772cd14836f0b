/*
 * Checks the model's settings end to end. Each test builds a model through ModelRig over a
 * settings file that it writes or reads as text, then reads the result back through the model's
 * preferences, the stored keys or the fakes. describe turns one named setting into a short string,
 * so the launchReads table can state what it expects as text, and appearanceJson builds a stored
 * caption look for those rows. Other tests replace the rig's platform hooks (measurer, keep-awake,
 * microphone) with recording lambdas to see when and with what a setter acts. Some drive the
 * engine against the fake transcription and translation servers to see what a setting changes in
 * the requests.
 */
#include "TestMain.h"

#include "common/UserDefaults.h"
#include "fakes/FreshProcess.h"
#include "fakes/ModelRig.h"
#include "platform/Keychain.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Formats a colour as r,g,b,a with QString::arg's default number formatting, so 0.04 prints as
// 0.04 and 1.0 as 1; table rows compare against exactly that text.
QString colour(const RGBA &c)
{
    return QStringLiteral("%1,%2,%3,%4").arg(c.r).arg(c.g).arg(c.b).arg(c.a);
}

// One setting of a model as text, so a table row can name what it expects.
QString describe(const AppModel &m, const QString &name)
{
    const auto flag = [](bool b) { return b ? QStringLiteral("on") : QStringLiteral("off"); };
    const CaptionAppearance &a = m.preferences().appearance();
    const CaptionParts &p = m.preferences().captionParts();
    // Each name maps to one getter; sizes, fonts and parts pack several fields into one string,
    // e.g. fonts reads chineseFont|englishFont|outline, so a first launch's empty Chinese font
    // gives a leading bar.
    if (name == "sizes")
        return QStringLiteral("%1/%2").arg(a.chineseSize).arg(a.englishSize);
    if (name == "skin")
        return a.skin.value_or(QStringLiteral("<none>"));
    if (name == "background")
        return colour(a.background);
    if (name == "chineseColor")
        return colour(a.chineseColor);
    if (name == "fonts")
        return a.chineseFont + u'|' + a.englishFont + u'|' + flag(a.outline);
    // One digit per part in the order chinese, english, original, traditional, olderEnglish: 11100
    // means Chinese, English and original are shown.
    if (name == "parts") {
        QString out;
        for (bool b : {p.chinese, p.english, p.original, p.traditional, p.olderEnglish})
            out += b ? u'1' : u'0';
        return out;
    }
    if (name == "audioSource")
        return audioSourceToString(m.preferences().audioSource());
    if (name == "autoPause")
        return QString::number(m.preferences().autoPauseMinutes());
    if (name == "mode")
        return DisplayModes::toString(m.preferences().mode());
    if (name == "diarize")
        return flag(m.preferences().diarize());
    if (name == "keepAwake")
        return flag(m.preferences().keepAwake());
    if (name == "proofread")
        return flag(m.preferences().proofreadAfterMeeting());
    if (name == "hide")
        return flag(m.preferences().hideFromSharing());
    if (name == "research")
        return flag(m.preferences().researchEnabled());
    if (name == "webSearch")
        return flag(m.preferences().researchWebSearch());
    if (name == "browserPage")
        return flag(m.preferences().readBrowserPage());
    if (name == "diagnostics")
        return flag(m.preferences().diagnosticsEnabled());
    if (name == "chatWebSearch")
        return flag(m.preferences().chatWebSearch());
    if (name == "openRecords")
        return flag(m.preferences().openRecordsAfterMeeting());
    if (name == "englishOnly")
        return flag(m.preferences().listenEnglishOnly());
    // A misspelt name in a table row lands here and fails its comparison rather than passing
    // silently.
    return QStringLiteral("<unknown property>");
}

// Builds a captionAppearance line as it appears in the settings text: the JSON object sits inside
// a quoted value, so every inner quote is written as backslash-quote. sizes is spliced in first
// and tail last, letting a row add outline or skin or leave outline out. The colours are fixed,
// and chineseColor holds r 2 and b -1 to test clamping.
const char *appearanceJson(const char *sizes, const char *tail)
{
    // The result lives in one static buffer that each call overwrites, so the returned pointer
    // must become a QString before the next call; each table row calls this once and streams the
    // result at once.
    static QByteArray buffer;
    buffer = QByteArray("captionAppearance=\"{") + sizes
        + ",\\\"chineseFont\\\":\\\"Kaiti SC\\\",\\\"englishFont\\\":\\\"Georgia\\\","
          "\\\"chineseColor\\\":{\\\"r\\\":2,\\\"g\\\":0.5,\\\"b\\\":-1,\\\"a\\\":1},"
          "\\\"englishColor\\\":{\\\"r\\\":0,\\\"g\\\":0,\\\"b\\\":0,\\\"a\\\":1},"
          "\\\"background\\\":{\\\"r\\\":0,\\\"g\\\":0,\\\"b\\\":0,\\\"a\\\":0.5}"
        + tail + "}\"";
    return buffer.constData();
}

} // namespace

// The model's settings: what a launch reads from a settings file (absent, well typed or
// hand-edited), what each setter writes and when it acts, and the caption look's operations.
class AppModelSettingsTest final : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the settings text written before launch, the setting to read and its expected
    // describe() text; an empty file stands for a first launch.
    void launchReads_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("expected");

        // A first launch.
        QTest::newRow("first: sizes") << "" << "sizes" << "26/17";
        QTest::newRow("first: skin") << "" << "skin" << "tech";
        QTest::newRow("first: fonts") << "" << "fonts" << "|Avenir Next|off";
        QTest::newRow("first: background") << "" << "background" << "0.04,0.1,0.22,0.9";
        QTest::newRow("first: mode") << "" << "mode" << "both";
        QTest::newRow("first: diarize") << "" << "diarize" << "on";
        QTest::newRow("first: keepAwake") << "" << "keepAwake" << "on";
        QTest::newRow("first: proofread") << "" << "proofread" << "on";
        QTest::newRow("first: hide") << "" << "hide" << "on";
        QTest::newRow("first: autoPause") << "" << "autoPause" << "10";
        QTest::newRow("first: audio") << "" << "audioSource" << "system";
        QTest::newRow("first: parts") << "" << "parts" << "11100";
        // These six flags all default to on.
        for (const char *name : {"research", "webSearch", "browserPage", "diagnostics",
                                 "chatWebSearch", "openRecords"})
            QTest::addRow("first: %s", name) << "" << name << "on";

        // Well typed, as the program writes them.
        QTest::newRow("diarize false") << "diarize=false" << "diarize" << "off";
        QTest::newRow("keepAwake false") << "keepAwake=false" << "keepAwake" << "off";
        QTest::newRow("research false") << "researchEnabled=false" << "research" << "off";
        QTest::newRow("openRecords false") << "openRecordsAfterMeeting=false" << "openRecords" << "off";
        QTest::newRow("autoPause 20") << "autoPauseMinutes=20" << "autoPause" << "20";
        // Zero is kept as its own value, the never choice that autoPauseChoices lists last.
        QTest::newRow("autoPause never") << "autoPauseMinutes=0" << "autoPause" << "0";
        QTest::newRow("audio both") << "audioSource=both" << "audioSource" << "both";
        QTest::newRow("audio microphone") << "audioSource=microphone" << "audioSource" << "microphone";
        // Four stored values fill the first four parts and the fifth stays off: true, false, true,
        // true reads as 10110.
        QTest::newRow("parts") << "captionParts=true, false, true, true" << "parts" << "10110";

        // Hand-edited or wrongly typed: not stored.
        QTest::newRow("researchEnabled=1") << "researchEnabled=1" << "research" << "on";
        QTest::newRow("researchEnabled=0") << "researchEnabled=0" << "research" << "on";
        QTest::newRow("diagnosticsEnabled=off") << "diagnosticsEnabled=off" << "diagnostics" << "on";
        QTest::newRow("diarize=yes") << "diarize=yes" << "diarize" << "on";
        QTest::newRow("keepAwake=no") << "keepAwake=no" << "keepAwake" << "on";
        QTest::newRow("autoPauseMinutes=abc") << "autoPauseMinutes=abc" << "autoPause" << "10";
        // A list with one non-boolean entry is refused whole, not read in part.
        QTest::newRow("captionParts with a number") << "captionParts=true, 1, true" << "parts" << "11100";
        QTest::newRow("audioSource=Both") << "audioSource=Both" << "audioSource" << "system";

        // The fallback look from the old keys.
        QTest::newRow("fontSize=70") << "fontSize=70" << "sizes" << "60/39";
        QTest::newRow("fontSize=80") << "fontSize=80" << "sizes" << "60/39";
        QTest::newRow("fontSize=10") << "fontSize=10" << "sizes" << "12/12";
        QTest::newRow("fontSize=abc") << "fontSize=abc" << "sizes" << "26/17";
        // The old opacity becomes the background's alpha on the default colour; the tech skin
        // stays for 0.78 and 0.785 but not for 0.5, and 7 is clamped to 1.
        QTest::newRow("opacity 0.78 skin") << "captionOpacity=0.78" << "skin" << "tech";
        QTest::newRow("opacity 0.785 skin") << "captionOpacity=0.785" << "skin" << "tech";
        QTest::newRow("opacity 0.785 alpha") << "captionOpacity=0.785" << "background" << "0.04,0.1,0.22,0.785";
        QTest::newRow("opacity 0.5 skin") << "captionOpacity=0.5" << "skin" << "<none>";
        QTest::newRow("opacity 0.5 alpha") << "captionOpacity=0.5" << "background" << "0.04,0.1,0.22,0.5";
        QTest::newRow("opacity abc") << "captionOpacity=abc" << "background" << "0.04,0.1,0.22,0.9";
        QTest::newRow("opacity 7 clamped") << "captionOpacity=7" << "background" << "0.04,0.1,0.22,1";

        // A stored look.
        QTest::newRow("look out of range: sizes")
            << appearanceJson("\\\"chineseSize\\\":0,\\\"englishSize\\\":1e9", ",\\\"outline\\\":true")
            << "sizes" << "12/60";
        // Channels clamp into 0..1: r 2 becomes 1, g 0.5 stays, b -1 becomes 0.
        QTest::newRow("look out of range: colour")
            << appearanceJson("\\\"chineseSize\\\":30,\\\"englishSize\\\":20", ",\\\"outline\\\":true")
            << "chineseColor" << "1,0.5,0,1";
        QTest::newRow("look: fonts kept as stored")
            << appearanceJson("\\\"chineseSize\\\":30,\\\"englishSize\\\":20", ",\\\"outline\\\":true")
            << "fonts" << "Kaiti SC|Georgia|on";
        QTest::newRow("look with a known skin")
            << appearanceJson("\\\"chineseSize\\\":30,\\\"englishSize\\\":20",
                              ",\\\"outline\\\":true,\\\"skin\\\":\\\"eyecare\\\"")
            << "skin" << "eyecare";
        // A skin name that is not a known skin is dropped, leaving the look custom.
        QTest::newRow("look with an unknown skin")
            << appearanceJson("\\\"chineseSize\\\":30,\\\"englishSize\\\":20",
                              ",\\\"outline\\\":true,\\\"skin\\\":\\\"neon\\\"")
            << "skin" << "<none>";
        // A look missing outline is refused whole and the default sizes come back.
        QTest::newRow("look without outline falls back")
            << appearanceJson("\\\"chineseSize\\\":30,\\\"englishSize\\\":20", "") << "sizes" << "26/17";
        QTest::newRow("look not JSON falls back")
            << "captionAppearance=oops" << "skin" << "tech";

        // Reset at every launch.
        QTest::newRow("displayMode english") << "displayMode=english" << "mode" << "both";
        QTest::newRow("listenEnglishOnly true") << "listenEnglishOnly=true" << "englishOnly" << "off";
    }
    // The file text is written before make(), which is when the model reads it.
    void launchReads()
    {
        QFETCH(QString, file);
        QFETCH(QString, property);
        QFETCH(QString, expected);
        ModelRig rig;
        rig.settings.writeText(file);
        const AppModel &model = rig.make();
        QCOMPARE(describe(model, property), expected);
    }

    // Launching writes the two reset keys and nothing else; a look that does not decode stays
    // stored until the look changes. The defaults it registers are checked in a process where
    // no earlier model registered them.
    void launchWritesOnlyTheResets()
    {
        // In the parent, run starts this test again in a child process and the parent returns; the
        // checks below run only in the child.
        if (!FreshProcess::isChild())
            return FreshProcess::run(*this);
        ModelRig rig;
        const QString edited = QStringLiteral(
            "captionAppearance=oops\ndisplayMode=english\nlistenEnglishOnly=true\ndiarize=yes\n"
            "autoPauseMinutes=abc\ncaptionParts=true, 1, true\naudioSource=Both\nresearchEnabled=1");
        rig.settings.writeText(edited);
        AppModel &model = rig.make();
        const QString after = rig.settings.readText();
        // Values that did not decode keep their exact text in the file: the launch neither rewrote
        // nor removed them.
        for (const char *kept : {"captionAppearance=oops", "diarize=yes", "autoPauseMinutes=abc",
                                 "captionParts=true, 1, true", "audioSource=Both", "researchEnabled=1"})
            QVERIFY2(after.contains(QLatin1String(kept)), kept);
        // The two resets are the only keys written; neither the old fontSize nor the registered
        // interpreterMode default appears in the file.
        QVERIFY(after.contains(QStringLiteral("displayMode=both")));
        QVERIFY(after.contains(QStringLiteral("listenEnglishOnly=false")));
        QVERIFY(!after.contains(QStringLiteral("fontSize")));
        QVERIFY(!after.contains(QStringLiteral("interpreterMode")));
        // Registered defaults are visible through UserDefaults without being in the file.
        QCOMPARE(UserDefaults::real(QStringLiteral("expandedHeight")), std::optional<double>(340.0));
        QCOMPARE(UserDefaults::flag(QStringLiteral("interpreterMode")), std::optional<bool>(true));

        // Changing the look writes a new captionAppearance, replacing the undecoded text.
        model.preferences().customize([](CaptionAppearance &look) { look.englishSize = 20; });
        QVERIFY(!rig.settings.readText().contains(QStringLiteral("captionAppearance=oops")));
    }

    // Checks that settings reach the engine: the pace at which captions are cut, and the script
    // named in the caption prompt, which follows the traditional part turned on by the four stored
    // values.
    void processSwitches()
    {
        ModelRig rig;
        rig.settings.writeText(QStringLiteral("captionParts=true, true, true, true"));
        ModelRig::storeKey(Keychain::deepSeekAccount, QStringLiteral("sk-script"));
        AppModel &model = rig.make();
        // Captions are cut at the interpreting pace: twenty words without a sentence end go for
        // translation at once (at the standard pace they would wait for forty).
        QStringList words;
        QString translated;
        // w1..w20 go to the transcription fake and 词1..词20 come back as the translation, so the
        // reply keeps every one of the twenty numbers.
        for (int i = 1; i <= 20; ++i) {
            words.append(QStringLiteral("w%1").arg(i));
            translated += QStringLiteral("词%1").arg(i);
        }
        const QString twenty = words.join(u' ');
        // Answered in full, every number kept: a translation that looks cut short or lacks a
        // number would be asked for again.
        rig.deepSeek.enqueue(FakeDeepSeekServer::stream({translated}));
        QVERIFY(rig.startEngine());
        rig.connectEngineNow();
        QTRY_COMPARE_WITH_TIMEOUT(rig.scribe.connections().size(), 1, 20000);
        // One committed transcript of twenty words with no sentence end; only the pace can send it
        // for translation.
        rig.scribe.send(FakeScribeServer::committed(twenty));
        QVERIFY(QTest::qWaitFor([&] { return !rig.deepSeek.requests().isEmpty(); }, 15000));
        QVERIFY(rig.deepSeek.requests().constFirst().contents().join(u'\n').contains(twenty));
        // The open sentence ends with its meeting once it is shown: in the same meeting the
        // next line would be merged with it, and that request could come among the ones below.
        QTRY_VERIFY_WITH_TIMEOUT(!model.captionFlow().lines().isEmpty() && model.captionFlow().lines().constFirst().finished, 15000);
        model.preferences().setProofreadAfterMeeting(false);
        model.preferences().setDiagnosticsEnabled(false);
        // With proofreading and diagnostics off, ending the meeting must add no request, so
        // exactly the one translation is counted.
        model.endMeeting();
        QTRY_VERIFY_WITH_TIMEOUT(!model.meetingActive(), 20000);
        QCOMPARE(rig.deepSeek.requests().size(), 1);
        // The captions are asked for in the script of the model's own setting.
        QVERIFY(rig.captionPrompt(QStringLiteral("Good morning.")).contains(QStringLiteral("繁体中文")));
        // Turning traditional off switches the prompt to the simplified script at once, without a
        // new launch.
        CaptionParts parts = model.preferences().captionParts();
        parts.traditional = false;
        model.preferences().setCaptionParts(parts);
        QVERIFY(rig.captionPrompt(QStringLiteral("See you tomorrow.")).contains(QStringLiteral("简体中文")));
    }

    // Every setting changed in one model is what the next launch reads.
    void roundTripIntoANewModel()
    {
        // The first model lives in the inner block; its setters write to the rig's settings, which
        // the second make() reads.
        ModelRig rig;
        {
            AppModel &model = rig.make();
            model.preferences().setKeepAwake(false);
            model.preferences().setDiarize(false);
            // No window changes it; the stored value is what a launch reads.
            UserDefaults::setFlag(QStringLiteral("hideFromSharing"), false);
            model.preferences().setAudioSource(AudioSource::microphone);
            model.preferences().setAutoPauseMinutes(30);
            model.preferences().setProofreadAfterMeeting(false);
            model.preferences().setResearchEnabled(false);
            model.preferences().setResearchWebSearch(false);
            model.preferences().setReadBrowserPage(false);
            model.preferences().setDiagnosticsEnabled(false);
            model.preferences().setChatWebSearch(false);
            model.preferences().setOpenRecordsAfterMeeting(false);
            // Order is chinese, english, original, traditional, olderEnglish; Chinese stays on, so
            // a language is still shown.
            model.preferences().setCaptionParts({true, false, false, true, true});
            // Applying cinema and then changing only the Chinese size keeps the skin name, as
            // customizeAndSkins also shows for sizes.
            model.preferences().applySkin(*CaptionSkin::named(QStringLiteral("cinema")));
            model.preferences().customize([](CaptionAppearance &look) { look.chineseSize = 40; });
            // Stored by hand: no window changes either, and a launch starts over with both.
            UserDefaults::setFlag(QStringLiteral("listenEnglishOnly"), true);
            UserDefaults::setText(QStringLiteral("displayMode"), QStringLiteral("english"));
        }
        // The look is copied from the first model before the second make(), so the whole struct
        // can be compared after relaunch.
        const CaptionAppearance look = rig.model().preferences().appearance();
        AppModel &again = rig.make();
        for (const char *name : {"keepAwake", "diarize", "hide", "proofread", "research", "webSearch",
                                 "browserPage", "diagnostics", "chatWebSearch", "openRecords"})
            QCOMPARE(describe(again, name), QStringLiteral("off"));
        QCOMPARE(again.preferences().audioSource(), AudioSource::microphone);
        QCOMPARE(again.preferences().autoPauseMinutes(), 30);
        QCOMPARE(again.preferences().captionParts(), (CaptionParts {true, false, false, true, true}));
        QCOMPARE(again.preferences().appearance(), look);
        QCOMPARE(again.preferences().appearance().skin, std::optional<QString>(QStringLiteral("cinema")));
        QCOMPARE(again.preferences().appearance().chineseSize, 40.0);
        // The hand-stored English-only flag and display mode come back reset, and the reset is
        // written to the keys as well.
        QVERIFY(!again.preferences().listenEnglishOnly());
        QCOMPARE(again.preferences().mode(), DisplayMode::both);
        QCOMPARE(UserDefaults::flag(QStringLiteral("listenEnglishOnly")), std::optional<bool>(false));
        QCOMPARE(UserDefaults::text(QStringLiteral("displayMode")), std::optional<QString>(QStringLiteral("both")));
    }

    // Neither Chinese nor English is asked for, so the setter turns Chinese back on and stores
    // 10101 instead of 00101.
    void captionPartsKeepOneLanguage()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        QSignalSpy spy(&model.preferences(), &Preferences::captionPartsChanged);
        model.preferences().setCaptionParts({false, false, true, false, true});
        QCOMPARE(model.preferences().captionParts(), (CaptionParts {true, false, true, false, true}));
        QCOMPARE(spy.count(), 2); // the assignment and the nested one
        // The stored list is the corrected one, not the one passed in.
        QCOMPARE(UserDefaults::flags(QStringLiteral("captionParts")),
                 std::optional<QList<bool>>(QList<bool> {true, false, true, false, true}));
    }

    // measures counts how often the rows are re-broken, which asks the platform for a measure at
    // the Chinese size.
    void customizeAndSkins()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        int measures = 0;
        rig.platform.measurer = [&measures](double size) {
            ++measures;
            return AppModel::estimatedMeasure(size);
        };
        QSignalSpy looks(&model.preferences(), &Preferences::appearanceChanged);

        // Sizes keep the skin and only the Chinese size re-breaks the rows.
        model.preferences().customize([](CaptionAppearance &look) { look.englishSize = 22; });
        QCOMPARE(model.preferences().appearance().skin, std::optional<QString>(QStringLiteral("tech")));
        QCOMPARE(measures, 0);
        model.preferences().customize([](CaptionAppearance &look) { look.chineseSize = 30; });
        QCOMPARE(model.preferences().appearance().skin, std::optional<QString>(QStringLiteral("tech")));
        QCOMPARE(measures, 1);

        // Another opacity makes the look custom; going back to the skin's own does not undo it.
        model.preferences().customize([](CaptionAppearance &look) { look.background.a = 0.5; });
        // A changed alpha clears the skin name; setting it back to the skin's 0.9 leaves it
        // cleared, because the skin is not matched again.
        QCOMPARE(model.preferences().appearance().skin, std::nullopt);
        model.preferences().customize([](CaptionAppearance &look) { look.background.a = 0.9; });
        QCOMPARE(model.preferences().appearance().skin, std::nullopt);

        // A skin keeps both sizes and does not re-break the rows.
        model.preferences().applySkin(*CaptionSkin::named(QStringLiteral("eyecare")));
        QCOMPARE(model.preferences().appearance().skin, std::optional<QString>(QStringLiteral("eyecare")));
        QCOMPARE(model.preferences().appearance().chineseSize, 30.0);
        QCOMPARE(model.preferences().appearance().englishSize, 22.0);
        QCOMPARE(model.preferences().appearance().chineseFont, QStringLiteral("Kaiti SC"));
        QCOMPARE(measures, 1);
        // Five changes so far, two sizes, two alphas and the skin, each emitting appearanceChanged
        // once.
        QCOMPARE(looks.count(), 5);

        // An identical look writes nothing and notifies nobody.
        const QString before = rig.settings.readText();
        // Setting the current look and an empty customize are both no-ops: no signal, and the
        // settings text is unchanged.
        model.preferences().setAppearance(model.preferences().appearance());
        model.preferences().customize([](CaptionAppearance &) {});
        QCOMPARE(looks.count(), 5);
        QCOMPARE(rig.settings.readText(), before);
    }

    // Each row gives the panel width, the Chinese size and the widest row expected after
    // re-breaking; with one unit per character, the widest row's length is its width in units.
    void relayoutWidths_data()
    {
        QTest::addColumn<double>("panel");
        QTest::addColumn<double>("chineseSize");
        QTest::addColumn<double>("width");
        QTest::newRow("300 wide") << 300.0 << 26.0 << 238.0;
        QTest::newRow("150 wide") << 150.0 << 26.0 << 120.0;
        QTest::newRow("launch width") << 680.0 << 26.0 << 618.0;
    }
    void relayoutWidths()
    {
        QFETCH(double, panel);
        QFETCH(double, chineseSize);
        QFETCH(double, width);
        ModelRig rig;
        double measuredAt = 0;
        // Every character one unit wide: a full row holds as many as the row is wide.
        rig.platform.measurer = [&](double size) {
            measuredAt = size;
            return AppModel::Measure([](QStringView text) { return double(text.size()); });
        };
        AppModel &model = rig.make();
        // More than a row's worth of captions at the launch width.
        QVERIFY(rig.speak({{QStringLiteral("A long line."), QString(700, u'字')}}));
        // panelWidth is set before the re-break, so the rows are cut for the new width.
        model.panelWidth = panel;
        // The detour through size+1 makes the second customize a real change even when chineseSize
        // equals the current size, such as the default 26, since an identical look does nothing.
        model.preferences().customize([&](CaptionAppearance &look) { look.chineseSize = chineseSize + 1; });
        model.preferences().customize([&](CaptionAppearance &look) { look.chineseSize = chineseSize; });
        qsizetype widest = 0;
        for (const CaptionRow &row : model.captionFlow().rows())
            widest = std::max(widest, row.text.size());
        QCOMPARE(double(widest), width);
        // The last measure asked for is at the final Chinese size.
        QCOMPARE(measuredAt, chineseSize);
    }

    // At size 20, a CJK character counts the full size (中文 is 40) and a Latin letter 0.55 of it
    // (ab is 22). A full-width letter counts the full size, é counts as one character of 11 though
    // it is two code points, and empty text is 0.
    void estimatedWidths()
    {
        const AppModel::Measure measure = AppModel::estimatedMeasure(20);
        QCOMPARE(measure(u"中文"), 40.0);
        QCOMPARE(measure(u"ab"), 22.0);
        QCOMPARE(measure(u"Ａ"), 20.0);   // full-width
        QCOMPARE(measure(u"é"), 11.0);    // one character of two code points
        QCOMPARE(measure(u""), 0.0);
    }

    // Each flag setter writes before it acts, also for the value the setting already has.
    void keepAwakeWritesThenActs()
    {
        // The hook records what the key holds at the moment of each call; a matching pair proves
        // that the write came first.
        ModelRig rig;
        AppModel &model = rig.make();
        QList<QPair<bool, std::optional<bool>>> calls; // (hook argument, stored value then)
        rig.platform.setKeepAwake = [&calls](bool on) {
            calls.append({on, UserDefaults::flag(QStringLiteral("keepAwake"))});
        };
        model.preferences().setKeepAwake(false);
        // The repeated false is not skipped: each call writes and calls the hook, giving two
        // entries.
        model.preferences().setKeepAwake(false);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0], (QPair<bool, std::optional<bool>>(false, false)));
        QCOMPARE(calls[1], (QPair<bool, std::optional<bool>>(false, false)));
        // Listening with the setting off keeps nothing awake.
        QVERIFY(rig.startEngine());
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[2], (QPair<bool, std::optional<bool>>(false, false)));
        model.preferences().setKeepAwake(true);
        QCOMPARE(calls.size(), 4);
        QCOMPARE(calls[3], (QPair<bool, std::optional<bool>>(true, true)));
        // Stops listening so the test ends with the engine idle.
        model.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!model.running(), 20000);
    }

    // granted -1 means the hook must stay unasked, 1 grants and 0 refuses; denied says whether the
    // refusal notice must show.
    void audioSourceChanges_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("granted"); // -1: the hook must not be asked
        QTest::addColumn<bool>("denied");
        QTest::newRow("paused") << false << "system" << "both" << -1 << false;
        QTest::newRow("same value listening") << true << "both" << "both" << -1 << false;
        QTest::newRow("to system listening") << true << "both" << "system" << -1 << false;
        QTest::newRow("to both granted") << true << "system" << "both" << 1 << false;
        QTest::newRow("to microphone refused") << true << "system" << "microphone" << 0 << true;
    }
    void audioSourceChanges()
    {
        QFETCH(bool, running);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, granted);
        QFETCH(bool, denied);
        ModelRig rig;
        rig.settings.writeText(QStringLiteral("audioSource=") + from);
        AppModel &model = rig.make();
        // Listening asks for the microphone too (granted by the default hook): the hook that
        // counts comes after.
        if (running)
            QVERIFY(rig.startEngine());
        // asked and storedWhenAsked record whether the setter asked for the microphone and what
        // the key held at that moment.
        int asked = 0;
        std::optional<QString> storedWhenAsked;
        rig.platform.requestMicrophone = [&](std::function<void(bool)> done) {
            ++asked;
            storedWhenAsked = UserDefaults::text(QStringLiteral("audioSource"));
            done(granted == 1);
        };
        // Only a change made while listening, to a source that uses the microphone, asks; a paused
        // model, the same value or system alone do not.
        model.preferences().setAudioSource(*audioSourceFromString(to));
        QCOMPARE(UserDefaults::text(QStringLiteral("audioSource")), std::optional<QString>(to));
        QCOMPARE(asked, granted < 0 ? 0 : 1);
        if (asked)
            QCOMPARE(storedWhenAsked, std::optional<QString>(to));
        // A refusal shows the denied notice and still keeps the new source.
        QCOMPARE(model.notice(), denied ? std::optional<QString>(AppModel::microphoneDeniedText)
                                        : std::nullopt);
        QCOMPARE(model.preferences().audioSource(), *audioSourceFromString(to));
        // Paused rows are not toggled; either way the model must end stopped.
        if (model.running())
            model.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!model.running(), 20000);
    }

    // Pins the exact wording of the refusal notice checked above.
    void microphoneNoticeWording()
    {
        QCOMPARE(AppModel::microphoneDeniedText,
                 QStringLiteral("泰萨利字幕没有麦克风权限。请到“系统设置 > 声音 > 输入”里打开，或把声音来源改回“系统声音”。"));
    }

    // Toggling the speaker setting while listening makes the engine open one new connection,
    // whose request follows the new value; while paused nothing happens to it.
    void diarizeReconnects()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        // "diarize=true" in the request while diarising.
        const auto follows = [](const FakeScribeServer::Connection &c, bool on) {
            return c.has(QStringLiteral("diarize")) == on;
        };
        const bool initially = model.preferences().diarize();
        QVERIFY(rig.startEngine());
        rig.connectEngineNow();
        QTRY_COMPARE_WITH_TIMEOUT(rig.scribe.connections().size(), 1, 20000);
        QVERIFY(follows(rig.scribe.connections()[0], initially));

        model.preferences().setDiarize(!initially);
        // A tick after the change drops the live connection; the next connection carries the new
        // value.
        rig.engineTick();
        QVERIFY(!rig.engineConnected());
        rig.connectEngineNow();
        QTRY_COMPARE_WITH_TIMEOUT(rig.scribe.connections().size(), 2, 20000);
        QVERIFY(follows(rig.scribe.connections()[1], !initially));

        // Paused: the key is written and the stopped engine is left alone. Listening again
        // opens a connection that follows it, and no reconnection is due.
        model.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!model.running(), 20000);
        // While paused, the setter only writes the key; the tick has no engine to reconnect, so
        // the count stays at two.
        model.preferences().setDiarize(initially);
        rig.engineTick();
        QCOMPARE(UserDefaults::flag(QStringLiteral("diarize")), std::optional<bool>(initially));
        QCOMPARE(rig.scribe.connections().size(), 2);
        QVERIFY(rig.startEngine());
        rig.connectEngineNow();
        QTRY_COMPARE_WITH_TIMEOUT(rig.scribe.connections().size(), 3, 20000);
        QVERIFY(follows(rig.scribe.connections()[2], initially));
        // A tick after the new connection finds it current and leaves it open, with no extra
        // connection.
        rig.engineTick();
        QVERIFY(rig.engineConnected());
        QCOMPARE(rig.scribe.connections().size(), 3);
    }

    // The engine reads the English-only key itself at every new connection: "language_code=en"
    // in the request while it is on.
    void englishOnlyKeyIsReadAtEachConnection()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        // Listens until the engine has opened its next connection, then pauses: whether that
        // connection asked for English only, or nothing when it did not come or stop.
        const auto listenOnce = [&rig, &model]() -> std::optional<bool> {
            // Counts the connections first so that the wait is for a new one; each failure returns
            // nullopt, which fails the comparison instead of hanging.
            const qsizetype known = rig.scribe.connections().size();
            if (!rig.startEngine())
                return std::nullopt;
            rig.connectEngineNow();
            if (!QTest::qWaitFor([&rig, known] { return rig.scribe.connections().size() > known; }, 20000))
                return std::nullopt;
            // Only a single language_code of en counts; no value or any other list counts as
            // false.
            const bool english = rig.scribe.last().values(QStringLiteral("language_code")) == QStringList {"en"};
            model.toggle();
            if (!QTest::qWaitFor([&model] { return !model.running(); }, 20000))
                return std::nullopt;
            return english;
        };
        QCOMPARE(listenOnce(), std::optional<bool>(false));
        // Set through UserDefaults, not preferences, so only the engine's own read at connection
        // time can pick it up.
        UserDefaults::setFlag(QStringLiteral("listenEnglishOnly"), true);
        QCOMPARE(listenOnce(), std::optional<bool>(true));
        UserDefaults::setFlag(QStringLiteral("listenEnglishOnly"), false);
        QCOMPARE(listenOnce(), std::optional<bool>(false));
    }

    void sameValueStillWrites()
    {
        ModelRig rig;
        AppModel &model = rig.make();
        QSignalSpy spy(&model.preferences(), &Preferences::diarizeChanged);
        // With the key gone, setting true, the same as the default, still emits once and writes
        // diarize=true.
        UserDefaults::remove(QStringLiteral("diarize"));
        model.preferences().setDiarize(true);
        QCOMPARE(spy.count(), 1);
        QVERIFY(rig.settings.readText().contains(QStringLiteral("diarize=true")));
        // 10 is also the default, yet the key is written.
        model.preferences().setAutoPauseMinutes(10);
        QVERIFY(rig.settings.readText().contains(QStringLiteral("autoPauseMinutes=10")));
        // 0 is the never choice, listed last after the minute counts.
        QCOMPARE(Preferences::autoPauseChoices(), (QList<int> {5, 10, 20, 30, 60, 0}));
    }
};

DODEDAROV_TEST(AppModelSettingsTest)
#include "AppModelSettingsTest.moc"

#include "TestMain.h"

#include "common/UserDefaults.h"
#include "fakes/TemporarySettings.h"
#include "model/Preferences.h"

#include <QJsonObject>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// One setting's change as a window makes it: the call, the signal the change is heard by, and
// whether the store holds the new value.
struct Change {
    std::function<void(Preferences &)> make;
    QMetaMethod signal;
    std::function<bool()> stored;
};

Change changeOf(const QString &name, const Preferences &preferences)
{
    if (name == u"audioSource")
        return {[](Preferences &p) { p.setAudioSource(AudioSource::microphone); },
                QMetaMethod::fromSignal(&Preferences::audioSourceSwitched),
                [] { return UserDefaults::text(u"audioSource"_qs) == std::optional<QString>(u"microphone"_qs); }};
    if (name == u"autoPauseMinutes")
        return {[](Preferences &p) { p.setAutoPauseMinutes(30); },
                QMetaMethod::fromSignal(&Preferences::autoPauseMinutesChanged),
                [] { return UserDefaults::integer(u"autoPauseMinutes"_qs) == std::optional<qint64>(30); }};
    if (name == u"chineseSize")
        return {[](Preferences &p) { p.adjustFontSize(4); }, QMetaMethod::fromSignal(&Preferences::chineseSizeChanged),
                [] {
                    const std::optional<QJsonObject> look = UserDefaults::json(u"captionAppearance"_qs);
                    return look && look->value(u"chineseSize"_qs).toDouble() == 30.0;
                }};
    // A stored flag, under the key of its property's name, turned to the other value.
    const QMetaObject &meta = Preferences::staticMetaObject;
    const QMetaProperty property = meta.property(meta.indexOfProperty(name.toLatin1().constData()));
    const bool target = !property.read(&preferences).toBool();
    return {[property, target](Preferences &p) { property.write(&p, target); }, property.notifySignal(),
            [name, target] { return UserDefaults::flag(name) == std::optional<bool>(target); }};
}

} // namespace

// Counts the change's signal and notes whether the store held the new value when it came.
class ChangeListener final : public QObject {
    Q_OBJECT

public:
    explicit ChangeListener(std::function<bool()> stored) : m_stored(std::move(stored))
    {
        connect(this, &ChangeListener::heard, this, [this] {
            ++count;
            storedWhenHeard = m_stored();
        });
    }

    int count = 0;
    bool storedWhenHeard = false;

signals:
    void heard();

private:
    std::function<bool()> m_stored;
};

// The stored settings as one object: what a window's change writes, and when the model hears
// of it.
class PreferencesTest final : public QObject {
    Q_OBJECT

private slots:
    // Whoever hears of a change finds the new value in the store already: the engine reads
    // the recognition keys itself when the model makes it reconnect on the change.
    void keyIsWrittenBeforeTheChangeIsHeard_data()
    {
        QTest::addColumn<QString>("setting");
        for (const char *name : {"keepAwake", "diarize", "proofreadAfterMeeting",
                                 "researchEnabled", "researchWebSearch", "readBrowserPage", "diagnosticsEnabled",
                                 "chatWebSearch", "openRecordsAfterMeeting", "audioSource", "autoPauseMinutes",
                                 "chineseSize"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void keyIsWrittenBeforeTheChangeIsHeard()
    {
        QFETCH(QString, setting);
        TemporarySettings settings;
        Preferences preferences;
        preferences.load();
        const Change change = changeOf(setting, preferences);
        QVERIFY(change.signal.isValid());
        QVERIFY(!change.stored());
        ChangeListener listener(change.stored);
        connect(&preferences, change.signal, &listener, QMetaMethod::fromSignal(&ChangeListener::heard));
        change.make(preferences);
        QCOMPARE(listener.count, 1);
        QVERIFY(listener.storedWhenHeard);
    }

    // The model moves the capture and lays the rows out again only for a real change: the
    // signals it follows are not sent for a value set again or for another part of the look.
    void followedChangesOnlyForANewValue_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("changed");
        QTest::addColumn<int>("followed");
        QTest::newRow("same source again") << "source system" << 1 << 0;
        QTest::newRow("another source") << "source both" << 1 << 1;
        QTest::newRow("same look again") << "look same" << 0 << 0;
        QTest::newRow("colour only") << "look colour" << 1 << 0;
        QTest::newRow("larger") << "look larger" << 1 << 1;
        QTest::newRow("smaller") << "look smaller" << 1 << 1;
    }
    void followedChangesOnlyForANewValue()
    {
        QFETCH(QString, change);
        QFETCH(int, changed);
        QFETCH(int, followed);
        TemporarySettings settings;
        Preferences preferences;
        preferences.load();
        QCOMPARE(preferences.audioSource(), AudioSource::system);
        const bool source = change.startsWith(u"source");
        QSignalSpy changes(&preferences, source ? &Preferences::audioSourceChanged : &Preferences::appearanceChanged);
        QSignalSpy follows(&preferences,
                           source ? &Preferences::audioSourceSwitched : &Preferences::chineseSizeChanged);
        if (change == u"source system")
            preferences.setAudioSource(AudioSource::system);
        else if (change == u"source both")
            preferences.setAudioSource(AudioSource::both);
        else if (change == u"look same")
            preferences.setAppearance(preferences.appearance());
        else if (change == u"look colour")
            preferences.customize([](CaptionAppearance &look) { look.background.a = 0.5; });
        else
            preferences.adjustFontSize(change == u"look larger" ? 2 : -2);
        QCOMPARE(changes.count(), changed);
        QCOMPARE(follows.count(), followed);
    }
};

DODEDAROV_TEST(PreferencesTest)
#include "PreferencesTest.moc"

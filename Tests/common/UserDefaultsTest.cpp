/*
 * Runs UserDefaults' typed readers and writers against a TemporarySettings file written as raw
 * text, so each case starts from exactly the lines a user could leave. As the rows show, a reader
 * returns nullopt unless the stored text has the asked type: lowercase true/false for flags,
 * signed whole numbers for integers, finite numbers for reals, comma lists of flags, and quoted
 * JSON objects. Writers store each type in a form that reads back the same. They leave the file
 * untouched when the value is already there, which the last case detects through the file's inode.
 * Registered defaults are tested in a child process because they stay for the whole process.
 */
#include "TestMain.h"

#include "common/UserDefaults.h"
#include "fakes/FreshProcess.h"
#include "fakes/TemporarySettings.h"

#include <QFile>
#include <QJsonObject>
#include <QTest>

#include <sys/stat.h>

// Typed reads over a settings file that keeps no types, as a user may have edited it.
class UserDefaultsTest final : public QObject {
    Q_OBJECT

private slots:
    // Only the lowercase words true and false count as flags; yes, 1, True and a list all read as
    // not stored.
    void flag_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("expected"); // -1 not stored, 0 false, 1 true
        QTest::newRow("absent") << QString() << -1;
        QTest::newRow("true") << "diarize=true" << 1;
        QTest::newRow("false") << "diarize=false" << 0;
        QTest::newRow("yes is not a flag") << "diarize=yes" << -1;
        QTest::newRow("one is not a flag") << "diarize=1" << -1;
        QTest::newRow("capitalised") << "diarize=True" << -1;
        QTest::newRow("a list") << "diarize=true, false" << -1;
    }
    void flag()
    {
        QFETCH(QString, line);
        QFETCH(int, expected);
        TemporarySettings settings;
        // For the absent row the text is empty, so the key is missing.
        settings.writeText(line);
        const std::optional<bool> value = UserDefaults::flag(QStringLiteral("diarize"));
        QCOMPARE(value ? int(*value) : -1, expected);
    }

    // Whole numbers with an optional sign read as integers. A fraction, a flag, letters or nothing
    // after = do not, so 2.5 is refused rather than truncated to 2.
    void integer_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<qint64>("expected"); // -999 not stored
        QTest::newRow("absent") << QString() << qint64(-999);
        QTest::newRow("digits") << "autoPauseMinutes=20" << qint64(20);
        QTest::newRow("signed") << "autoPauseMinutes=-5" << qint64(-5);
        QTest::newRow("plus") << "autoPauseMinutes=+7" << qint64(7);
        QTest::newRow("letters") << "autoPauseMinutes=abc" << qint64(-999);
        QTest::newRow("fraction text") << "autoPauseMinutes=2.5" << qint64(-999);
        QTest::newRow("flag") << "autoPauseMinutes=true" << qint64(-999);
        QTest::newRow("empty") << "autoPauseMinutes=" << qint64(-999);
    }
    void integer()
    {
        QFETCH(QString, line);
        QFETCH(qint64, expected);
        TemporarySettings settings;
        settings.writeText(line);
        QCOMPARE(UserDefaults::integer(QStringLiteral("autoPauseMinutes")).value_or(-999), expected);
    }

    // Whole numbers also read as reals (70 gives 70.0). inf, nan and the quoted comma decimal
    // "0,5" are refused.
    void real_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("expected"); // -999 not stored
        QTest::newRow("absent") << QString() << -999.0;
        QTest::newRow("fraction") << "captionOpacity=0.785" << 0.785;
        QTest::newRow("whole") << "captionOpacity=70" << 70.0;
        QTest::newRow("letters") << "captionOpacity=abc" << -999.0;
        QTest::newRow("not finite") << "captionOpacity=inf" << -999.0;
        QTest::newRow("nan") << "captionOpacity=nan" << -999.0;
        QTest::newRow("comma decimal") << "captionOpacity=\"0,5\"" << -999.0;
    }
    void real()
    {
        QFETCH(QString, line);
        QFETCH(double, expected);
        TemporarySettings settings;
        settings.writeText(line);
        QCOMPARE(UserDefaults::real(QStringLiteral("captionOpacity")).value_or(-999.0), expected);
    }

    // A list needs at least two entries, all of them flags. A single 1 among them discards the
    // whole list.
    void flags_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected"); // flags as 0/1, or "-" for not stored
        QTest::newRow("absent") << QString() << "-";
        QTest::newRow("three flags") << "captionParts=true, false, true" << "101";
        QTest::newRow("a number inside") << "captionParts=true, 1, true" << "-";
        QTest::newRow("one flag is no list") << "captionParts=true" << "-";
    }
    void flags()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        TemporarySettings settings;
        settings.writeText(line);
        // The list is rendered as digits, so true, false, true compares as "101".
        const std::optional<QList<bool>> value = UserDefaults::flags(QStringLiteral("captionParts"));
        QString got = QStringLiteral("-");
        if (value) {
            got.clear();
            for (bool b : *value)
                got += b ? u'1' : u'0';
        }
        QCOMPARE(got, expected);
    }

    // Only a quoted string holding a JSON object decodes; an array, broken JSON or a bare flag
    // gives nullopt.
    void json_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("absent") << QString() << false;
        QTest::newRow("object") << "captionAppearance=\"{\\\"a\\\":1}\"" << true;
        QTest::newRow("array") << "captionAppearance=\"[1,2]\"" << false;
        QTest::newRow("broken") << "captionAppearance=\"{\\\"a\\\":\"" << false;
        QTest::newRow("a flag") << "captionAppearance=true" << false;
    }
    void json()
    {
        QFETCH(QString, line);
        QFETCH(bool, decodes);
        TemporarySettings settings;
        settings.writeText(line);
        QCOMPARE(UserDefaults::json(QStringLiteral("captionAppearance")).has_value(), decodes);
    }

    // Registered defaults answer only where the stored value is missing or of another type,
    // and are never written to the file. They stay registered for the rest of the process, so
    // they are registered in a process of their own.
    void registeredDefaultsFillTheGaps()
    {
        // Outside the child, the case is handed to FreshProcess::run and returns. Only a child
        // process reaches the registration below.
        if (!FreshProcess::isChild())
            return FreshProcess::run(*this);
        TemporarySettings settings;
        // diarize holds text that is not a flag, keepAwake holds a real flag, and autoPauseMinutes
        // is absent. Together these cover both gaps and a stored value.
        settings.writeText(QStringLiteral("diarize=yes\nkeepAwake=false"));
        UserDefaults::registerDefaults({{QStringLiteral("diarize"), true},
                                        {QStringLiteral("keepAwake"), true},
                                        {QStringLiteral("autoPauseMinutes"), 10}});
        // yes is not a flag, so the registered true shows through.
        QCOMPARE(UserDefaults::flag(QStringLiteral("diarize")), std::optional<bool>(true));
        // The stored false wins over the registered true.
        QCOMPARE(UserDefaults::flag(QStringLiteral("keepAwake")), std::optional<bool>(false));
        QCOMPARE(UserDefaults::integer(QStringLiteral("autoPauseMinutes")), std::optional<qint64>(10));
        // Defaults are typed: the integer 10 does not answer a flag read.
        QVERIFY(!UserDefaults::flag(QStringLiteral("autoPauseMinutes")));
        const QString text = settings.readText();
        // The defaults never reach the file, and the user's own text stays as written.
        QVERIFY(!text.contains(QStringLiteral("autoPauseMinutes")));
        QVERIFY(text.contains(QStringLiteral("diarize=yes")));
    }

    // Values are written with their own type and read back through the file as that type.
    void writesRoundTrip()
    {
        TemporarySettings settings;
        UserDefaults::setFlag(QStringLiteral("diarize"), false);
        UserDefaults::setInteger(QStringLiteral("autoPauseMinutes"), 30);
        UserDefaults::setReal(QStringLiteral("fontSize"), 30.5);
        UserDefaults::setText(QStringLiteral("audioSource"), QStringLiteral("both"));
        UserDefaults::setFlags(QStringLiteral("captionParts"), {true, false, true, false, true});
        UserDefaults::setJson(QStringLiteral("captionAppearance"), QJsonObject{{"k", 1}});
        const QString text = settings.readText();
        // Flags and lists are written as words, in the same form the readers accept.
        QVERIFY2(text.contains(QStringLiteral("diarize=false")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("autoPauseMinutes=30")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("captionParts=true, false, true, false, true")),
                 qPrintable(text));

        // A fresh folder holding only that text reads the same values.
        TemporarySettings fresh;
        // Only the text after the first line is copied. The values must come back from that part
        // alone.
        fresh.writeText(text.mid(text.indexOf(u'\n') + 1));
        QCOMPARE(UserDefaults::flag(QStringLiteral("diarize")), std::optional<bool>(false));
        QCOMPARE(UserDefaults::integer(QStringLiteral("autoPauseMinutes")), std::optional<qint64>(30));
        QCOMPARE(UserDefaults::real(QStringLiteral("fontSize")), std::optional<double>(30.5));
        QCOMPARE(UserDefaults::text(QStringLiteral("audioSource")), std::optional<QString>("both"));
        QCOMPARE(UserDefaults::flags(QStringLiteral("captionParts")),
                 std::optional<QList<bool>>(QList<bool>{true, false, true, false, true}));
        QCOMPARE(UserDefaults::json(QStringLiteral("captionAppearance")),
                 std::optional<QJsonObject>(QJsonObject{{"k", 1}}));
        // After remove, the flag reads as not stored.
        UserDefaults::remove(QStringLiteral("diarize"));
        QVERIFY(!UserDefaults::flag(QStringLiteral("diarize")));
    }

    // A start stores a few settings each time, mostly what is there already: such a write
    // leaves the file alone, any other replaces it (a new file, so a new inode).
    void sameValueIsNotWrittenAgain_data()
    {
        // The type of the value column picks which setter and reader the test uses.
        QTest::addColumn<QString>("line");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("written");
        QTest::newRow("same flag") << "k=false" << QVariant(false) << false;
        QTest::newRow("other flag") << "k=true" << QVariant(false) << true;
        // k=yes is not a stored flag, so writing true is a change and replaces the file.
        QTest::newRow("flag over other text") << "k=yes" << QVariant(true) << true;
        QTest::newRow("same integer") << "k=10" << QVariant(qint64(10)) << false;
        QTest::newRow("other integer") << "k=11" << QVariant(qint64(10)) << true;
        // The text 340 equals 340.0, so nothing is written; 340.5 differs, so the file is
        // replaced.
        QTest::newRow("same real") << "k=340" << QVariant(340.0) << false;
        QTest::newRow("other real") << "k=340.5" << QVariant(340.0) << true;
        QTest::newRow("same text") << "k=both" << QVariant(QStringLiteral("both")) << false;
        QTest::newRow("other text") << "k=english" << QVariant(QStringLiteral("both")) << true;
        // With nothing stored, the write has to create the key.
        QTest::newRow("not stored") << QString() << QVariant(QStringLiteral("both")) << true;
    }
    void sameValueIsNotWrittenAgain()
    {
        QFETCH(QString, line);
        QFETCH(QVariant, value);
        QFETCH(bool, written);
        TemporarySettings settings;
        settings.writeText(line);
        // The inode number tells a replaced file from the same one; 0 stands for a failed stat.
        const auto inode = [&settings] {
            struct stat status {};
            return ::stat(QFile::encodeName(settings.file()).constData(), &status) == 0 ? status.st_ino : 0;
        };
        const auto before = inode();
        // The file must exist before the write, even holding empty text, or the inode comparison
        // would mean nothing.
        QVERIFY(before != 0);
        const QString key = QStringLiteral("k");
        // Any type other than bool, qint64 or double is written and read as text.
        switch (value.typeId()) {
        case QMetaType::Bool:
            UserDefaults::setFlag(key, value.toBool());
            QCOMPARE(UserDefaults::flag(key), std::optional<bool>(value.toBool()));
            break;
        case QMetaType::LongLong:
            UserDefaults::setInteger(key, value.toLongLong());
            QCOMPARE(UserDefaults::integer(key), std::optional<qint64>(value.toLongLong()));
            break;
        case QMetaType::Double:
            UserDefaults::setReal(key, value.toDouble());
            QCOMPARE(UserDefaults::real(key), std::optional<double>(value.toDouble()));
            break;
        default:
            UserDefaults::setText(key, value.toString());
            QCOMPARE(UserDefaults::text(key), std::optional<QString>(value.toString()));
            break;
        }
        // The inode changes exactly when the row expects a write.
        QCOMPARE(inode() != before, written);
    }
};

DODEDAROV_TEST(UserDefaultsTest)
#include "UserDefaultsTest.moc"

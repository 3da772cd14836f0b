/*
 * Checks, row by row, what one step of the caption font size does to the appearance, the saved
 * setting, the change signal and re-measuring. Each row sets both sizes and a skin and clears the
 * saved setting. It then applies one step and checks the appearanceChanged signal count, whether
 * the setting was written, whether the measurer hook ran, and the result against
 * look.scaled(delta).
 */
#include "TestMain.h"

#include "common/UserDefaults.h"
#include "fakes/ModelRig.h"

#include <QSignalSpy>
#include <QTest>

// The font-size keys and menu items: a step that changes nothing saves nothing, and resizing
// keeps a preset look's label.
class AppModelFontSizeTest final : public QObject {
    Q_OBJECT

private slots:
    // Columns: the starting Chinese and English sizes, the step, whether a new look is expected to
    // be assigned and saved, and whether captions are expected to be measured again.
    void adjustFontSize_data()
    {
        QTest::addColumn<double>("chinese");
        QTest::addColumn<double>("english");
        QTest::addColumn<double>("delta");
        QTest::addColumn<bool>("assigned");
        QTest::addColumn<bool>("relaid");
        QTest::newRow("larger") << 30.0 << 20.0 << 2.0 << true << true;
        QTest::newRow("smaller") << 30.0 << 20.0 << -2.0 << true << true;
        QTest::newRow("at the top") << 60.0 << 60.0 << 2.0 << false << false;
        // The Chinese size cannot grow past 60, but English at 18 can, so the look is still
        // assigned; no re-measure is expected here although the look changed.
        QTest::newRow("top, English still grows") << 60.0 << 18.0 << 2.0 << true << false;
        QTest::newRow("at the bottom") << 12.0 << 12.0 << -2.0 << false << false;
    }
    void adjustFontSize()
    {
        QFETCH(double, chinese);
        QFETCH(double, english);
        QFETCH(double, delta);
        QFETCH(bool, assigned);
        QFETCH(bool, relaid);
        ModelRig rig;
        AppModel &model = rig.make();
        CaptionAppearance look = model.preferences().appearance();
        look.chineseSize = chinese;
        look.englishSize = english;
        look.skin = QStringLiteral("tech");
        model.preferences().setAppearance(look);
        // Removing the entry that the setup just saved makes the later has_value() check see only
        // a save made by the step itself.
        UserDefaults::remove(QStringLiteral("captionAppearance"));
        QSignalSpy changed(&model.preferences(), &Preferences::appearanceChanged);
        int measured = 0;
        // Counts calls into the measuring hook while still returning the estimate, so the test
        // learns whether layout was redone without altering its result.
        rig.platform.measurer = [&](double size) {
            ++measured;
            return AppModel::estimatedMeasure(size);
        };

        model.preferences().adjustFontSize(delta);
        QCOMPARE(changed.count(), assigned ? 1 : 0);
        QCOMPARE(UserDefaults::json(QStringLiteral("captionAppearance")).has_value(), assigned);
        QCOMPARE(measured > 0, relaid);
        // Assigned rows expect exactly look.scaled(delta), others the untouched look; in both
        // cases the skin must survive.
        QCOMPARE(model.preferences().appearance(), assigned ? look.scaled(delta) : look);
        QCOMPARE(model.preferences().appearance().skin, std::optional<QString>(QStringLiteral("tech")));
    }
};

DODEDAROV_TEST(AppModelFontSizeTest)
#include "AppModelFontSizeTest.moc"

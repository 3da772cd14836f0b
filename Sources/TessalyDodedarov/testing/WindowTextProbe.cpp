#include "testing/WindowTextProbe.h"

#include <QApplication>
#include <QDBusConnection>
#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QTextLayout>

namespace {

// The faces the text is drawn in when laid out in the font, as a label lays it out: each
// family once, in the order of the characters.
QStringList hanFacesOf(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).script() != QChar::Script_Han)
            continue;
        for (const QGlyphRun &run : layout.glyphRuns(i, 1)) {
            const QString family = run.rawFont().familyName();
            if (!faces.contains(family))
                faces.append(family);
        }
    }
    return faces;
}

} // namespace

bool WindowTextProbe::publish()
{
    return QDBusConnection::sessionBus().registerObject(QStringLiteral("/WindowTexts"), this,
                                                        QDBusConnection::ExportAllProperties);
}

QVariantMap WindowTextProbe::hanFaces() const
{
    QVariantMap shown;
    for (const QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        for (const QLabel *label : window->findChildren<QLabel *>()) {
            if (label->isVisible() && !label->text().isEmpty())
                shown.insert(label->text(), hanFacesOf(label->text(), label->font()));
        }
    }
    return shown;
}

/*
 * Builds the application's fonts by handing a font's family list to FontFamilies::withHanFace,
 * first swapping a list of uninstalled names for the one family it resolves to; install applies
 * this to the application's default font.
 */
#include "display/InterfaceFonts.h"

#include "captions/FontFamilies.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>

#include <algorithm>

void InterfaceFonts::install()
{
    QApplication::setFont(withHanFace(QApplication::font()));
}

QFont InterfaceFonts::withHanFace(const QFont &font)
{
    QFont withHan = font;
    QStringList families = withHan.families();
    const auto installed = [](const QString &family) { return QFontDatabase::hasFamily(family); };
    // With no installed family in the list, QFontInfo reports the family actually matched, so the
    // added face follows a real family instead of an alias.
    if (std::none_of(families.cbegin(), families.cend(), installed))
        families = {QFontInfo(withHan).family()};
    withHan.setFamilies(FontFamilies::withHanFace(families));
    return withHan;
}

QFont InterfaceFonts::fixedWidth()
{
    return withHanFace(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

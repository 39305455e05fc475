/*
 * Walks a widget tree and reports the visible and accessible texts that hold a character from the
 * icon blocks. iconGlyphTexts() hands each widget to checkWidget(), which picks the texts to look
 * at, and check() adds an entry for those that match.
 */
#include "tests/support/icon_glyph_scan.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace tarvo::test {

namespace {

// Blocks whose characters only ever appear in this program as pictures.
bool isIconGlyph(char32_t c) {
    // Both ends of a range belong to it.
    const auto in = [c](char32_t first, char32_t last) { return c >= first && c <= last; };
    return in(0x2190, 0x21FF)       // arrows
           || in(0x2300, 0x23FF)    // miscellaneous technical
           || in(0x2460, 0x24FF)    // enclosed alphanumerics
           || in(0x25A0, 0x27BF)    // geometric shapes, miscellaneous symbols, dingbats
           || in(0x2900, 0x297F)    // supplemental arrows
           || in(0x2B00, 0x2BFF)    // miscellaneous symbols and arrows
           || in(0x1F000, 0x1FAFF)  // emoji and pictographs
           || in(0xE000, 0xF8FF);   // private use: an icon font's glyphs as text
}

bool holdsIconGlyph(const QString& text) {
    // Converted to UCS-4 because QString holds UTF-16: U+1F600 is stored there as the two units
    // D83D and DE00, and neither lies in a range above.
    for (const char32_t c : text.toUcs4())
        if (isIconGlyph(c)) return true;
    return false;
}

void check(QStringList& found, const QObject* owner, const char* what, const QString& text) {
    if (holdsIconGlyph(text))
        found.append(QLatin1String(owner->metaObject()->className()) + u' ' + owner->objectName() + u' ' +
                     QLatin1String(what) + QStringLiteral(": ") + text);
}

void checkWidget(QStringList& found, const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget)) check(found, label, "text", label->text());
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) check(found, button, "text", button->text());
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) check(found, edit, "placeholder", edit->placeholderText());
    check(found, widget, "tooltip", widget->toolTip());
    check(found, widget, "accessible name", widget->accessibleName());
    // An action without a tooltip of its own derives one from its text, so one glyph can give two
    // entries.
    for (const QAction* action : widget->actions()) {
        check(found, action, "action text", action->text());
        check(found, action, "action tooltip", action->toolTip());
    }
}

}  // namespace

QStringList iconGlyphTexts(const QWidget* root) {
    QStringList found;
    // findChildren() searches all levels below root but leaves out root itself.
    checkWidget(found, root);
    for (const QWidget* widget : root->findChildren<QWidget*>()) checkWidget(found, widget);
    return found;
}

}  // namespace tarvo::test

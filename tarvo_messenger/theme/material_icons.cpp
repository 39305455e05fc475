/*
 * Turns icon values into pixmaps, icons and labels by drawing glyphs of an icon font. A table maps
 * each icon to its name and code point; materialPixmap renders a glyph in a given colour and keeps
 * it in QPixmapCache. The QIcon made here holds an engine instead of a bitmap: on each request it
 * picks the colour, from the application palette or a fixed one, and asks materialPixmap for the
 * size and pixel ratio needed. Drawing goes through Qt's GUI classes, so a QGuiApplication must
 * exist first.
 */
#include "tarvo_messenger/theme/material_icons.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <algorithm>
#include <array>
#include <optional>

#include "tarvo_messenger/l10n/application_fonts.h"
#include "tarvo_messenger/theme/material_metrics.h"

namespace tarvo {

namespace {

struct IconGlyph {
    Icon icon;
    const char* name;
    char32_t codepoint;
};

// Code points as the Material icon font's own table lists them.
constexpr std::array kGlyphs{
    IconGlyph{Icon::Add, "add", 0xE145},
    IconGlyph{Icon::AddComment, "add_comment", 0xE266},
    IconGlyph{Icon::Archive, "archive", 0xE149},
    IconGlyph{Icon::ArrowBack, "arrow_back", 0xE5C4},
    IconGlyph{Icon::ArrowDownward, "arrow_downward", 0xE5DB},
    IconGlyph{Icon::ArrowDropDown, "arrow_drop_down", 0xE5C5},
    IconGlyph{Icon::ArrowForward, "arrow_forward", 0xE5C8},
    IconGlyph{Icon::ArrowUpward, "arrow_upward", 0xE5D8},
    IconGlyph{Icon::AttachFile, "attach_file", 0xE226},
    IconGlyph{Icon::Block, "block", 0xE14B},
    IconGlyph{Icon::Call, "call", 0xE0B0},
    IconGlyph{Icon::CallEnd, "call_end", 0xE0B1},
    IconGlyph{Icon::Campaign, "campaign", 0xEF49},
    IconGlyph{Icon::ChatBubbleOutline, "chat_bubble_outline", 0xE0CB},
    IconGlyph{Icon::Check, "check", 0xE5CA},
    IconGlyph{Icon::CheckBox, "check_box", 0xE834},
    IconGlyph{Icon::CheckBoxOutlineBlank, "check_box_outline_blank", 0xE835},
    IconGlyph{Icon::ChevronRight, "chevron_right", 0xE5CC},
    IconGlyph{Icon::Close, "close", 0xE5CD},
    IconGlyph{Icon::Computer, "computer", 0xE30A},
    IconGlyph{Icon::CloudOff, "cloud_off", 0xE2C1},
    IconGlyph{Icon::ContentCopy, "content_copy", 0xE14D},
    IconGlyph{Icon::ContentPaste, "content_paste", 0xE14F},
    IconGlyph{Icon::CreateNewFolder, "create_new_folder", 0xE2CC},
    IconGlyph{Icon::Delete, "delete", 0xE872},
    IconGlyph{Icon::Dns, "dns", 0xE875},
    IconGlyph{Icon::Download, "download", 0xF090},
    IconGlyph{Icon::Edit, "edit", 0xE3C9},
    IconGlyph{Icon::EmojiEmotions, "emoji_emotions", 0xEA22},
    IconGlyph{Icon::Error, "error", 0xE000},
    IconGlyph{Icon::ExpandLess, "expand_less", 0xE5CE},
    IconGlyph{Icon::ExpandMore, "expand_more", 0xE5CF},
    IconGlyph{Icon::Flag, "flag", 0xE153},
    IconGlyph{Icon::Folder, "folder", 0xE2C7},
    IconGlyph{Icon::FolderOpen, "folder_open", 0xE2C8},
    IconGlyph{Icon::Forum, "forum", 0xE0BF},
    IconGlyph{Icon::Gavel, "gavel", 0xE90E},
    IconGlyph{Icon::Group, "group", 0xE7EF},
    IconGlyph{Icon::Groups, "groups", 0xF233},
    IconGlyph{Icon::Help, "help", 0xE887},
    IconGlyph{Icon::History, "history", 0xE889},
    IconGlyph{Icon::Home, "home", 0xE88A},
    IconGlyph{Icon::Image, "image", 0xE3F4},
    IconGlyph{Icon::Info, "info", 0xE88E},
    IconGlyph{Icon::InsertDriveFile, "insert_drive_file", 0xE24D},
    IconGlyph{Icon::Key, "key", 0xE73C},
    IconGlyph{Icon::Language, "language", 0xE894},
    IconGlyph{Icon::Link, "link", 0xE157},
    IconGlyph{Icon::Lock, "lock", 0xE897},
    IconGlyph{Icon::Logout, "logout", 0xE9BA},
    IconGlyph{Icon::Menu, "menu", 0xE5D2},
    IconGlyph{Icon::MenuBook, "menu_book", 0xEA19},
    IconGlyph{Icon::Mic, "mic", 0xE029},
    IconGlyph{Icon::MicOff, "mic_off", 0xE02B},
    IconGlyph{Icon::Minimize, "minimize", 0xE931},
    IconGlyph{Icon::MoreVert, "more_vert", 0xE5D4},
    IconGlyph{Icon::NotificationsActive, "notifications_active", 0xE7F7},
    IconGlyph{Icon::NotificationsNone, "notifications_none", 0xE7F5},
    IconGlyph{Icon::OpenInNew, "open_in_new", 0xE89E},
    IconGlyph{Icon::Password, "password", 0xF042},
    IconGlyph{Icon::Pause, "pause", 0xE034},
    IconGlyph{Icon::PeopleOutline, "people_outline", 0xE7FC},
    IconGlyph{Icon::Person, "person", 0xE7FD},
    IconGlyph{Icon::PersonAdd, "person_add", 0xE7FE},
    IconGlyph{Icon::PhotoLibrary, "photo_library", 0xE413},
    IconGlyph{Icon::PlayArrow, "play_arrow", 0xE037},
    IconGlyph{Icon::PowerSettingsNew, "power_settings_new", 0xE8AC},
    IconGlyph{Icon::PushPin, "push_pin", 0xF10D},
    IconGlyph{Icon::Refresh, "refresh", 0xE5D5},
    IconGlyph{Icon::Reply, "reply", 0xE15E},
    IconGlyph{Icon::Schedule, "schedule", 0xE8B5},
    IconGlyph{Icon::Search, "search", 0xE8B6},
    IconGlyph{Icon::Send, "send", 0xE163},
    IconGlyph{Icon::Settings, "settings", 0xE8B8},
    IconGlyph{Icon::Share, "share", 0xE80D},
    IconGlyph{Icon::Shield, "shield", 0xE9E0},
    IconGlyph{Icon::SmartToy, "smart_toy", 0xF06C},
    IconGlyph{Icon::Stop, "stop", 0xE047},
    IconGlyph{Icon::Sync, "sync", 0xE627},
    IconGlyph{Icon::TouchApp, "touch_app", 0xE913},
    IconGlyph{Icon::Tune, "tune", 0xE429},
    IconGlyph{Icon::Unarchive, "unarchive", 0xE169},
    IconGlyph{Icon::Visibility, "visibility", 0xE8F4},
    IconGlyph{Icon::VisibilityOff, "visibility_off", 0xE8F5},
    IconGlyph{Icon::ViewList, "view_list", 0xE8EF},
    IconGlyph{Icon::ViewModule, "view_module", 0xE8F0},
    IconGlyph{Icon::VolumeUp, "volume_up", 0xE050},
    IconGlyph{Icon::Warning, "warning", 0xE002},
};

// A linear search through the table. A new Icon value needs its entry in kGlyphs before it is
// used, as there is no fallback glyph.
const IconGlyph& glyph(Icon icon) {
    const auto found =
        std::find_if(kGlyphs.begin(), kGlyphs.end(), [icon](const IconGlyph& entry) { return entry.icon == icon; });
    Q_ASSERT(found != kGlyphs.end());
    return *found;
}

// Material's opacity of disabled content.

QColor toneColor(IconTone tone, QIcon::Mode mode) {
    // Read from the application on each call, not stored, so an icon follows a palette change the
    // next time it is drawn. A palette set on a single widget has no effect here.
    const QPalette palette = QGuiApplication::palette();
    // A disabled icon loses its tone: an error icon and a primary one both fade to the same text
    // colour.
    if (mode == QIcon::Disabled) {
        QColor disabled = palette.color(QPalette::Active, QPalette::WindowText);
        disabled.setAlphaF(kDisabledContentOpacity);
        return disabled;
    }
    // The tones borrow palette roles, with PlaceholderText as the quieter ink and BrightText as
    // the error colour, so the application palette has to fill these roles accordingly. There is
    // no default case, which lets the compiler warn about a tone left out; the return after the
    // switch covers a value outside the enumeration.
    switch (tone) {
        case IconTone::OnSurface:
            return palette.color(QPalette::Active, QPalette::WindowText);
        case IconTone::OnSurfaceVariant:
            return palette.color(QPalette::Active, QPalette::PlaceholderText);
        case IconTone::Primary:
            return palette.color(QPalette::Active, QPalette::Highlight);
        case IconTone::OnPrimary:
            return palette.color(QPalette::Active, QPalette::HighlightedText);
        case IconTone::Error:
            return palette.color(QPalette::Active, QPalette::BrightText);
    }
    return palette.color(QPalette::Active, QPalette::WindowText);
}

// Draws the glyph when the icon is drawn, so that it takes the palette of
// that moment and the size the widget asks for.
class GlyphIconEngine : public QIconEngine {
public:
    GlyphIconEngine(Icon icon, IconTone tone, std::optional<QColor> color)
        : m_icon(icon), m_tone(tone), m_color(color) {}

    // A box wider than high keeps the glyph at its start: the rest is the gap
    // before a button's label.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // The shorter side sets the glyph's size. A box of 32 x 24 gets a 24 px glyph at its left
        // edge with 8 px left over; one of 24 x 32 gets a 24 px glyph placed 4 px down.
        const int size = std::min(rect.width(), rect.height());
        // The glyph is rendered at the pixel ratio of the device painted on, so it is not scaled
        // up and blurred on a dense screen.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap drawn = materialPixmap(m_icon, size, colorFor(mode), ratio);
        const int left = rect.width() > rect.height() ? rect.x() : rect.x() + (rect.width() - size) / 2;
        painter->drawPixmap(QRect(left, rect.y() + (rect.height() - size) / 2, size, size), drawn);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // Does for a pixmap what paint does for a painter. A size of 32 x 24 at scale 2 becomes a
    // bitmap of 64 x 48 pixels with the 24 px glyph, 48 pixels across, at its left.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        const int side = std::min(size.width(), size.height());
        QPixmap glyph = materialPixmap(m_icon, side, colorFor(mode), scale);
        // Without a gap to keep, the square glyph is the whole result, even if the box is higher
        // than wide.
        if (size.width() <= size.height()) return glyph;
        QPixmap wide(qRound(size.width() * scale), qRound(size.height() * scale));
        // Set before the painter opens, so that the drawing below is in logical pixels.
        wide.setDevicePixelRatio(scale);
        wide.fill(Qt::transparent);
        QPainter painter(&wide);
        painter.drawPixmap(QRect(0, (size.height() - side) / 2, side, side), glyph);
        return wide;
    }

    // Has to agree with scaledPixmap: a wide box is reported whole, otherwise the gap before a
    // button's label would be lost, while 24 x 32 is reported as 24 x 24.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        if (size.width() > size.height()) return size;
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    // QIcon clones its engine when a shared icon is about to be changed, so the copy carries the
    // icon, tone and fixed colour.
    QIconEngine* clone() const override { return new GlyphIconEngine(m_icon, m_tone, m_color); }
    QString key() const override { return QStringLiteral("tarvo-glyph"); }
    // The namespace is needed because this member hides the free function of the same name.
    QString iconName() override { return tarvo::iconName(m_icon); }

private:
    QColor colorFor(QIcon::Mode mode) const {
        // The disabled look wins even over a fixed colour.
        if (!m_color || mode == QIcon::Disabled) return toneColor(m_tone, mode);
        return *m_color;
    }

    Icon m_icon;
    IconTone m_tone;
    std::optional<QColor> m_color;
};

}  // namespace

QList<Icon> allIcons() {
    QList<Icon> icons;
    for (const IconGlyph& entry : kGlyphs) icons.append(entry.icon);
    return icons;
}

QString iconName(Icon icon) {
    return QString::fromLatin1(glyph(icon).name);
}

char32_t iconCodepoint(Icon icon) {
    return glyph(icon).codepoint;
}

// The fonts are registered before the family is asked for, so callers need no set-up call of their
// own.
QString iconFontFamily() {
    registerApplicationFonts();
    return materialIconFontFamily();
}

// QIcon takes ownership of the engine.
QIcon materialIcon(Icon icon, IconTone tone) {
    return QIcon(new GlyphIconEngine(icon, tone, std::nullopt));
}

// The tone passed here never shows: the fixed colour is used in the other modes, and the disabled
// colour does not depend on the tone.
QIcon materialIcon(Icon icon, const QColor& color) {
    return QIcon(new GlyphIconEngine(icon, IconTone::OnSurface, color));
}

QPixmap materialPixmap(Icon icon, int size, const QColor& color, qreal devicePixelRatio) {
    // The key holds everything the bitmap depends on, the colour with its alpha included. A
    // changed palette therefore leads to a new key instead of a stale pixmap; anything new that
    // affects the drawing must be added here as well.
    const QString key = QStringLiteral("tarvo-icon:%1:%2:%3:%4")
                            .arg(int(icon))
                            .arg(size)
                            .arg(color.rgba(), 0, 16)
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    // A 24 px icon at ratio 1.5 takes 36 pixels. At least one pixel is kept, because a painter
    // cannot open on an empty pixmap.
    const int pixels = std::max(1, qRound(size * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QFont font(iconFontFamily());
    // The glyphs are drawn on a square em, so the em is the icon's size.
    font.setPixelSize(std::max(1, size));
    // Keeps Qt from taking a missing glyph from another font, where the same code point may show
    // an unrelated sign or none.
    font.setStyleStrategy(QFont::NoFontMerging);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(color);
    const char32_t codepoint = iconCodepoint(icon);
    painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QString::fromUcs4(&codepoint, 1));
    // Painting has to end before the pixmap is shared with the cache and the caller.
    painter.end();
    // The cache may drop entries at any time; the caller's copy stays valid, and the next request
    // draws the glyph again.
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// The parent owns the label; with a null parent the caller does.
QLabel* iconLabel(Icon icon, int size, IconTone tone, QWidget* parent) {
    auto* label = new QLabel(parent);
    // This is a bitmap taken now, so unlike an icon from materialIcon the label keeps its colour
    // when the palette changes.
    label->setPixmap(materialIcon(icon, tone).pixmap(size, size));
    label->setFixedSize(size, size);
    // A pixmap has no text to read aloud, so the glyph's name is given to screen readers.
    label->setAccessibleName(iconName(icon));
    return label;
}

}  // namespace tarvo

/*
 * Offers a fixed set of emoji as a grid of buttons and, through showEmojiSheet, as a modal sheet
 * whose result can be awaited. emojiSet turns the literal table into one shared list; the picker
 * makes a button for each entry and layOut spreads the buttons over as many columns as the current
 * width calls for. A click travels as the chosen signal to the sheet, which stores the emoji,
 * closes and lets the coroutine return it.
 */
#include "tarvo_messenger/emoji_picker.h"

#include <QCoroTask>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/application_fonts.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

namespace {

// The width is an upper limit that layOut divides by, while the height is fixed for every cell.
// The glyph size is set in pixels, so it does not scale with the cell.
constexpr int kCellWidth = 56;
constexpr int kCellHeight = 48;
constexpr int kEmojiPixels = 26;

// Positions 182-184, 187 and 188 are joined sequences (technologist, cook,
// astronaut, health worker, student): their U+200D is written out.
constexpr const char16_t* kEmoji[] = {
    u"😀",
    u"😃",
    u"😄",
    u"😁",
    u"😆",
    u"😅",
    u"😂",
    u"🤣",
    u"😊",
    u"🙂",
    u"🙃",
    u"😉",
    u"😇",
    u"🥰",
    u"😍",
    u"🤩",
    u"😘",
    u"😗",
    u"😚",
    u"😋",
    u"😛",
    u"😜",
    u"🤪",
    u"😝",
    u"🤑",
    u"🤗",
    u"🤭",
    u"🤫",
    u"🤔",
    u"🤐",
    u"🤨",
    u"😐",
    u"😑",
    u"😶",
    u"😏",
    u"😒",
    u"🙄",
    u"😬",
    u"🤥",
    u"😌",
    u"😔",
    u"😪",
    u"🤤",
    u"😴",
    u"😷",
    u"🤒",
    u"🤕",
    u"🤢",
    u"🤮",
    u"🤧",
    u"🥵",
    u"🥶",
    u"🥴",
    u"😵",
    u"🤯",
    u"🤠",
    u"🥳",
    u"😎",
    u"🤓",
    u"🧐",
    u"😕",
    u"😟",
    u"🙁",
    u"☹️",
    u"😮",
    u"😯",
    u"😲",
    u"😳",
    u"🥺",
    u"😦",
    u"😧",
    u"😨",
    u"😰",
    u"😥",
    u"😢",
    u"😭",
    u"😱",
    u"😖",
    u"😣",
    u"😞",
    u"😓",
    u"😩",
    u"😫",
    u"🥱",
    u"😤",
    u"😡",
    u"😠",
    u"🤬",
    u"😈",
    u"👿",
    u"💀",
    u"👻",
    u"👽",
    u"🤖",
    u"💩",
    u"😺",
    u"😸",
    u"😹",
    u"😻",
    u"😼",
    u"😽",
    u"🙀",
    u"😿",
    u"😾",
    u"🙈",
    u"🙉",
    u"🙊",
    u"💋",
    u"💌",
    u"💘",
    u"💝",
    u"💖",
    u"💗",
    u"💓",
    u"💞",
    u"💕",
    u"💟",
    u"❣️",
    u"💔",
    u"❤️",
    u"🧡",
    u"💛",
    u"💚",
    u"💙",
    u"💜",
    u"🤎",
    u"🖤",
    u"🤍",
    u"👋",
    u"🤚",
    u"✋",
    u"🖖",
    u"👌",
    u"🤏",
    u"✌️",
    u"🤞",
    u"🤟",
    u"🤘",
    u"🤙",
    u"👈",
    u"👉",
    u"👆",
    u"👇",
    u"☝️",
    u"👍",
    u"👎",
    u"✊",
    u"👊",
    u"🤛",
    u"🤜",
    u"👏",
    u"🙌",
    u"👐",
    u"🤲",
    u"🤝",
    u"🙏",
    u"💪",
    u"✍️",
    u"💅",
    u"🤳",
    u"👀",
    u"👁️",
    u"👂",
    u"👃",
    u"🧠",
    u"🦷",
    u"🦴",
    u"👶",
    u"👧",
    u"👦",
    u"👩",
    u"👨",
    u"👵",
    u"👴",
    u"🙋",
    u"🙅",
    u"🙆",
    u"🤷",
    u"🤦",
    u"💁",
    u"🙇",
    u"🧑‍💻",
    u"👩‍🍳",
    u"👨‍🚀",
    u"👮",
    u"🕵️",
    u"🧑‍⚕️",
    u"🧑‍🎓",
    u"🏃",
    u"🚶",
    u"💃",
    u"🕺",
    u"🐶",
    u"🐱",
    u"🐭",
    u"🐹",
    u"🐰",
    u"🦊",
    u"🐻",
    u"🐼",
    u"🐨",
    u"🐯",
    u"🦁",
    u"🐮",
    u"🐷",
    u"🐸",
    u"🐵",
    u"🐔",
    u"🐧",
    u"🐦",
    u"🐤",
    u"🦆",
    u"🦉",
    u"🦋",
    u"🐝",
    u"🐞",
    u"🐢",
    u"🐍",
    u"🦎",
    u"🐙",
    u"🦀",
    u"🐬",
    u"🐳",
    u"🐟",
    u"🌹",
    u"🌷",
    u"🌻",
    u"🌸",
    u"🌼",
    u"🌺",
    u"🍀",
    u"🌿",
    u"🌱",
    u"🌳",
    u"🌴",
    u"🌵",
    u"🍁",
    u"🍂",
    u"🍃",
    u"🍄",
    u"☀️",
    u"🌤️",
    u"☁️",
    u"🌧️",
    u"⛈️",
    u"🌈",
    u"❄️",
    u"☃️",
    u"🌙",
    u"⭐",
    u"🌟",
    u"✨",
    u"⚡",
    u"🔥",
    u"💧",
    u"🌊",
    u"🍎",
    u"🍏",
    u"🍊",
    u"🍋",
    u"🍌",
    u"🍉",
    u"🍇",
    u"🍓",
    u"🍒",
    u"🍑",
    u"🥭",
    u"🍍",
    u"🥑",
    u"🍅",
    u"🥕",
    u"🌽",
    u"🥐",
    u"🍞",
    u"🧀",
    u"🍳",
    u"🥞",
    u"🍔",
    u"🍟",
    u"🍕",
    u"🌭",
    u"🌮",
    u"🥗",
    u"🍜",
    u"🍝",
    u"🍣",
    u"🍰",
    u"🎂",
    u"🍪",
    u"🍩",
    u"🍫",
    u"🍬",
    u"🍭",
    u"🍦",
    u"☕",
    u"🍵",
    u"🥤",
    u"🍺",
    u"🍷",
    u"🥂",
    u"🍾",
    u"🍽️",
    u"🥄",
    u"🍴",
    u"⚽",
    u"🏀",
    u"🏈",
    u"⚾",
    u"🎾",
    u"🏐",
    u"🏓",
    u"🏸",
    u"🥊",
    u"🎯",
    u"🎮",
    u"🎲",
    u"♟️",
    u"🏆",
    u"🥇",
    u"🏅",
    u"🎉",
    u"🎊",
    u"🎈",
    u"🎁",
    u"🎀",
    u"🎄",
    u"🎃",
    u"🎆",
    u"🎇",
    u"🧨",
    u"🎨",
    u"🎭",
    u"🎬",
    u"🎤",
    u"🎧",
    u"🎵",
    u"🎶",
    u"🎸",
    u"🎹",
    u"🥁",
    u"📷",
    u"🎥",
    u"📺",
    u"📻",
    u"📱",
    u"💻",
    u"⌨️",
    u"🖱️",
    u"🖨️",
    u"🔋",
    u"💡",
    u"🔦",
    u"📚",
    u"📖",
    u"📝",
    u"📌",
    u"📍",
    u"📎",
    u"✂️",
    u"📁",
    u"📅",
    u"📊",
    u"📈",
    u"📉",
    u"✉️",
    u"📦",
    u"🔑",
    u"🔒",
    u"🔓",
    u"🔔",
    u"🔕",
    u"⏰",
    u"⌛",
    u"⌚",
    u"🔍",
    u"🔎",
    u"🛠️",
    u"⚙️",
    u"🧲",
    u"🧪",
    u"💊",
    u"🩹",
    u"💰",
    u"💎",
    u"🚗",
    u"🚕",
    u"🚌",
    u"🚎",
    u"🏎️",
    u"🚓",
    u"🚑",
    u"🚒",
    u"🚚",
    u"🚲",
    u"🛴",
    u"🏍️",
    u"🚂",
    u"🚆",
    u"✈️",
    u"🚀",
    u"🚁",
    u"⛵",
    u"🚢",
    u"⚓",
    u"⛽",
    u"🚦",
    u"🗺️",
    u"🌍",
    u"🌎",
    u"🌏",
    u"🏠",
    u"🏡",
    u"🏢",
    u"🏥",
    u"🏫",
    u"🏖️",
    u"🏕️",
    u"⛰️",
    u"🌋",
    u"🗽",
    u"🗼",
    u"🏰",
    u"⛩️",
    u"🕌",
    u"⛪",
    u"🕍",
    u"✅",
    u"☑️",
    u"✔️",
    u"❌",
    u"❎",
    u"⚠️",
    u"⛔",
    u"🚫",
    u"❓",
    u"❔",
    u"❗",
    u"❕",
    u"‼️",
    u"⁉️",
    u"💯",
    u"♻️",
    u"🔄",
    u"🔁",
    u"🔀",
    u"▶️",
    u"⏸️",
    u"⏹️",
    u"⏩",
    u"⏪",
    u"🔼",
    u"🔽",
    u"⬆️",
    u"⬇️",
    u"⬅️",
    u"➡️",
    u"🔴",
    u"🟠",
    u"🟡",
    u"🟢",
    u"🔵",
    u"🟣",
    u"⚫",
    u"⚪",
};

}  // namespace

// The list is built on the first call and kept for the rest of the program, so callers may hold
// the reference. Its order is the table's order and decides the place in the grid.
const QStringList& emojiSet() {
    static const QStringList set = [] {
        QStringList list;
        // fromUtf16 without a length reads up to the terminating zero, so a whole sequence becomes
        // one string. Its size is not 1: 😀 takes two UTF-16 units, and the technologist takes
        // five, two for each emoji and one for the U+200D between them.
        for (const char16_t* emoji : kEmoji) list.append(QString::fromUtf16(emoji));
        return list;
    }();
    return set;
}

MessageEmojiPicker::MessageEmojiPicker(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("emojiPicker"));
    m_grid = new QGridLayout(this);
    // layOut divides the bare width by the cell width and allows for neither margins nor spacing,
    // so both are zero.
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
    // The colour emoji face first, so no emoji comes from a monochrome symbol face.
    QFont font = this->font();
    font.setFamilies(QStringList{QString(kEmojiFontFamily)} + font.families());
    font.setPixelSize(kEmojiPixels);
    for (const QString& emoji : emojiSet()) {
        auto* cell = new QToolButton(this);
        cell->setObjectName(QStringLiteral("emojiCell"));
        cell->setAutoRaise(true);
        cell->setText(emoji);
        cell->setAccessibleName(emoji);
        cell->setFont(font);
        cell->setFixedHeight(kCellHeight);
        cell->setMinimumWidth(1);  // the column count decides the width, not the text
        cell->setMaximumWidth(kCellWidth);
        // Expanding lets the cells of a row share its width equally, up to the maximum. With the
        // minimum of 1 the grid can also shrink, so a narrower pane can lead to fewer columns
        // instead of being held open by its buttons.
        cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The lambda keeps its own copy of the string, so the signal does not depend on the
        // button's text.
        connect(cell, &QToolButton::clicked, this, [this, emoji] { Q_EMIT chosen(emoji); });
        // The index in m_cells equals the index in emojiSet; layOut turns it into row and column.
        m_cells.append(cell);
    }
    // Places the cells for 448 pixels, which gives 8 columns, so that the grid has a sensible size
    // before the first resize reports the real width. It has to come after the loop that fills
    // m_cells.
    layOut(8 * kCellWidth);
}

// Uses the new width from the event. A change from 440 to 448 pixels still gives 8 columns and
// leaves the grid as it is.
void MessageEmojiPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut(event->size().width());
}

// The division rounds up, so the cells fill the row without passing 56 pixels: 400 gives 455 / 56
// = 8 columns of 50 pixels, 448 gives 8 of 56, and 449 gives 9 of just under 50. At width 0 the
// division gives 0, and the lower bound of 1 keeps the divisions below valid.
void MessageEmojiPicker::layOut(int width) {
    // As many columns as fit when no cell is wider than 56 pixels.
    const int columns = std::max(1, (width + kCellWidth - 1) / kCellWidth);
    // Moving several hundred buttons is the costly part, so it happens only when the column count
    // really changes.
    if (columns == m_columns) return;
    m_columns = columns;
    // removeWidget takes a cell out of the layout but neither deletes nor hides it, so the same
    // buttons and connections are placed again.
    for (QToolButton* cell : m_cells) m_grid->removeWidget(cell);
    // Fills row by row: with 8 columns, index 7 ends row 0 and index 8 starts row 1.
    for (int i = 0; i < m_cells.size(); ++i) m_grid->addWidget(m_cells[i], i / columns, i % columns);
}

// Completes with the chosen emoji, or with std::nullopt when the sheet is closed without a choice.
// The window is used only before the wait, so it need not outlive it for this function's sake.
QCoro::Task<std::optional<QString>> showEmojiSheet(QWidget* window) {
    auto* sheet = new QDialog(window, Qt::FramelessWindowHint | Qt::Dialog);
    sheet->setObjectName(QStringLiteral("emojiSheet"));
    sheet->setProperty("surface", QStringLiteral("sheet"));
    // The dialog deletes itself on closing, so neither it nor its children may be touched after
    // the wait.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(16, 16, 16, 0);
    layout->setSpacing(12);
    auto* title = new QLabel(l10n::tr("emoji"), sheet);
    title->setObjectName(QStringLiteral("sheetTitle"));
    setTextStyle(title, TextStyle::TitleLarge);
    layout->addWidget(title);
    auto* scroll = new QScrollArea(sheet);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the picker follow the width of the scroll area, which is what brings resizeEvent the
    // width to choose columns by.
    scroll->setWidgetResizable(true);
    // Sideways scrolling is not needed, as the columns adapt to the width; only the rows run past
    // the edge.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* picker = new MessageEmojiPicker(scroll);
    scroll->setWidget(picker);
    layout->addWidget(scroll, 1);
    // Lives outside the dialog, shared by the handler and the coroutine, because the result is
    // read when the dialog may already be deleted. It starts empty, which is the answer for a
    // dismissed sheet.
    auto chosen = std::make_shared<std::optional<QString>>();
    QObject::connect(picker, &MessageEmojiPicker::chosen, sheet, [sheet, chosen](const QString& emoji) {
        *chosen = emoji;
        // Comes after the value is stored, so the result is in place however soon the wait ends.
        sheet->accept();
    });
    // Without a window the dialog keeps its default size and place.
    if (window) {
        const QRect area = window->rect();
        const int height = area.height() / 2;
        // Covers the lower half of the window: for 900 by 701 the height is 350 and the top edge
        // lies 351 pixels down. A dialog is placed in screen coordinates, hence mapToGlobal.
        sheet->setGeometry(QRect(window->mapToGlobal(QPoint(0, area.height() - height)), QSize(area.width(), height)));
    }
    co_await openDialog(sheet);
    co_return *chosen;
}

}  // namespace tarvo

/*
 * Shows the current call, or an error that outlived it, as a bar of texts and buttons, and lists
 * the polled call records in a dialog. Neither widget keeps call state of its own: the
 * controller's change signal makes each read the controller again and refresh what it shows.
 * Clicks on accept, mute, end and dismiss go the other way, into the controller, and their outcome
 * comes back through that same signal. The history is polled before its dialog opens, and the
 * coroutine that opens it stays suspended until the dialog finishes or is destroyed.
 */
#include "tarvo_messenger/calls/call_panel.h"

#include <QCoroTask>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "message_pipeline/async/completion.h"
#include "tarvo_messenger/calls/call_controller.h"
#include "tarvo_messenger/calls/call_keys.h"
#include "tarvo_messenger/calls/call_record.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/list_item_delegate.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
namespace ck = call_keys;

namespace {

constexpr int kHistoryWidth = 450;
// Used both between neighbours in a row and between two rows.
constexpr int kButtonSpacing = 8;

// Lays its widgets out left to right and starts a new row when the next one
// does not fit, so the call bar's buttons wrap on a narrow window.
class WrappingRow : public QLayout {
public:
    explicit WrappingRow(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    // A QLayout subclass has to delete its own items. The loop ends when takeAt(0) returns null;
    // the widgets behind the items belong to their parent widget and are not deleted here.
    ~WrappingRow() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }

    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // value() gives null for an index out of range, which is how Qt's own walks over a layout find
    // the end.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override {
        // The range check comes first because QList::takeAt needs a valid index, while callers,
        // the destructor among them, count on null once nothing is left.
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the same arithmetic that setGeometry uses, so the height promised to the parent
    // layout matches the rows placed later. The zero height of the rectangle is not read.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    // Only as wide as the widest visible item, so the window can shrink until each button has a
    // row to itself; the real height comes from heightForWidth.
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override {
        QSize size;
        for (const QLayoutItem* item : m_items) {
            // The item of a hidden widget counts as empty. It is skipped here and in arrange, so
            // hidden buttons leave no gap.
            if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
        }
        return size;
    }

private:
    // The height the items take at rect's width; places them when apply is set.
    int arrange(const QRect& rect, bool apply) const {
        // For example, at width 200 with items 90, 80 and 60 wide and 30 high: the first sits at x
        // 0, the second at 98 and ends at 178, the third would run from 186 to 246 and so moves to
        // x 0, y 38. The result is 38 + 30 = 68. With no visible item it is 0.
        int x = rect.x();
        int y = rect.y();
        int rowHeight = 0;
        for (QLayoutItem* item : m_items) {
            if (item->isEmpty()) continue;
            const QSize hint = item->sizeHint();
            // QRect::right() is left + width - 1, hence the + 1. The first item of a row never
            // wraps, even when it is wider than the row; otherwise it would only be pushed down
            // below an empty row.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += rowHeight + kButtonSpacing;
                rowHeight = 0;
            }
            if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + kButtonSpacing;
            rowHeight = std::max(rowHeight, hint.height());
        }
        return y + rowHeight - rect.y();
    }

    QList<QLayoutItem*> m_items;
};

QLabel* label(const char* name, QWidget* parent) {
    auto* text = new QLabel(parent);
    text->setObjectName(QLatin1String(name));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return text;
}

QPushButton* button(const char* name, QWidget* parent) {
    auto* pushButton = new QPushButton(parent);
    pushButton->setObjectName(QLatin1String(name));
    return pushButton;
}

// "← alice" / "→ bob", then the state and the local time of its start.
QString historyEntry(const ordered_json& record, const QString& ownUserId) {
    // The direction follows from the caller alone, and the title then names the other party.
    const bool outgoing = call_record::text(record, ck::kCaller) == ownUserId;
    const QString title =
        outgoing ? u"→ "_s + call_record::text(record, ck::kCallee) : u"← "_s + call_record::text(record, ck::kCaller);
    QString created;
    const auto it = record.find(ck::kCreated);
    // A record without a whole-number time still gets its entry, with nothing after the dot.
    if (it != record.end() && it->is_number_integer()) {
        // The value is in whole seconds, so the milliseconds always read 000: 1760000000 is
        // 2025-10-09 08:53:20.000 in UTC, shown shifted to the local zone.
        created = QDateTime::fromSecsSinceEpoch(it->get<qint64>()).toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
    }
    return title + QLatin1Char('\n') + call_record::status(call_record::text(record, ck::kState)) + u" · "_s + created;
}

}  // namespace

// Creates every widget once and wires it; texts that depend on the call or the language, and which
// buttons are visible, are left to render().
CallPanel::CallPanel(CallController& controller, std::function<void()> onKeys, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_onKeys(std::move(onKeys)) {
    setObjectName(QStringLiteral("callPanel"));
    // A lasting state above the content: a banner.
    setProperty("role", QStringLiteral("banner"));
    // Without this attribute a plain QWidget subclass does not paint the background a style sheet
    // gives it.
    setAttribute(Qt::WA_StyledBackground);
    m_title = label("callTitle", this);
    setTextStyle(m_title, TextStyle::TitleMedium);
    m_mode = label("callMode", this);
    m_mode->setProperty("role", QStringLiteral("caption"));
    m_error = label("callError", this);
    m_error->setProperty("role", QStringLiteral("error"));
    m_accept = button("callAccept", this);
    setButtonKind(m_accept, ButtonKind::Filled, Icon::Call);
    m_keys = button("callKeys", this);
    setButtonKind(m_keys, ButtonKind::Tonal, Icon::Key);
    m_mute = makeIconButton(Icon::Mic, nullptr, QStringLiteral("callMute"), this);
    m_end = button("callEnd", this);
    setButtonKind(m_end, ButtonKind::Filled, Icon::CallEnd);
    m_end->setProperty("tone", QStringLiteral("error"));
    m_dismiss = button("callDismiss", this);
    setButtonKind(m_dismiss, ButtonKind::Text);

    // The click handlers hold a guarded pointer, so a click after the controller is gone does
    // nothing.
    QPointer<CallController> calls(&controller);
    connect(m_accept, &QPushButton::clicked, this, [calls] {
        if (calls) calls->acceptCall();
    });
    connect(m_keys, &QPushButton::clicked, this, [this] {
        if (m_onKeys) m_onKeys();
    });
    connect(m_mute, &QToolButton::clicked, this, [calls] {
        if (calls) calls->toggleMute();
    });
    connect(m_end, &QPushButton::clicked, this, [calls] {
        if (calls) calls->endCall();
    });
    connect(m_dismiss, &QPushButton::clicked, this, [calls] {
        if (calls) calls->dismissError();
    });

    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("callButtons"));
    auto* buttons = new WrappingRow(row);
    // The order of this list is the order on screen, from left to right.
    for (QWidget* widget : std::initializer_list<QWidget*>{m_accept, m_keys, m_mute, m_end, m_dismiss}) {
        widget->setParent(row);
        buttons->addWidget(widget);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPageMargin, 12, kPageMargin, 12);
    layout->setSpacing(4);
    layout->addWidget(m_title);
    layout->addWidget(m_mode);
    layout->addWidget(m_error);
    layout->addWidget(row);

    connect(&controller, &CallController::changed, this, &CallPanel::render);
    connect(&l10n::language(), &l10n::Language::changed, this, &CallPanel::render);
    // The controller may already have a call or an error, and no signal would announce that again.
    render();
}

// Sets every visible part anew from the controller, so it can run at any time and any number of
// times. With neither call nor error the bar hides and its old texts stay until the next call or
// error.
void CallPanel::render() {
    const ordered_json* call = m_controller.call();
    const std::optional<LocalizedText>& error = m_controller.error();
    setVisible(call || error);
    if (!call && !error) return;

    const bool incoming = m_controller.incoming();
    const bool busy = m_controller.busy();
    if (call) {
        QString status;
        // The order of the cases matters: a call that rings for the own user comes first, then one
        // whose media is connected, and only then the state in the record, as for an outgoing call
        // that still rings.
        if (incoming) {
            status = l10n::tr("s376");
        } else if (m_controller.connected()) {
            status = l10n::tr("s377");
        } else {
            status = call_record::status(call_record::text(*call, ck::kState));
        }
        m_title->setText(status + u" · "_s + m_controller.peer());
        // Any mode text other than "dh" gets the second label.
        const bool dh = call_record::text(*call, ck::kMode) == QLatin1String("dh");
        m_mode->setText(l10n::tr(dh ? "s378" : "s379"));
    }
    m_title->setVisible(call);
    m_mode->setVisible(call);
    m_error->setVisible(error.has_value());
    if (error) m_error->setText(l10n::tr(*error));

    m_accept->setVisible(incoming);
    m_accept->setEnabled(!busy);
    m_accept->setText(l10n::tr("s380"));
    // Dereferencing call relies on incoming() being false when there is no current call.
    m_keys->setVisible(incoming && call_record::text(*call, ck::kMode) == QLatin1String("dh"));
    m_keys->setText(l10n::tr("s381"));
    const bool muted = m_controller.muted();
    // Muting is offered only once the media exists, and not while an incoming call still waits for
    // an answer.
    m_mute->setVisible(call && m_controller.hasMedia() && !incoming);
    m_mute->setIcon(materialIcon(muted ? Icon::MicOff : Icon::Mic));
    setIconButtonTooltip(m_mute, l10n::tr(muted ? "s382" : "s383"));
    // One button serves to decline and to hang up; only its label differs, and the controller
    // picks the request. Like accept, it is disabled while the controller is busy.
    m_end->setVisible(call);
    m_end->setEnabled(!busy);
    m_end->setText(l10n::tr(incoming ? "s385" : "s386"));
    // An error can be dismissed only when it stands alone; during a call it is shown beside the
    // call without this button.
    m_dismiss->setVisible(!call);
    m_dismiss->setText(l10n::tr("s073"));
}

CallHistoryDialog::CallHistoryDialog(CallController& controller, QWidget* parent)
    : QDialog(parent), m_controller(&controller) {
    setObjectName(QStringLiteral("callHistory"));
    setWindowTitle(l10n::tr("s083"));
    auto* content = new QWidget(this);
    auto* legend = label("callHistoryLegend", content);
    legend->setText(l10n::tr("s388"));
    m_empty = label("callHistoryEmpty", content);
    m_empty->setText(l10n::tr("s389"));
    m_list = new QListWidget(content);
    m_list->setObjectName(QStringLiteral("callHistoryList"));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setItemDelegate(new ListItemDelegate(m_list));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(legend);
    contentLayout->addWidget(m_empty);
    contentLayout->addWidget(m_list, 1);
    auto* close = makeButton(ButtonKind::Text, l10n::tr("s073"), this);
    close->setObjectName(QStringLiteral("callHistoryClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* heading = new QLabel(l10n::tr("s083"), this);
    auto* layout = new QVBoxLayout(this);
    styleDialog(this, layout, heading);
    // The padding is added on both sides so that the content itself gets kHistoryWidth.
    preferDialogWidth(this, kHistoryWidth + 2 * kDialogPadding);
    layout->addWidget(heading);
    layout->addWidget(content, 1);
    layout->addLayout(dialogActions({close}));
    connect(&controller, &CallController::changed, this, &CallHistoryDialog::render);
    render();
}

// Refills the list from nothing, since the signal does not say what changed. Entries keep the
// order of the polled records, and an empty history shows the note in place of the list.
void CallHistoryDialog::render() {
    if (!m_controller) return;
    const ordered_json& history = m_controller->history();
    m_empty->setVisible(history.empty());
    m_list->setVisible(!history.empty());
    m_list->clear();
    const QString own = m_controller->userId();
    for (const ordered_json& record : history) m_list->addItem(historyEntry(record, own));
}

// The poll never fails but may be skipped while another request runs; the dialog then starts with
// the records of the last successful poll.
QCoro::Task<void> showCallHistory(QWidget* context, CallController& controller) {
    QPointer<QWidget> shown(context);
    QPointer<CallController> calls(&controller);
    QCoro::Task<void> polling = controller.poll();
    co_await polling;
    // Either object may have been destroyed while the poll was awaited.
    if (!shown || !calls) co_return;

    auto* dialog = new CallHistoryDialog(*calls, shown);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Completion done;
    QObject::connect(dialog, &QDialog::finished, dialog, [done]() mutable { done.complete(); });
    // Covers a dialog that is deleted along with its parent and so never reports finished. After a
    // normal close both signals arrive, so complete() is then called twice.
    QObject::connect(dialog, &QObject::destroyed, [done]() mutable { done.complete(); });
    // open() returns at once, so it is the wait below that holds the coroutine until the dialog is
    // done.
    dialog->open();
    co_await done.wait();
}

}  // namespace tarvo

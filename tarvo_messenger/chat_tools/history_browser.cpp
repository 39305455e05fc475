/*
 * Shows a search page over the history: a query row, the progress of the scan and a list of hits
 * to pick from. Input goes to the controller, whose stateChanged comes back to render(), which
 * first brings the list model in step with the controller's hits and then decides which labels and
 * buttons show. The model keeps just a row count and a search generation; texts are read from the
 * controller when the delegate measures or paints a row. Picking a hit or leaving closes the
 * controller before closeRequested goes out.
 */
#include "tarvo_messenger/chat_tools/history_browser.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/centred_column.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/list_item_delegate.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

namespace {

constexpr int kPadding = 16;
constexpr int kGap = 4;
constexpr int kChevronWidth = 24;
constexpr int kTextLines = 3;

// The hit's text laid out in at most kTextLines lines of width, the last one
// cut with an ellipsis when more would follow.
QStringList textLines(const QString& text, const QFont& font, int width) {
    QString flat = text;
    // QTextLayout breaks a line at LineSeparator but not at a newline. One character replaces one
    // character, so the layout's positions remain valid in flat.
    flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flat, font);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < kTextLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The line is only filled once its width is set, so textStart() and textLength() must be
        // read after this. Lines get no position because only the breaks are used.
        line.setLineWidth(width);
        QString part = flat.mid(line.textStart(), line.textLength());
        part.replace(QChar::LineSeparator, QLatin1Char(' '));
        lines.append(part.trimmed());
        // The last allowed line is taken again from its start up to the end of the whole text, so
        // that elidedText() sees what follows and can cut at the width. Later line breaks become
        // spaces: the text a, b, c, d on four lines gives "a", "b" and "c d", shortened only if
        // that is too wide.
        if (lines.size() == kTextLines && line.textStart() + line.textLength() < flat.size()) {
            const QString rest = flat.mid(line.textStart());
            QString restFlat = rest;
            restFlat.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines.last() = QFontMetrics(font).elidedText(restFlat, Qt::ElideRight, width);
        }
    }
    layout.endLayout();
    return lines;
}

// sizeHint() and paint() must agree: both wrap through textLines() at textWidth(), and the height
// added up in one is used up step by step in the other. Change a gap or a font in both, or rows
// overlap or get cut off.
class HistoryHitDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int width = textWidth(option);
        const qsizetype lines =
            std::max<qsizetype>(1, textLines(index.data(Qt::DisplayRole).toString(), option.font, width).size());
        const QFontMetrics metrics(option.font);
        // The text lines, one more line for the source, half of kPadding above and below, and the
        // gap between text and source. With three lines and a line spacing of 20 that is 60 + 20 +
        // 16 + 4 = 100.
        return QSize(option.rect.width(),
                     int(lines) * metrics.lineSpacing() + metrics.lineSpacing() + 2 * kPadding / 2 + kGap);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect rect = option.rect;
        const QPalette& palette = option.palette;
        painter->save();
        paintListStateLayer(painter, option);
        const QFontMetrics metrics(option.font);
        const int width = textWidth(option);
        int y = rect.top() + kPadding / 2;
        painter->setFont(option.font);
        painter->setPen(palette.color(QPalette::Text));
        for (const QString& line : textLines(index.data(Qt::DisplayRole).toString(), option.font, width)) {
            painter->drawText(QRect(rect.left() + kPadding, y, width, metrics.lineSpacing()),
                              Qt::AlignLeft | Qt::AlignVCenter, line);
            y += metrics.lineSpacing();
        }
        y += kGap;
        // The source is drawn in the smaller font but in a box of the normal line spacing, which
        // is what sizeHint() reserved. It is elided with the small font's own metrics, as the
        // normal ones would cut it too early or too late.
        const QFont small = textStyleFont(TextStyle::BodySmall, option.font);
        painter->setFont(small);
        painter->setPen(palette.color(QPalette::PlaceholderText));
        const QString source = index.data(Qt::ToolTipRole).toString();
        painter->drawText(QRect(rect.left() + kPadding, y, width, metrics.lineSpacing()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(small).elidedText(source, Qt::ElideRight, width));
        // QRect::right() is left + width - 1, hence the added 1. In a row 400 wide starting at 0
        // the chevron covers 360 to 383, leaving kPadding free at the right and kGap between it
        // and the text.
        const QRect chevron(rect.right() - kPadding - kChevronWidth + 1, rect.center().y() - kChevronWidth / 2 + 1,
                            kChevronWidth, kChevronWidth);
        // The pixmap is made for the painted device's pixel ratio, so the icon stays sharp on
        // scaled displays.
        painter->drawPixmap(chevron,
                            materialPixmap(Icon::ChevronRight, kChevronWidth, palette.color(QPalette::PlaceholderText),
                                           painter->device()->devicePixelRatioF()));
        painter->restore();
    }

private:
    static int textWidth(const QStyleOptionViewItem& option) {
        // A row 400 wide leaves 400 - 32 - 24 - 4 = 340 for the text. Rows narrower than 100 fall
        // back to 40, so the layout never gets a zero or negative width.
        return std::max(40, option.rect.width() - 2 * kPadding - kChevronWidth - kGap);
    }
};

}  // namespace

// The current search's hits, read from the controller; rows are only ever
// appended within one search.
class HistoryHitsModel : public QAbstractListModel {
public:
    HistoryHitsModel(HistoryBrowserController& controller, QObject* parent)
        : QAbstractListModel(parent), m_controller(controller) {}

    // Returns the count last announced to the view, not the controller's present one. The
    // controller's list may already have grown, and a view must not see rows before
    // beginInsertRows() has told it of them.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_rows; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_rows) return {};
        // Relies on the controller's list holding at least m_rows hits, as at() needs a valid
        // position.
        const HistoryHit& hit = m_controller.hits().at(index.row());
        if (role == Qt::DisplayRole) return hit.text;
        if (role == Qt::ToolTipRole) return m_controller.source(hit);
        if (role == Qt::AccessibleTextRole) return QString(hit.text + QLatin1Char('\n') + m_controller.source(hit));
        return {};
    }

    // Brings the announced rows in step with the controller and must run on each state change. A
    // new generation means another search, so the view is reset and drops its selection and scroll
    // position; within the same generation the new rows are added at the end and both survive.
    void follow(const HistoryBrowserState& state) {
        if (state.generation != m_generation) {
            beginResetModel();
            m_generation = state.generation;
            m_rows = int(m_controller.hits().size());
            endResetModel();
            return;
        }
        const int rows = int(m_controller.hits().size());
        // Many state changes, such as busy going on or off, bring no new hits; an insertion of no
        // rows must not be announced.
        if (rows <= m_rows) return;
        // The last row is inclusive: growing from 20 to 50 hits announces rows 20 to 49.
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }

private:
    HistoryBrowserController& m_controller;
    int m_rows = 0;
    int m_generation = 0;
};

HistoryBrowser::HistoryBrowser(DirectoryController& directory, ApiTransport& transport, DhController& dh,
                               std::optional<ChatEntry> chat, bool media, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("historyBrowser"));
    m_controller = new HistoryBrowserController(directory, transport, dh, std::move(chat), media, this);
    // The model keeps a reference to the controller, so the controller has to be created first.
    m_model = new HistoryHitsModel(*m_controller, this);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("historyBar"));
    bar->setMinimumHeight(64);
    m_back = makeIconButton(Icon::ArrowBack, nullptr, QStringLiteral("back"), bar);
    connect(m_back, &QToolButton::clicked, this, &HistoryBrowser::leave);
    m_title = new QLabel(bar);
    m_title->setObjectName(QStringLiteral("title"));
    setTextStyle(m_title, TextStyle::TitleLarge);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 4, 4, 4);
    barLayout->setSpacing(4);
    barLayout->addWidget(m_back);
    barLayout->addWidget(m_title, 1);

    m_query = new QLineEdit(this);
    m_query->setObjectName(QStringLiteral("query"));
    m_query->setClearButtonEnabled(true);
    m_searchButton = new QPushButton(materialIcon(Icon::Search), QString(), this);
    m_searchButton->setObjectName(QStringLiteral("search"));
    m_searchButton->setProperty("iconButton", true);
    m_searchButton->setIconSize(QSize(kIconSize, kIconSize));
    m_searchButton->setFixedSize(kIconButtonSize, kIconButtonSize);
    // Shared by the return key and the button. The text is passed on as typed, so what an empty
    // query means is up to the controller.
    auto search = [this] { m_controller->search(m_query->text()); };
    connect(m_query, &QLineEdit::returnPressed, this, search);
    connect(m_searchButton, &QPushButton::clicked, this, search);
    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    searchRow->addWidget(m_query, 1);
    searchRow->addWidget(m_searchButton);

    m_help = new QLabel(this);
    m_help->setObjectName(QStringLiteral("help"));
    m_help->setWordWrap(true);
    m_help->setProperty("role", QStringLiteral("caption"));
    m_scanned = new QLabel(this);
    m_scanned->setObjectName(QStringLiteral("scanned"));
    m_scanned->setProperty("role", QStringLiteral("caption"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    // An empty range makes Qt show a moving busy bar; the scan has no percentage to give.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setProperty("role", QStringLiteral("error"));
    m_error->setWordWrap(true);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("hits"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new HistoryHitDelegate(m_list));
    // Rows hold one to three lines of text, so the view has to ask for the height of each instead
    // of reusing the first one's.
    m_list->setUniformItemSizes(false);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { choose(index.row()); });
    // Covers choosing the current row from the keyboard, which clicked does not report.
    connect(m_list, &QListView::activated, this, [this](const QModelIndex& index) { choose(index.row()); });

    m_refine = new QLabel(this);
    m_refine->setObjectName(QStringLiteral("refine"));
    m_refine->setWordWrap(true);
    m_more = new QPushButton(this);
    m_more->setObjectName(QStringLiteral("more"));
    setButtonKind(m_more, ButtonKind::Tonal);
    connect(m_more, &QPushButton::clicked, m_controller, &HistoryBrowserController::more);
    m_noResults = new QLabel(this);
    m_noResults->setObjectName(QStringLiteral("noResults"));
    m_noResults->setAlignment(Qt::AlignCenter);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 8, 16, 8);
    body->setSpacing(8);
    body->addLayout(searchRow);
    body->addWidget(m_help);
    body->addWidget(m_scanned);
    body->addWidget(m_progress);
    body->addWidget(m_error);
    auto* end = new QVBoxLayout;
    end->setContentsMargins(16, 8, 16, 16);
    end->setSpacing(8);
    end->addWidget(m_noResults);
    end->addWidget(m_refine);
    end->addWidget(m_more, 0, Qt::AlignHCenter);
    layOutListPage(this, bar, body, m_list, end);

    connect(m_controller, &HistoryBrowserController::stateChanged, this, &HistoryBrowser::render);
    connect(&l10n::language(), &l10n::Language::changed, this, &HistoryBrowser::renderText);
    // Fills in the texts and draws the initial state, so it needs all widgets above to exist.
    // begin() comes last, so that any state it reports finds the page complete and connected.
    renderText();
    m_controller->begin();
}

HistoryBrowser::~HistoryBrowser() {
    // Runs a second time when the page was left through choose() or leave(), so close() has to
    // bear repeated calls.
    m_controller->close();
}

// Sets every translated text, both at the start and after a language change; a new label belongs
// here rather than in the constructor. It ends in render() because the scan counts and the error
// are translated too, but depend on the state.
void HistoryBrowser::renderText() {
    const HistoryBrowserState& state = m_controller->state();
    setIconButtonTooltip(m_back, l10n::tr("s082"));
    m_title->setText(l10n::tr(state.media ? "tools_media" : "tools_search"));
    m_query->setPlaceholderText(l10n::tr("tools_search"));
    m_query->setAccessibleName(l10n::tr("tools_search"));
    m_searchButton->setToolTip(l10n::tr("tools_search"));
    m_searchButton->setAccessibleName(l10n::tr("tools_search"));
    m_help->setText(l10n::tr("tools_search_help"));
    m_refine->setText(l10n::tr("tools_refine"));
    m_more->setText(l10n::tr("tools_search_more"));
    m_noResults->setText(l10n::tr("tools_no_results"));
    render(state);
}

void HistoryBrowser::render(const HistoryBrowserState& state) {
    // Comes first so that the list already holds the hits the labels below speak of. When only the
    // language changed, it finds nothing new and leaves the rows alone.
    m_model->follow(state);
    m_scanned->setVisible(state.scanning);
    m_scanned->setText(l10n::tr("tools_scanned", {QString::number(state.scanned), QString::number(state.failed)}));
    m_progress->setVisible(state.busy);
    m_error->setVisible(state.errorKey.has_value());
    m_error->setText(state.errorKey ? l10n::tr(*state.errorKey) : QString());
    // At the scanner's limit of hits the user is asked to narrow the query.
    m_refine->setVisible(state.hitCount >= HistoryScanner::kMaxHits);
    // While a page loads the button stays in place but is disabled, so the layout does not jump
    // and a second request cannot be clicked.
    m_more->setVisible(state.scanning && state.hasMore);
    m_more->setEnabled(!state.busy);
    // Says so only when the scan has nothing left to look through. With no hits yet but hasMore
    // set, the button for more shows instead, since the rest may still match.
    m_noResults->setVisible(state.scanning && !state.busy && !state.hasMore && state.hitCount == 0);
}

void HistoryBrowser::choose(int row) {
    const QList<HistoryHit>& hits = m_controller->hits();
    // An invalid index has row -1, and the list may have changed since the view reported the row.
    if (row < 0 || row >= hits.size()) return;
    // Copied before close(), because hits refers to the controller's own list, which need not stay
    // as it is once the controller is closed.
    const HistoryHit hit = hits.at(row);
    m_controller->close();
    // The hit goes out before the request to close, so the receiver can act on it while the page
    // still exists. A directly connected slot must not delete the browser here, as the next line
    // still emits from it; deleteLater() is fine.
    Q_EMIT hitChosen(hit);
    Q_EMIT closeRequested();
}

void HistoryBrowser::leave() {
    m_controller->close();
    Q_EMIT closeRequested();
}

}  // namespace tarvo

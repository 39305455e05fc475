/*
 * Reads the opened rows of one direction out of a pad record and turns such a list into a short
 * text of missing ranges. unopenedRanges() needs the ascending order that openedRows() returns.
 */
#include "tarvo_messenger/otp/otp_row_ledger.h"

#include <QStringList>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/otp/otp_module_keys.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype kMaxRanges = 12;
constexpr char16_t kEnDash = 0x2013;
constexpr char16_t kEllipsis = 0x2026;

}  // namespace

QList<qint64> openedRows(const nlohmann::ordered_json& padRecord, int direction) {
    QList<qint64> rows;
    const nlohmann::ordered_json* received = optionalValue(padRecord, otp_module_keys::kReceived);
    if (!received || !received->is_object()) return rows;
    // The colon is part of the prefix, so direction 1 does not pick up a key such as "10:5".
    const QString prefix = QString::number(direction) + u':';
    for (const auto& [key, value] : received->items()) {
        const QString text = fromStd(key);
        if (!text.startsWith(prefix)) continue;
        bool ok = false;
        const qint64 row = text.sliced(prefix.size()).toLongLong(&ok);
        if (ok) rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString unopenedRanges(const QList<qint64>& openedRows) {
    QStringList ranges;
    bool more = false;
    qint64 next = 1;  // the first row not known to be opened
    // Rows 1, 2, 5 move next to 3; row 5 then closes the range 3 to 4 and moves next to 6.
    for (const qint64 row : openedRows) {
        if (row > next) {
            if (ranges.size() == kMaxRanges) {
                more = true;
                break;
            }
            const qint64 last = row - 1;
            ranges.append(next == last ? QString::number(next)
                                       : QString::number(next) + QChar(kEnDash) + QString::number(last));
        }
        // max() keeps next from going back on a repeated row or one below 1.
        next = std::max(next, row + 1);
    }
    return ranges.join(u", "_s) + (more ? QString(QChar(kEllipsis)) : QString());
}

}  // namespace tarvo

#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>

namespace tarvo {

// The rows of one direction that a pad record lists as opened (its
// "received" keys "<direction>:<row>"), ascending.
QList<qint64> openedRows(const nlohmann::ordered_json& padRecord, int direction);

// The rows below the high-water mark (one past the last opened row) that were
// never opened, as ranges: "3–4, 6–8" (en dash), at most 12, then "…".
// Empty when every such row was opened.
QString unopenedRanges(const QList<qint64>& openedRows);

}  // namespace tarvo

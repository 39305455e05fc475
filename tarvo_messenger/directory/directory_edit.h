#pragma once

#include <QSet>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>

namespace tarvo {

// Edits a copy of the directory module in place and may add conversation
// keys whose queued sends are to be dropped. Runs synchronously inside a step
// of the directory's change queue.
template <typename T>
using DirectoryEdit = std::function<T(nlohmann::ordered_json& module, QSet<QString>& discardOutboxChats)>;

}  // namespace tarvo

/*
 * Finishes without suspending and yields an empty optional, whatever method or arguments come in.
 */
#include "tarvo_messenger/calls/call_native.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

namespace tarvo {

QCoro::Task<std::optional<nlohmann::ordered_json>> CallNative::invoke(QString, std::optional<nlohmann::ordered_json>) {
    co_return std::nullopt;
}

}  // namespace tarvo

#pragma once

#include <QCoroFwd>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tarvo {

// The hook for a platform call service (a system call screen, audio focus).
// This desktop has none: every method completes with nothing at once.
// Methods: "configure" (the server origin), "pending" (asked every poll; an
// answer {"id": call id, "action": "accept"|"reject"|"end"} acts on the
// current call), "ongoing" ({"id"}), "stop", "silence".
class CallNative {
public:
    static QCoro::Task<std::optional<nlohmann::ordered_json>> invoke(QString method,
                                                                     std::optional<nlohmann::ordered_json> arguments);
};

}  // namespace tarvo

#pragma once

#include <QCoroFwd>
#include <QPointer>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "message_pipeline/encoding/text_map.h"

namespace tarvo {

class DesktopHost;

// The notifications' one path to the desktop host: binds the account's tag
// and passes the state calls and previews on. The host may go first when the
// program ends: then dispose does nothing and the calls throw ClosedError.
class NotificationBridge {
public:
    explicit NotificationBridge(DesktopHost& host);

    // Binds tag with the wake callback; the host's state object.
    QCoro::Task<nlohmann::ordered_json> activate(QString tag, std::function<void(bool)> wake);
    // Hands the preview to the host when a tag is bound.
    QCoro::Task<void> show(TextMap preview);
    // Unbinds the bound tag, if any.
    void dispose();

    QCoro::Task<nlohmann::ordered_json> state();
    QCoro::Task<nlohmann::ordered_json> enable();
    QCoro::Task<void> disable();
    QCoro::Task<void> configure();

    const std::optional<QString>& tag() const { return m_tag; }

private:
    // "state", "enable", "disable" as the host answers them; an empty object
    // for any other name.
    QCoro::Task<nlohmann::ordered_json> call(QString method);

    // Throws ClosedError when the host is gone.
    DesktopHost& host() const;

    QPointer<DesktopHost> m_host;
    std::optional<QString> m_tag;
};

}  // namespace tarvo

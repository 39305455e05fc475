#pragma once

#include <QCoroFwd>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "tarvo_messenger/bot_client_context.h"

class QLabel;

namespace tarvo {

class ApiTransport;

// The about sheet's body: the application and its version, the server's
// address and the version the server reports ("about_loading" until told).
class AboutView : public QWidget {
    Q_OBJECT
public:
    // appVersion none: "about_unavailable".
    AboutView(QString appTitle, std::optional<QString> appVersion, QString serverOrigin, QWidget* parent = nullptr);

    // The server's answer; none shows "about_unavailable".
    void setServerVersion(std::optional<QString> version);

Q_SIGNALS:
    void closeRequested();

private:
    QLabel* m_serverVersion = nullptr;
};

// Shows the about sheet over context's window and completes when it has
// closed; at once when context went away while the client context was
// gathered. Asks the server's version while the sheet shows. Throws what
// gathering the client context throws.
QCoro::Task<void> showAppAbout(QWidget* context, std::shared_ptr<ApiTransport> transport,
                               ClientContextPlatform platform);

}  // namespace tarvo

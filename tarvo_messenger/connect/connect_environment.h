#pragma once

#include <QString>

#include "tarvo_messenger/safety/legal_page.h"
#include "tarvo_messenger/transport/reply_reader.h"

namespace tarvo {

class DeviceIdentity;
class SecureStore;
class SessionStore;

// What the sign-in screen needs from the program around it. Every pointer must
// outlive the screen.
struct ConnectEnvironment {
    SecureStore* secureStore = nullptr;
    // Store of the saved login; null: defaultSessionStore over secureStore.
    SessionStore* sessions = nullptr;
    // Where account documents go (the application-support folder).
    QString supportFolder;
    // Empty: the built-in default origin.
    QString defaultServer;
    // Opens the legal page (see UrlOpener).
    UrlOpener openUrl;
    DeviceIdentity* device = nullptr;
    // Limits of every answer the sign-in reads.
    ReplyLimits limits = {};
};

}  // namespace tarvo

#pragma once

#include <QCoroFwd>

#include "message_pipeline/encoding/text_map.h"

namespace tarvo {

// Whoever can tell the running client's context on this platform: the desktop
// host answers the application's version and build, the platform and the
// time zone ({"version":"1.2.0+7","platform":"windows","timezone":"UTC+01:00"}).
class ClientContextSource {
public:
    virtual ~ClientContextSource() = default;

    // Throws when the application's package information cannot be read.
    virtual QCoro::Task<TextMap> clientContext() = 0;
};

}  // namespace tarvo

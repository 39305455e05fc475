#pragma once

#include <QCoroFwd>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>

#include "message_pipeline/async/shared_task.h"

namespace tarvo {

class DhOpeningKeys;

// What a message is opened for.
struct OpenOptions {
    // The content must be a file descriptor (application/vnd.tarvo.file+json).
    bool file = false;
    // Have the controller emit messageOpened once the message is open.
    bool notifyReadable = true;
    // The content must be a voice descriptor (application/vnd.tarvo.voice+json).
    bool voice = false;
};

// Opens stored messages with the key state of one key controller, which owns
// it and lives exactly as long: the mode's checks, the identity and peer key
// a sealed message names, the pipeline, and the cache of shared results per
// message. The cache is emptied on every key-state change; a failure stays
// cached until then. Openings fail with StateError("Key controller closed")
// when the opener is gone before they finish.
class DhMessageOpener : public QObject {
    Q_OBJECT

public:
    explicit DhMessageOpener(DhOpeningKeys& keys);

    // The display text, shared and cached per message (uncached for a chat
    // without record or in mode "otp").
    QCoro::Task<QString> decode(nlohmann::ordered_json message);
    // The common opening path. Throws DhError for every refusal and for any
    // failure of the opening itself (s171); a malformed message map fails
    // with its own error first.
    QCoro::Task<QString> open(nlohmann::ordered_json message, OpenOptions options);
    // The result stored under key, else the producer's, stored under key.
    QCoro::Task<QString> cached(QString key, std::function<QCoro::Task<QString>()> producer);
    void clear();

private:
    DhOpeningKeys& m_keys;
    QHash<QString, SharedTask<QString>> m_cache;
};

}  // namespace tarvo

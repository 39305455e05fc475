#pragma once

#include <QCoroFwd>
#include <QString>
#include <nlohmann/json_fwd.hpp>

namespace tarvo {

class DhController;
class DhMessageOpener;

// Attachment descriptors and call signals with the key state of one
// DhController, which owns it and forwards its decodeFile, decodeVoice,
// encodeCall and decodeCall here (documented there). Coroutines fail with
// StateError("Key controller closed") when the controller is gone before
// they finish.
class DhAttachmentSealing {
public:
    DhAttachmentSealing(DhController& controller, DhMessageOpener& opener);

    QCoro::Task<QString> decodeFile(nlohmann::ordered_json message);
    QCoro::Task<QString> decodeVoice(nlohmann::ordered_json message);
    QCoro::Task<nlohmann::ordered_json> encodeCall(QString chatId, QString peerId, QString callId, QString signalType,
                                                   QString sdp);
    QCoro::Task<QString> decodeCall(QString chatId, QString peerId, QString callId, QString signalType,
                                    nlohmann::ordered_json envelope);

private:
    DhController& m_controller;
    DhMessageOpener& m_opener;
};

}  // namespace tarvo

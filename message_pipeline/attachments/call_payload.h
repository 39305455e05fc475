#pragma once

#include <QByteArray>
#include <QString>

#include "message_pipeline/pipeline/message_types.h"

// The content of a call signal: the UTF-8 of the compact JSON
// {"type":"offer","sdp":"v=0\r\n..."} in a message envelope of type
// kCallContentType, sealed as a message of the same chat would be. The seal
// binds the client message id "<call id>:<signal type>", so a signal opens
// only for its own call, direction and type.
namespace tarvo::call_payload {

inline constexpr char kContentType[] = "application/vnd.tarvo.call+json";
inline constexpr char kType[] = "type";
inline constexpr char kSdp[] = "sdp";
inline constexpr char kOffer[] = "offer";
inline constexpr char kAnswer[] = "answer";

// Longest description accepted on receipt, in UTF-16 code units.
inline constexpr qsizetype kMaxSdpLength = 48000;

// The draft that carries one signal.
MessageDraft draft(const QString& signalType, const QString& sdp);

// call id + ":" + signal type.
QString clientMessageId(const QString& callId, const QString& signalType);

// An audio-only description with a DTLS fingerprint, within kMaxSdpLength.
bool isAcceptableSdp(const QString& sdp);

// The description in opened call content. Throws FormatError("Invalid SDP")
// for bytes that are not such an object, another signal type, or a
// description that isAcceptableSdp refuses.
QString read(const QByteArray& opened, const QString& expectedType);

}  // namespace tarvo::call_payload

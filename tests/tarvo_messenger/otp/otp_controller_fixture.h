#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "tarvo_messenger/otp_controller.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/fake_otp_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_account_storage.h"
#include "tests/support/otp_pad_files.h"

namespace tarvo::test {

inline const QString kOtpPassword = QStringLiteral("correct horse battery");
inline const QString kOtpChat = QString::fromLatin1(kPadChat);
inline const QString kTextType = QStringLiteral("text/plain; charset=utf-8");

// One account with its client, transport and pad controller, against a fake
// server, signed in with a token of its own.
struct OtpAccount {
    // stored and files: what the account's storage holds when it starts.
    OtpAccount(FakeTarvoServer& server, const QString& userId, std::optional<QByteArray> stored = std::nullopt,
               QHash<QString, QByteArray> files = {});

    MemoryAccountStorage storage;
    ApiTransport transport;
    ReliableClient client;
    std::unique_ptr<OtpController> controller;
};

class OtpControllerTest : public testing::Test {
protected:
    FakeTarvoServer server;
    FakeOtpService& otp = server.otp();
    std::unique_ptr<OtpAccount> alice = std::make_unique<OtpAccount>(server, QStringLiteral("alice"));
    OtpController& controller = *alice->controller;

    // A pad for this fake server between alice and bob.
    PadOptions pad(PadOptions options = {}) const;
    void import(OtpAccount& account, const PadOptions& options, const QString& password = kOtpPassword);
    QString padId() const { return QString::fromLatin1(kPadId); }
};

// A message record as the server stores it, sealed by sender with the pad's
// row (the reserve callback of a bare transform answers row).
nlohmann::ordered_json sealedRecord(const OtpPad& pad, const QString& sender, const QString& recipient, qint64 row,
                                    const QByteArray& text, const QString& clientMessageId,
                                    const QString& contentType = kTextType, qint64 sequence = 1);

// The lower-case hex digits of 16 bytes made from n, as a client message id.
QString clientMessageId(int n);

}  // namespace tarvo::test

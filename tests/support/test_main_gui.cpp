#include <gtest/gtest.h>
#include <QApplication>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/test_tls.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    tarvo::test::trustTestCertificateAuthority();
    const tarvo::l10n::LanguageScope language;
    const int result = RUN_ALL_TESTS();
    // A test may end with a request still in flight; its reader must unwind
    // before the process tears Qt down under the network thread.
    tarvo::test::await(tarvo::ApiTransport::settled(std::chrono::seconds(2)));
    return result;
}

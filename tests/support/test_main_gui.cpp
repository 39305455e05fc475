#include <gtest/gtest.h>
#include <QApplication>

#include "tarvo_messenger/l10n.h"
#include "tests/support/test_tls.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    tarvo::test::trustTestCertificateAuthority();
    const tarvo::l10n::LanguageScope language;
    return RUN_ALL_TESTS();
}

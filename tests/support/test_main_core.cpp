/*
 * Runs the GoogleTest tests under a QCoreApplication, trusting the test authority before the first
 * one.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>

#include "tests/support/test_tls.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    tarvo::test::trustTestCertificateAuthority();
    return RUN_ALL_TESTS();
}

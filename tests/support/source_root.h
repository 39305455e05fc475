#pragma once

#include <QString>

namespace tarvo::test {

// The repository's root folder, for tests that read fixtures or sources.
// Kept out of the test sources themselves so that their compiled form does
// not depend on where the checkout lives.
QString sourceRoot();

// The development server program of this build (tests/support's tarvo_dev_server).
QString devServerProgram();

// The account writer of this build (tests/support's tarvo_account_writer),
// which commits to an account document until it is killed.
QString accountWriterProgram();

}  // namespace tarvo::test

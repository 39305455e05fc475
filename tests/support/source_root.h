#pragma once

#include <QString>

namespace tarvo::test {

// The repository's root folder, for tests that read fixtures or sources.
// Kept out of the test sources themselves so that their compiled form does
// not depend on where the checkout lives.
QString sourceRoot();

}  // namespace tarvo::test

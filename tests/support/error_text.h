#pragma once

#include <QString>
#include <functional>

namespace tarvo::test {

// "<kind>: <message>" of what call throws ("TypeError: ...", "StateError: ..."),
// or "ok" when it returns, so that tables can compare failures as text.
QString errorOf(const std::function<void()>& call);

}  // namespace tarvo::test

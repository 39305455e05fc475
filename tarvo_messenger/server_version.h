#pragma once

#include <QCoroFwd>
#include <QString>
#include <optional>

namespace tarvo {

class ApiRequester;

// The version the server reports, as text (a number as its digits); none when
// the request fails in any way or the answer carries no "version". Never
// fails. Coroutine: api must outlive it.
QCoro::Task<std::optional<QString>> fetchServerVersion(ApiRequester& api);

}  // namespace tarvo

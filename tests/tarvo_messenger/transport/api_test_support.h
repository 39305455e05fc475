#pragma once

#include <QCoroTask>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>

#include "message_pipeline/errors.h"
#include "tests/support/async.h"

namespace tarvo::test {

// How a request ended, for tables of expected failures.
struct Outcome {
    std::string kind;  // "ok", "api", "format", "type", "timeout", "network", "argument"
    int status = 0;
    QString code;  // ApiException's error, or the exception's text
};

template <typename T>
Outcome outcomeOf(QCoro::Task<T> task) {
    try {
        await(std::move(task));
        return {"ok"};
    } catch (const ApiException& e) {
        return {"api", e.status(), e.error()};
    } catch (const FormatError& e) {
        return {"format", 0, e.message()};
    } catch (const TypeError& e) {
        return {"type", 0, e.message()};
    } catch (const TimeoutError& e) {
        return {"timeout", 0, e.message()};
    } catch (const NetworkError& e) {
        return {"network", 0, e.message()};
    } catch (const ArgumentError& e) {
        return {"argument", 0, e.message()};
    }
}

}  // namespace tarvo::test

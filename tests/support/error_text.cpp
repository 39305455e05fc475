/*
 * Runs a call and names the kind of error it threw. Handlers are tried in order, so Error stands
 * last to leave the specific kinds their own names; exceptions of unrelated types pass through to
 * the caller.
 */
#include "tests/support/error_text.h"

#include "message_pipeline/errors.h"

namespace tarvo::test {

QString errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const TypeError& e) {
        return QStringLiteral("TypeError: ") + e.message();
    } catch (const FormatError& e) {
        return QStringLiteral("FormatError: ") + e.message();
    } catch (const StateError& e) {
        return QStringLiteral("StateError: ") + e.message();
    } catch (const ArgumentError& e) {
        return QStringLiteral("ArgumentError: ") + e.message();
    } catch (const Error& e) {
        return QStringLiteral("Error: ") + e.message();
    }
    return QStringLiteral("ok");
}

}  // namespace tarvo::test

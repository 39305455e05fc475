#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <string>

namespace tarvo {

// A text the user is shown, named by its localisation key and the arguments
// of its placeholders. Core code names it; it is localised where it is shown.
struct LocalizedText {
    QString key;
    QStringList arguments;

    bool operator==(const LocalizedText&) const = default;
};

// Base of our failures. what() is the fixed English text in UTF-8; for a
// failure made from a LocalizedText it is the key and its arguments, e.g.
// "s143" or "s014 (image/png)", and key() tells the boundary what to show.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message);
    explicit Error(const char* message);
    explicit Error(LocalizedText text);
    QString message() const;

    // The localisation key, empty for a fixed English text.
    const QString& key() const { return m_text.key; }
    const QStringList& arguments() const { return m_text.arguments; }
    const LocalizedText& localizedText() const { return m_text; }

private:
    LocalizedText m_text;
};

// A broken protocol or state rule ("state error" with a fixed English text).
class StateError : public Error {
public:
    using Error::Error;
};

// The object an operation belonged to went away while the operation waited;
// thrown after any wait whose owner is gone. Text: "Owner closed".
class ClosedError : public StateError {
public:
    ClosedError();
};

// Malformed input: bytes, JSON or text that do not fit their format.
class FormatError : public Error {
public:
    using Error::Error;
};

// A caller passed an argument outside what the operation accepts.
class ArgumentError : public Error {
public:
    using Error::Error;
};

// A value of the wrong type, e.g. a JSON answer that is not an object.
class TypeError : public Error {
public:
    using Error::Error;
};

// A server answer with a status outside 200 to 299. error is the server's
// "error" code, or "request_failed" when the answer carries none.
// Text: "API <status>: <error>".
class ApiException : public Error {
public:
    ApiException(int status, const QString& error);
    int status() const { return m_status; }
    QString error() const { return m_error; }

private:
    int m_status;
    QString m_error;
};

// No answer head in time, or a pause in the answer body that lasted too long.
class TimeoutError : public Error {
public:
    using Error::Error;
};

// The server could not be reached, TLS failed, the link broke or the client
// was closed: the HTTP client's own failure, distinct from a server refusal.
class NetworkError : public Error {
public:
    using Error::Error;
};

}  // namespace tarvo

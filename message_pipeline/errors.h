#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace tarvo {

// Base of our failures. what() is the fixed English text in UTF-8.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message);
    explicit Error(const char* message);
    QString message() const;
};

// A broken protocol or state rule ("state error" with a fixed English text).
class StateError : public Error {
public:
    using Error::Error;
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

}  // namespace tarvo

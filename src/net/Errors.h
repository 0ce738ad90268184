// Failures of the line connection and of the text conversions. Each carries the text the
// window shows (Windows-1251 bytes); the exchange steps catch them without looking at the kind.
#pragma once

#include <stdexcept>
#include <string>

namespace mail {

class EIdException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EIdAlreadyConnected : public EIdException {
public:
    EIdAlreadyConnected() : EIdException("Already connected.") {}
};

class EIdConnectTimeout : public EIdException {
public:
    EIdConnectTimeout() : EIdException("Connect timed out.") {}
};

class EIdConnClosedGracefully : public EIdException {
public:
    EIdConnClosedGracefully() : EIdException("Connection Closed Gracefully.") {}
};

class EIdNotConnected : public EIdException {
public:
    EIdNotConnected() : EIdException("Not Connected") {}
};

class EIdReadLnMaxLineLengthExceeded : public EIdException {
public:
    EIdReadLnMaxLineLengthExceeded() : EIdException("Max line length exceeded.") {}
};

// A failed socket call: "Socket Error # <code>", CR LF, then the description.
class EIdSocketError : public EIdException {
public:
    explicit EIdSocketError(int code);
    int code() const { return code_; }

private:
    int code_;
};

// The connect itself failed; the text is the socket error text of the failed connect.
class EIdConnectException : public EIdException {
public:
    explicit EIdConnectException(int code);
    int code() const { return code_; }

private:
    int code_;
};

// A text that is not an integer: "'<text>' is not a valid integer value".
class EConvertError : public EIdException {
public:
    using EIdException::EIdException;
};

// Windows Sockets numbering, which the texts the user sees are made of.
namespace wsa {
constexpr int kInterrupted = 10004;
constexpr int kWouldBlock = 10035;
constexpr int kConnAborted = 10053;
constexpr int kConnReset = 10054;
constexpr int kNotConnected = 10057;
constexpr int kShutdown = 10058;
constexpr int kTimedOut = 10060;
constexpr int kConnRefused = 10061;
constexpr int kHostNotFound = 11001;
}  // namespace wsa

// "Socket Error # %d" CR LF description; an unknown code leaves the second line empty.
std::string socketErrorText(int code);
// The description alone ("Connection refused." for 10061), empty when the code has none.
std::string socketErrorDescription(int code);

}  // namespace mail

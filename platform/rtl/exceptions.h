// The exception hierarchy of the run-time library.
//
// Every error the system raises derives from plat::Exception, whose Message is
// UTF-8 text and is what what() returns. EAbort is the silent abort: handlers
// that show errors to the user skip it.
#pragma once

#include <exception>
#include <string>

namespace plat {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  ~Exception() override;
  const char* what() const noexcept override { return Message.c_str(); }

  std::string Message;
};

// Errors of datasets and of the database engine (the engine's own error class
// derives from it).
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// The silent abort: unwinds without a message being shown.
class EAbort : public Exception {
 public:
  explicit EAbort(std::string message = "Operation aborted") : Exception(std::move(message)) {}
};

// Text that is not a valid number, date, GUID, ... The message names the text.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Floating-point and range errors, raised explicitly (C++ arithmetic yields
// inf/NaN silently).
class EMathError : public Exception {
 public:
  using Exception::Exception;
};
class EInvalidOp : public EMathError {
 public:
  using EMathError::EMathError;
};
class EOverflow : public EMathError {
 public:
  using EMathError::EMathError;
};
class EZeroDivide : public EMathError {
 public:
  using EMathError::EMathError;
};

// Stream and file failures; the message names the file and the OS error.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// An index out of range or a forbidden duplicate in a list.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace plat

/// @file
/// Error types shared by every module of the node library.
///
/// Shared with the rest of the process: nothing. The library is meant for one thread.
#pragma once

#include <stdexcept>
#include <string>

#include "velquorra/export.hpp"

/// The node library.
///
/// Each module has a namespace of its own beneath this one; the types that several modules share
/// (values and rows, errors, RSA keys, address maps) and the library's version are here.
namespace velquorra {

/// Thrown where the node must end with a fixed exit status (for example -2 when the node
/// database is missing).
///
/// It deliberately does not derive from std::exception, so that a generic handler cannot swallow
/// it; the program's main returns `status & 0xff`.
struct VELQUORRA_NODE_EXPORT ProcessExit {
  /// The exit status the node ends with.
  int status;
};

/// An error that an operation does not handle and that reaches its caller.
class VELQUORRA_NODE_EXPORT Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// SQLite rejected a statement or a connection failed.
class VELQUORRA_NODE_EXPORT DatabaseError : public Error {
 public:
  using Error::Error;
};

/// A file or folder could not be read, written, created or moved.
class VELQUORRA_NODE_EXPORT FileError : public Error {
 public:
  using Error::Error;
};

/// The cryptography library refused an operation, or key material is malformed.
class VELQUORRA_NODE_EXPORT CryptoError : public Error {
 public:
  using Error::Error;
};

}  // namespace velquorra

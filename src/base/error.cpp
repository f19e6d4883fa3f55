/*
 * Builds the Error values declared in error.h: plain texts, errno failures and wrapped chains,
 * where each wrapper stores its cause in a shared pointer and carries the innermost errno upward.
 */
#include "base/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace gatewright::base {

Error Error::New(std::string text) { return Error(std::move(text), nullptr, 0); }

Error Error::FromErrno(int errnum, std::string_view op_and_path) {
  std::string message = std::strerror(errnum);
  // The C library capitalises its texts; error chains read better in lower case, as
  // "open /x: no such file or directory".
  if (!message.empty() && std::isupper(static_cast<unsigned char>(message[0])) &&
      !(message.size() > 1 && std::isupper(static_cast<unsigned char>(message[1])))) {
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  }
  std::string text = op_and_path.empty() ? message : std::string(op_and_path) + ": " + message;
  return Error(std::move(text), nullptr, errnum);
}

Error Error::WithCause(std::string full_text, Error cause) {
  // Taking the cause's errno keeps errnum() and IsNotExist() answering for the innermost system
  // error.
  int inner = cause.errnum();
  return Error(std::move(full_text), std::make_shared<const Error>(std::move(cause)), inner);
}

Error Error::Wrap(std::string_view step) const {
  // A copy of this error becomes the cause, and errnum_ passes through unchanged.
  return Error(std::string(step) + ": " + text_, std::make_shared<const Error>(*this), errnum_);
}

int Error::errnum() const { return errnum_; }

bool Error::IsNotExist() const { return errnum_ == ENOENT; }

}  // namespace gatewright::base

#pragma once
// Errors as values: a text plus an optional shared cause, rendered Go-style as "step: cause".

#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

namespace gatewright::base {

class Error {
 public:
  // An error with no cause.
  static Error New(std::string text);
  // A system call's failure: "op path: no such file or directory" (the C library's text with its
  // first letter in lower case). `op_and_path` may be empty, then the text is the errno text alone.
  static Error FromErrno(int errnum, std::string_view op_and_path = {});
  // An error whose whole text is given by the caller (formats with the cause in the middle,
  // such as "git init: %w: %s"); `cause` stays reachable through cause().
  static Error WithCause(std::string full_text, Error cause);

  // "step: <this text>", keeping this error as the cause.
  Error Wrap(std::string_view step) const;

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }
  // The errno of the innermost system error in the chain, 0 when there is none.
  int errnum() const;
  bool IsNotExist() const;

 private:
  Error(std::string text, std::shared_ptr<const Error> cause, int errnum)
      : text_(std::move(text)), cause_(std::move(cause)), errnum_(errnum) {}

  std::string text_;
  std::shared_ptr<const Error> cause_;
  int errnum_ = 0;
};

// A value or an error. Ignoring one is a compile error: code that drops an error on purpose casts
// it to void and says why.
template <class T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
  using Base = tl::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  // The results of map, and_then and the like are plain expected values.
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};
using Status = Result<void>;

inline tl::unexpected<Error> Fail(Error e) { return tl::unexpected<Error>(std::move(e)); }
inline tl::unexpected<Error> Fail(std::string text) { return Fail(Error::New(std::move(text))); }
inline Status Ok() { return {}; }

}  // namespace gatewright::base

#define GW_CONCAT_INNER(a, b) a##b
#define GW_CONCAT(a, b) GW_CONCAT_INNER(a, b)

// Returns the error of `expr` (a Result or Status) unchanged.
#define GW_TRY(expr)                                                    \
  do {                                                                  \
    auto&& gw_try_result = (expr);                                      \
    if (!gw_try_result) return ::tl::unexpected(gw_try_result.error()); \
  } while (0)

// Returns the error of `expr` wrapped as "step: cause".
#define GW_TRY_WRAP(expr, step)                                                    \
  do {                                                                             \
    auto&& gw_try_result = (expr);                                                 \
    if (!gw_try_result) return ::tl::unexpected(gw_try_result.error().Wrap(step)); \
  } while (0)

// Declares `var` with the value of `expr`, or returns its error unchanged.
#define GW_TRY_ASSIGN(var, expr)                                         \
  auto GW_CONCAT(gw_try_value_, __LINE__) = (expr);                      \
  if (!GW_CONCAT(gw_try_value_, __LINE__))                               \
    return ::tl::unexpected(GW_CONCAT(gw_try_value_, __LINE__).error()); \
  var = std::move(*GW_CONCAT(gw_try_value_, __LINE__))

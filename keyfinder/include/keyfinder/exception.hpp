#pragma once

#include <stdexcept>

namespace KeyFinder {

// Every failure inside the library is thrown as this exception (or a standard one such as
// std::bad_alloc).
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace KeyFinder

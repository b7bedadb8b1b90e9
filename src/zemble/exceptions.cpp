/*
 * Turns a captured exception into its message, or "unknown error" for null or non-standard ones.
 */
#include "zemble/exceptions.hpp"

namespace zemble {

std::string describe(std::exception_ptr e) {
  if (!e) return "unknown error";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace zemble

// Lets the stand-in link before the release routes exist; the real definition overrides this one.
#include "routes.hpp"

namespace standin {

__attribute__((weak)) void register_release_routes(httplib::Server&, const Options&) {}

}  // namespace standin

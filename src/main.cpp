#include "zemble/app_entry.hpp"
#include "zemble/state.hpp"

int main() { return zemble::run_app(zemble::reset_state()); }

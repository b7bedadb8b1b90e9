#pragma once
// /payment-details: opens the hosted page on which the user saves or changes the paying card.
#include "zemble/support/task.hpp"

namespace zemble::command_handlers {

// With the input busy, asks the billing service for the page, opens it in the browser and prints
// its link with two notes. Every failure prints one red line and is reported to analytics; the
// prompt is given back on every way out, cancellation included (which then passes on). Run as a
// background task.
Awaitable<void> on_payment_details_command();

}  // namespace zemble::command_handlers

#pragma once
// What the stand-in's billing files share: the users' lasting balance records, the list of billing
// calls received, and the answers a test armed.
#include <optional>
#include <string>

#include "cloud_state.hpp"

namespace httplib {
class Server;
}

namespace standin {

struct BillingAccount {
  double balance = 0.0;
  bool card = false;
};

// A user's balance and saved card (zero and none for a user never seen). Thread-safe.
BillingAccount read_billing_account(const std::string& uid);
// Stores them in the lasting state. Thread-safe.
void write_billing_account(const std::string& uid, const BillingAccount& account);
// Every user's record, {uid: {"balance", "card"}}.
Json billing_accounts();
// Adds {"function", "uid", "payload"} to the list GET /standin/billing-calls shows.
void record_billing_call(const std::string& function, const std::string& uid, const Json& payload);
// The next answer a test armed for `function`, consumed; nullopt when none.
std::optional<FunctionReply> take_armed_reply(const std::string& function);
// The checkout function, its pages and the test controls that arm answers.
void register_billing_checkout_routes(httplib::Server& server);

}  // namespace standin

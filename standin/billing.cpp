// The stand-in's billing functions: a user's balance and saved card answer the balance read, the
// payment-details status and the charge (a top-up adds to the balance when a card is saved).
// The user comes from the bearer token, never from the payload. An answer armed by a test
// (billing_checkout.cpp) comes first. Test controls:
//   POST /standin/billing {"uid" | "email", "balance"?, "card"?} sets a user's balance / saved card
//   GET  /standin/billing-calls lists the billing calls received ({"function", "uid", "payload"})
// Balances and saved cards are part of the stand-in's lasting state; the call list is per process.
#include <httplib.h>

#include <map>
#include <mutex>

#include "billing_shared.hpp"
#include "cloud_http.hpp"
#include "routes.hpp"

namespace standin {
namespace {

// Billing calls are recorded here under this mutex rather than the cloud state's, so recording
// never waits on the state lock. The list lives only in memory, unlike the balances kept in the
// cloud state's billing map.
struct CallLog {
  std::mutex mutex;
  std::vector<Json> calls;
};

// A function-local static, built on first use and kept for the life of the process;
// record_billing_call and the GET /standin/billing-calls route share it.
CallLog& call_log() {
  static CallLog log;
  return log;
}

FunctionReply reply(int status, const Json& body) { return {status, body.dump()}; }

FunctionReply sign_in_required() {
  return reply(401, Json{{"error", {{"code", 401}, {"message", "Sign-in required."}}}});
}

// The call is recorded before anything else, so armed and unsigned calls are listed too; an armed
// answer then wins even over the sign-in check. An empty uid means the call had no bearer token.
FunctionReply get_balance(const std::string& uid, const Json& payload) {
  record_billing_call("get_balance", uid, payload);
  if (auto armed = take_armed_reply("get_balance")) return *armed;
  if (uid.empty()) return sign_in_required();
  // A user with no record reads as balance 0, because read_billing_account returns a default
  // account.
  return reply(200, Json{{"success", true}, {"payload", {{"balance", read_billing_account(uid).balance}}}});
}

FunctionReply get_payment_status(const std::string& uid, const Json& payload) {
  record_billing_call("get_payment_status", uid, payload);
  if (auto armed = take_armed_reply("get_payment_status")) return *armed;
  if (uid.empty()) return sign_in_required();
  return reply(200, Json{{"success", true},
                         {"payload", {{"payment_details_provided", read_billing_account(uid).card}}}});
}

FunctionReply take_payment(const std::string& uid, const Json& payload) {
  record_billing_call("take_payment", uid, payload);
  if (auto armed = take_armed_reply("take_payment")) return *armed;
  if (uid.empty()) return sign_in_required();
  // value() would throw on a non-object payload, so anything else falls back to a null amount,
  // which the next check rejects.
  const Json amount = payload.is_object() ? payload.value("amount", Json()) : Json();
  // Only a JSON number above zero passes, so the string "10", 0 and -5 all give invalid_amount.
  // This runs before the card check, so a bad amount with no card saved still reports
  // invalid_amount.
  if (!amount.is_number() || amount.get<double>() <= 0)
    return reply(400, Json{{"payload", {{"response_code", "invalid_amount"}}}});
  BillingAccount account = read_billing_account(uid);
  if (!account.card)
    return reply(400, Json{{"payload", {{"response_code", "missing_payment_details"}}}});
  // Example: balance 25, card saved, amount 10 gives 35, which is stored and returned.
  account.balance += amount.get<double>();
  write_billing_account(uid, account);
  return reply(200, Json{{"success", true}, {"payload", {{"balance", account.balance}}}});
}

}  // namespace

// A missing or non-object record gives {0, false}. Each field falls back on its own when its type
// is wrong, so {"balance": "5", "card": true} reads as 0 and true.
BillingAccount read_billing_account(const std::string& uid) {
  CloudState& s = cloud_state();
  std::lock_guard lock(s.mutex);
  auto it = s.billing.find(uid);
  if (it == s.billing.end() || !it->second.is_object()) return {};
  const Json& a = it->second;
  BillingAccount account;
  if (auto b = a.find("balance"); b != a.end() && b->is_number()) account.balance = b->get<double>();
  if (auto c = a.find("card"); c != a.end() && c->is_boolean()) account.card = c->get<bool>();
  return account;
}

void write_billing_account(const std::string& uid, const BillingAccount& account) {
  CloudState& s = cloud_state();
  std::lock_guard lock(s.mutex);
  // Replaces the whole record with exactly these two fields and persists while the lock is still
  // held.
  s.billing[uid] = Json{{"balance", account.balance}, {"card", account.card}};
  persist_state();
}

Json billing_accounts() {
  CloudState& s = cloud_state();
  std::lock_guard lock(s.mutex);
  Json all = Json::object();
  // Copies the raw records under the lock, so the caller gets a snapshot that later writes do not
  // change.
  for (const auto& [uid, record] : s.billing) all[uid] = record;
  return all;
}

void record_billing_call(const std::string& function, const std::string& uid, const Json& payload) {
  std::lock_guard lock(call_log().mutex);
  call_log().calls.push_back(Json{{"function", function}, {"uid", uid}, {"payload", payload}});
}

void register_billing_routes(httplib::Server& server) {
  register_billing_checkout_routes(server);
  register_cloud_function("get_balance", get_balance);
  register_cloud_function("get_payment_status", get_payment_status);
  register_cloud_function("take_payment", take_payment);

  server.Post("/standin/billing", [](const httplib::Request& req, httplib::Response& res) {
    // The parse does not throw; bad JSON yields a discarded value, which fails the object check
    // and gives 400.
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return send_error(res, 400, "INVALID_JSON");
    std::string uid = body.value("uid", std::string());
    // A non-empty uid wins, and the email is looked up only when uid is absent or empty.
    if (uid.empty() && body.contains("email")) {
      std::lock_guard lock(cloud_state().mutex);
      auto it = cloud_state().accounts_by_email.find(body.value("email", std::string()));
      if (it != cloud_state().accounts_by_email.end()) uid = it->second.uid;
    }
    if (uid.empty()) return send_error(res, 404, "USER_NOT_FOUND");
    // A uid is not checked against the accounts, so any uid gets a record. Fields that are absent
    // or of the wrong type keep their stored values, so {"uid": "u1", "card": true} keeps u1's
    // balance.
    BillingAccount account = read_billing_account(uid);
    if (body.contains("balance") && body["balance"].is_number())
      account.balance = body["balance"].get<double>();
    if (body.contains("card") && body["card"].is_boolean()) account.card = body["card"].get<bool>();
    write_billing_account(uid, account);
    send_json(res, 200, Json{{"uid", uid}, {"balance", account.balance}, {"card", account.card}});
  });
  server.Get("/standin/billing-calls", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(call_log().mutex);
    // Sends every recorded call in arrival order; nothing here clears the list.
    send_json(res, 200, Json(call_log().calls));
  });
}

}  // namespace standin

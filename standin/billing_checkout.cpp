// The stand-in's hosted payment pages and the billing answers a test arms on demand.
//   get_payment_details (cloud function): a checkout page address for the caller, with the
//     payload's "amount" when given. Opening the page (GET /standin/checkout/<id>) saves a card
//     for that user and credits the amount, once.
//   POST /standin/billing-next {"function", "status"?, "body"?, "response_code"?} arms the next
//     answer of one billing function: the literal status and body, or with "response_code" the
//     service's refusal {"payload": {"response_code": ...}} with status 400.
//   GET /standin/billing lists the users' balances and saved cards.
#include <httplib.h>
#include <sodium.h>

#include <deque>
#include <map>
#include <mutex>

#include "billing_shared.hpp"
#include "cloud_http.hpp"
#include "routes.hpp"

namespace standin {
namespace {

struct CheckoutSession {
  std::string uid;
  double amount = 0.0;
  bool used = false;
};

struct BillingPages {
  std::mutex mutex;
  std::string base_url;                             // set once listening
  std::map<std::string, CheckoutSession> sessions;  // by page id; per process
  std::map<std::string, std::deque<FunctionReply>> armed;  // by function name
};

BillingPages& pages() {
  static BillingPages p;
  return p;
}

std::string random_id() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

FunctionReply get_payment_details(const std::string& uid, const Json& payload) {
  record_billing_call("get_payment_details", uid, payload);
  if (auto armed = take_armed_reply("get_payment_details")) return *armed;
  if (uid.empty())
    return {401, Json{{"error", {{"code", 401}, {"message", "Sign-in required."}}}}.dump()};
  CheckoutSession session{uid};
  if (payload.is_object() && payload.contains("amount") && payload["amount"].is_number())
    session.amount = payload["amount"].get<double>();
  const std::string id = random_id();
  std::string url;
  {
    std::lock_guard lock(pages().mutex);
    pages().sessions[id] = session;
    url = pages().base_url + "/standin/checkout/" + id;
  }
  return {200, Json{{"success", true}, {"payload", {{"session_url", url}}}}.dump()};
}

void open_checkout(const httplib::Request& req, httplib::Response& res) {
  CheckoutSession session;
  {
    std::lock_guard lock(pages().mutex);
    auto it = pages().sessions.find(req.matches[1]);
    if (it == pages().sessions.end()) {
      res.status = 404;
      return res.set_content("<html><body><p>No such checkout.</p></body></html>", "text/html");
    }
    session = it->second;
    it->second.used = true;
  }
  if (!session.used) {
    BillingAccount account = read_billing_account(session.uid);
    account.card = true;
    if (session.amount > 0) account.balance += session.amount;
    write_billing_account(session.uid, account);
    record_billing_call("checkout", session.uid, Json{{"amount", session.amount}});
  }
  res.set_content(
      "<html><body><h1>Payment details saved</h1><p>You can close this page.</p></body></html>",
      "text/html");
}

}  // namespace

void set_billing_base_url(const std::string& url) {
  std::lock_guard lock(pages().mutex);
  pages().base_url = url;
}

std::optional<FunctionReply> take_armed_reply(const std::string& function) {
  std::lock_guard lock(pages().mutex);
  auto it = pages().armed.find(function);
  if (it == pages().armed.end() || it->second.empty()) return std::nullopt;
  FunctionReply reply = std::move(it->second.front());
  it->second.pop_front();
  return reply;
}

void register_billing_checkout_routes(httplib::Server& server) {
  register_cloud_function("get_payment_details", get_payment_details);
  server.Get("/standin/checkout/([0-9a-f]+)", open_checkout);
  server.Post("/standin/billing-next", [](const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("function") || !body["function"].is_string())
      return send_error(res, 400, "INVALID_JSON");
    FunctionReply reply;
    if (body.contains("response_code")) {
      reply.status = 400;
      reply.body = Json{{"payload", {{"response_code", body["response_code"]}}}}.dump();
    } else {
      reply.status = body.value("status", 200);
      // A text body is sent as it is (a reply that is not JSON); anything else as JSON.
      const Json b = body.value("body", Json::object());
      reply.body = b.is_string() ? b.get<std::string>() : b.dump();
    }
    std::lock_guard lock(pages().mutex);
    pages().armed[body["function"].get<std::string>()].push_back(reply);
    send_json(res, 200, Json{{"armed", body["function"]}});
  });
  server.Get("/standin/billing", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, billing_accounts());
  });
}

}  // namespace standin

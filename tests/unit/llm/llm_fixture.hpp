/*
 * LlmStandin gives LLM call-layer tests a ToolProject with a signed-in account on a freshly
 * started standin process. SetUp runs ToolProject::SetUp first, then drops any installed fake HTTP
 * client so auth and relay calls go over real HTTP. It then copies the sign-up tokens and user id
 * into the global auth state. The helpers post scenario rules and billing settings, read back the
 * recorded relay requests and billing calls, search the captured log lines, and drain printed
 * output. set_billing reads the user id, so it works only after SetUp.
 */
#pragma once
// A temporary project, a signed-in user at a fresh zemble-standin and the root log in memory, for
// tests of the LLM call layer against the stand-in's scripted model.
#include <gtest/gtest.h>

#include "unit/cloud/standin_process.hpp"
#include "unit/tools/tool_fixture.hpp"
#include "zemble/firebase.hpp"
#include "zemble/llm_roster.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/utils.hpp"

namespace zemble::testing {

using Json = nlohmann::ordered_json;

class LlmStandin : public ToolProject {
 protected:
  void SetUp() override {
    ToolProject::SetUp();
    http::set_default_client(nullptr);
    // The account is made per test, so each test's requests and billing are tied to a new uid.
    const Json reply = run_until_complete(auth_sign_up("llm@example.com", "secret-pw"));
    AuthState& auth = get_state().auth;
    auth.firebase_id_token = reply.at("idToken").get<std::string>();
    auth.firebase_refresh_token = reply.at("refreshToken").get<std::string>();
    auth.user_id = reply.at("localId").get<std::string>();
  }

  void scenario(Json rules) {
    ASSERT_EQ(standin_.post_json("/standin/scenario", {{"rules", std::move(rules)}}).status, 200);
  }
  Json requests() const { return standin_.get("/standin/relay-requests").json(); }
  void set_billing(double balance, bool card) {
    ASSERT_EQ(
        standin_
            .post_json("/standin/billing",
                       {{"uid", *get_state().auth.user_id}, {"balance", balance}, {"card", card}})
            .status,
        200);
  }
  Json billing_calls() const { return standin_.get("/standin/billing-calls").json(); }
  // Matches any captured log line that contains part as a substring.
  bool logged(const std::string& part) const {
    for (const auto& l : logs())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // Printed since the last call, as "style|text" lines.
  static std::vector<std::string> printed() {
    std::vector<std::string> out;
    // take_unprinted_output drains the pending output, so each entry appears in only one call.
    for (const auto& p : utils::take_unprinted_output()) out.push_back(p.style + "|" + p.text.plain());
    return out;
  }

  // The name must be a catalogue member name, because the optional from from_name is dereferenced
  // unchecked.
  static LlmModel model(const char* name) { return *LlmModel::from_name(name); }
  static std::string id(const char* name) { return model(name).id(); }

  cloud_test::StandinProcess standin_;
};

}  // namespace zemble::testing

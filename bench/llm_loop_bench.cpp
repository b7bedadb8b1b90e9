// The chat-completions tool loop's own cost per tool round trip: the relay client (request
// building, token estimate, sealed box, reply decoding), the tool runner with a real view_file on a
// worker thread, and the history bookkeeping, against a transport that answers at once. One
// iteration is a loop of 20 round trips; "round_trip" is the wall time of one.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "zemble/ai/generic.hpp"
#include "zemble/llm_roster.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"

namespace zemble::ai {
namespace {

constexpr int kRoundTrips = 20;

// A JWT-shaped token that stays valid, so no refresh is attempted.
std::string lasting_token() {
  const std::string payload = R"({"exp":4102444800,"user_id":"bench"})";
  std::string b64(
      sodium_base64_ENCODED_LEN(payload.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(payload.data()),
                    payload.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  b64.resize(std::strlen(b64.c_str()));
  return "eyJhbGciOiJub25lIn0." + b64 + ".sig";
}

// Every request is answered with one view_file call (alternating files, so the repeat guard never
// refuses) and a billing block.
std::shared_ptr<http::Client> instant_relay() {
  auto n = std::make_shared<std::atomic<long long>>(0);
  return std::make_shared<http::FakeClient>([n](const http::Request&) {
    const long long i = (*n)++;
    const Json args = {{"filepath", i % 2 ? "a.py" : "b.py"}};
    const Json completion = {
        {"choices",
         Json::array({{{"index", 0},
                       {"message",
                        {{"role", "assistant"},
                         {"content", nullptr},
                         {"tool_calls",
                          Json::array({{{"id", "call_" + std::to_string(i)},
                                        {"type", "function"},
                                        {"function",
                                         {{"name", "view_file"}, {"arguments", args.dump()}}}}})}}},
                       {"finish_reason", "tool_calls"}}})},
        {"zemble_billing", {{"input_tokens", 100}, {"output_tokens", 10}, {"cost", 0.001}}}};
    http::Response r;
    r.status = 200;
    r.headers = {{"content-type", "application/json"}};
    r.body = Json({{"payload", completion}}).dump();
    return r;
  });
}

void BM_GenericToolLoopRoundTrip(benchmark::State& state) {
  char tmpl[] = "/tmp/zemble-llm-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(tmpl);
  for (const char* name : {"a.py", "b.py"}) {
    std::ofstream out(root / name);
    for (int line = 0; line < state.range(0); ++line)
      out << "def f" << line << "(x):\n    return x + " << line << "\n";
  }
  // A key of our own to seal requests to (the transport never opens them).
  unsigned char pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES];
  crypto_box_keypair(pk, sk);
  std::string key(sodium_base64_ENCODED_LEN(sizeof pk, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(key.data(), key.size(), pk, sizeof pk, sodium_base64_VARIANT_ORIGINAL);
  ::setenv("ZEMBLE_SEALED_BOX_PUBLIC_KEY", key.c_str(), 1);
  reset_state();
  get_project_state().project_root = root;
  get_state().auth.firebase_id_token = lasting_token();
  get_state().auth.user_id = "bench";
  http::set_default_client(instant_relay());

  LlmParams params;
  params.tools = std::vector<std::string>{"view_file"};
  const LlmModel model = *LlmModel::from_name("CLAUDE_HAIKU_4_5");
  run_until_complete([&]() -> Awaitable<void> {
    for (auto _ : state) {
      LlmAttempt attempt;
      const Json messages = Json::array({{{"role", "user"}, {"content", "Read the two files."}}});
      std::exception_ptr failure;
      try {
        LlmResult r = co_await _call_generic_tools(model, params, _set_model_params(model),
                                                   messages, std::nullopt, attempt, kRoundTrips);
        benchmark::DoNotOptimize(r);
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        std::string chain;
        for (auto e = failure; e;) {
          try {
            std::rethrow_exception(e);
          } catch (const std::nested_exception& n) {
            chain += describe(e) + " <- ";
            e = n.nested_ptr();
            continue;
          } catch (...) {
            chain += describe(e);
          }
          break;
        }
        state.SkipWithError(chain.c_str());
        break;
      }
    }
  }());
  // Seconds per round trip (wall clock).
  state.counters["round_trip"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRoundTrips,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  http::set_default_client(nullptr);
  std::filesystem::remove_all(root);
}
// Argument: lines of each file read (a line is about 30 characters); the history grows by one file
// per round trip.
BENCHMARK(BM_GenericToolLoopRoundTrip)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace zemble::ai

BENCHMARK_MAIN();

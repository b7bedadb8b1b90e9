#pragma once
// The final_answer tool, run only for requests without a reply format: it hands the model's
// arguments back as text.
#include <nlohmann/json.hpp>

#include <string>

namespace zemble::ai::tools {

// `arguments` is the call's argument record (any names, in the order received; an empty object
// for none). Returns it as JSON text indented by 2 with non-ASCII escaped ("{}" for none). Keeps
// no state; any thread.
std::string final_answer(const nlohmann::ordered_json& arguments);

}  // namespace zemble::ai::tools

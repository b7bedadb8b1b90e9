#include "zemble/ai/tools/final_answer.hpp"

#include "zemble/logger.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::ai::tools {

std::string final_answer(const nlohmann::ordered_json& arguments) {
  const nlohmann::ordered_json record = arguments.is_null() ? nlohmann::ordered_json::object() : arguments;
  // The log line keeps the wording other tools' readers of the log already match on.
  logger::get_logger("root")->info("[TOOL] final_anwer({})", py::dumps(record, -1, false));
  return py::dumps(record, 2, true);
}

}  // namespace zemble::ai::tools

// The project's agent-instructions file. It is model input, so a link that leads out of the
// project (to a secret, say) is never followed.
#include <fstream>
#include <sstream>

#include "zemble/logger.hpp"
#include "zemble/support/charset.hpp"
#include "zemble/utils.hpp"

namespace zemble::utils {

namespace fs = std::filesystem;

std::optional<std::string> get_agents_file_contents(const fs::path& project_root) {
  std::error_code ec;
  const fs::path root = fs::canonical(project_root, ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::weakly_canonical(root / "AGENTS.md", ec);
  const fs::path rel = file.lexically_relative(root);
  if (ec || rel.empty() || *rel.begin() == ".." || !fs::is_regular_file(file, ec))
    return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  std::string contents = text.str();
  if (!web::is_valid_utf8(contents)) {
    logger::get_logger("root")->warn("AGENTS.md is not UTF-8 text; left out");
    return std::nullopt;
  }
  return contents;
}

}  // namespace zemble::utils

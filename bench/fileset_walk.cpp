// The project file set as a whole process, for timing against `git ls-files` run the same way:
// walks the working directory with the default ignore files and prints one path a line.
//   fileset_walk          print the file set of the working directory
//   fileset_walk --seed   write the default .zembleignore into the working directory first
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "zemble/codebase.hpp"
#include "zemble/config/seed_ignore_file.hpp"
#include "zemble/env.hpp"
#include "zemble/state.hpp"

int main(int argc, char** argv) {
  zemble::get_project_state().project_root = std::filesystem::current_path();
  if (argc > 1 && std::strcmp(argv[1], "--seed") == 0) {
    zemble::config::seed_ignore_file();
    return 0;
  }
  auto files = zemble::gen_project_files_list(
      ".", std::vector<std::string>{zemble::env::PROJECT_IGNORE_FILE, ".gitignore"});
  for (const auto& f : files) {
    std::fwrite(f.data(), 1, f.size(), stdout);
    std::fputc('\n', stdout);
  }
  // Like git, leave freeing the list to the end of the process.
  std::fflush(stdout);
  std::_Exit(0);
}

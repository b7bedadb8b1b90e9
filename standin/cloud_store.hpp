#pragma once
// The stand-in's data folder: its lasting state in "state.json" and the lock that the one stand-in
// serving the folder holds, so a sign-in survives restarts of both the stand-in and zemble.
#include <filesystem>
#include <string>

namespace standin {

// ~/.zemble/standin (the home from HOME, else from the account database).
std::filesystem::path default_data_dir();

// Creates the folder (owner-only), takes its lock ("lock", holding the process id) for the life of
// the process and loads the state,
// or makes fresh keys and writes them. Returns an error text, empty on success. An unreadable state
// file is kept aside under a new name and a fresh state is started.
std::string open_data_dir(const std::filesystem::path& dir);

}  // namespace standin
